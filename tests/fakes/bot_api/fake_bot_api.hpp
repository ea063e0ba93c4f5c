// A stand-in for the Telegram Bot API on loopback, over HTTPS with the test authority's certificate. It
// serves POST /bot<token>/<method> for the methods the bots use: getMe, getUpdates, sendMessage,
// sendPhoto, sendVideo, sendDocument, answerCallbackQuery and setMyCommands. The token segment is
// percent-decoded before it is looked up.
//
// Tokens must be registered (add_token) with the getMe result they answer; any other token gets
// {"ok":false,"error_code":401}. Defaults for a known token: getMe answers its result; sendMessage a
// Message {message_id (increasing across the fake), chat {id}, date, text}; getUpdates []; every other
// method true. A script per token and method replaces the default, optionally only for requests whose
// JSON body holds a given member with a given value: a status, an envelope or a raw body, a delay, held
// until released, or the connection closed. Every request is recorded: the raw path, its headers, the
// raw body and the arrival time.
//
// In GoogleTest, use the class. From scripts, run build/fake-bot-api: it prints "port=<port>" and
// "ca=<bundle path>" on one line each, then serves until stdin closes or it is killed. Its control
// interface lives under /__fake/ on the same port and is not recorded:
//
//   POST /__fake/token    {"token":"123:abc...","me":{"id":777,"first_name":"Shop Bot","username":"shop_bot"}}
//   POST /__fake/script   {"token":"...","method":"getMe","match":{"member":"chat_id","value":5},
//                          "status":200,"envelope":{...} | "body":"raw text","delayMs":0,"hold":false,
//                          "drop":false}   (match optional; a later script for the same key replaces it)
//   POST /__fake/reset    tokens kept, scripts and the record emptied
//   POST /__fake/release  lets every held answer go, and every later one
//   GET  /__fake/requests the record: [{"path","token","method","headers":{name:value},"body","timeMs"}]
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/json.hpp"
#include "fakes/http/fake_http_server.hpp"
#include "fakes/http/test_ca.hpp"

namespace qp::fake_bot_api {

using fake_http::Reply;

struct BotRequest {
    std::string path;    // the raw target as received
    std::string token;   // the decoded token segment, empty when the path is not /bot<token>/<method>
    std::string method;  // the Bot API method
    std::vector<fake_http::Header> headers;
    std::string body;
    std::chrono::milliseconds time{0};  // since the fake started

    std::optional<std::string> header(std::string_view name) const;
};

// Only requests whose JSON body has this member with this value.
struct Match {
    std::string member;
    Json value;
};

class FakeBotApi {
public:
    explicit FakeBotApi(const fake_http::TestCertificateAuthority& authority =
                            fake_http::TestCertificateAuthority::shared());

    std::uint16_t port() const;
    // "https://localhost:<port>", no trailing slash.
    std::string base() const;

    void add_token(const std::string& token, Json me);
    // An envelope answer with this status.
    static Reply envelope(Json envelope, int status = 200);
    void script(const std::string& token, const std::string& method, Reply reply,
                std::optional<Match> match = std::nullopt);
    void reset();
    void release_held();

    std::vector<BotRequest> requests() const;
    bool wait_for_requests(std::size_t count, std::chrono::milliseconds give_up = std::chrono::seconds(30)) const;
    Json requests_json() const;

private:
    struct Script {
        std::optional<Match> match;
        Reply reply;
    };
    Reply answer(const fake_http::ReceivedRequest& request);
    Reply control(const fake_http::ReceivedRequest& request);

    std::unique_ptr<fake_http::FakeHttpServer> server_;
    std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
    mutable std::mutex mutex_;
    std::map<std::string, Json> tokens_;
    std::map<std::pair<std::string, std::string>, std::vector<Script>> scripts_;
    std::vector<BotRequest> recorded_;
    std::int64_t next_message_id_ = 1;
};

// "%2F" and friends back to bytes; a malformed escape stays as it is.
std::string percent_decode(std::string_view text);

}  // namespace qp::fake_bot_api
