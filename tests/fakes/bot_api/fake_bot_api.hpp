// A stand-in for the Telegram Bot API on loopback, over HTTPS with the test authority's certificate. It
// serves POST /bot<token>/<method> for the methods the bots use: getMe, getUpdates, sendMessage,
// sendPhoto, sendVideo, sendDocument, answerCallbackQuery and setMyCommands. The token segment is
// percent-decoded before it is looked up.
//
// Tokens must be registered (add_token) with the getMe result they answer; any other token gets
// {"ok":false,"error_code":401}. Defaults for a known token: getMe answers its result; sendMessage a
// Message {message_id (increasing across the fake), chat {id}, date, text}; every other method true.
// getUpdates long-polls a per-token queue of updates: it answers at once with up to `limit` (100) queued
// updates whose id is at least the request's offset, else holds the request up to its `timeout` seconds
// (capped by the hold limit) until updates are queued, then answers [] . Updates below a request's offset
// are forgotten, as Telegram does once they are confirmed. A second poll of a token that arrives while
// one is still held is answered 409 and counted as an overlap; a client closing its connection ends its
// hold. Every batch handed out is logged. A script per token and method replaces the default, optionally only for requests whose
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
//   POST /__fake/script   ... "times":1 makes a script answer that many requests, then go
//   POST /__fake/updates  {"token":"...","updates":[{...},...]} queues updates for getUpdates
//   POST /__fake/poll     {"holdMs":2000} caps how long a poll is held
//   GET  /__fake/polling  {"open":<polls held now>,"overlaps":<409s for overlapping polls>,
//                          "batches":[{"token","offset","ids":[...],"timeMs"}]}
//   POST /__fake/reset    tokens kept; scripts, the record, queues, batches and overlaps emptied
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

// A batch of updates handed out by getUpdates.
struct Batch {
    std::string token;
    std::int64_t offset = 0;
    std::vector<std::int64_t> ids;
    std::chrono::milliseconds time{0};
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
    // `times`, when given, is how many requests the script answers before it is gone.
    void script(const std::string& token, const std::string& method, Reply reply,
                std::optional<Match> match = std::nullopt, std::optional<int> times = std::nullopt);
    void queue_updates(const std::string& token, const std::vector<Json>& updates);
    void set_hold_limit(std::chrono::milliseconds limit);
    std::size_t open_polls() const;
    std::int64_t overlaps() const;
    std::vector<Batch> batches() const;
    Json polling_json() const;
    void reset();
    void release_held();

    std::vector<BotRequest> requests() const;
    bool wait_for_requests(std::size_t count, std::chrono::milliseconds give_up = std::chrono::seconds(30)) const;
    Json requests_json() const;

private:
    struct Script {
        std::optional<Match> match;
        Reply reply;
        std::optional<int> times;
    };
    struct Polling {
        std::map<std::int64_t, Json> queue;
        std::shared_ptr<fake_http::Deferred> held;
        std::int64_t held_offset = 0;
        std::int64_t held_limit = 100;
    };
    Reply answer(const fake_http::ReceivedRequest& request);
    Reply long_poll(const std::string& token, const std::string& body);
    // The queued updates from offset on, at most limit; logged as a batch when there are any.
    Json take_batch(const std::string& token, Polling& polling, std::int64_t offset, std::int64_t limit);
    Reply control(const fake_http::ReceivedRequest& request);

    std::unique_ptr<fake_http::FakeHttpServer> server_;
    std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
    mutable std::mutex mutex_;
    std::map<std::string, Json> tokens_;
    std::map<std::pair<std::string, std::string>, std::vector<Script>> scripts_;
    std::vector<BotRequest> recorded_;
    std::int64_t next_message_id_ = 1;
    std::map<std::string, Polling> polling_;
    std::chrono::milliseconds hold_limit_{std::chrono::seconds(25)};
    std::int64_t overlaps_ = 0;
    std::vector<Batch> batches_;
};

// "%2F" and friends back to bytes; a malformed escape stays as it is.
std::string percent_decode(std::string_view text);

}  // namespace qp::fake_bot_api
