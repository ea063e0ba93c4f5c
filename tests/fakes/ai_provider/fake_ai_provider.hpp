// A stand-in for the four AI providers on loopback, built on the loopback HTTP server. It serves, at its
// root (a custom base replaces the version path, so the routes carry none):
//
//   POST /responses                        OpenAI completion
//   POST /models/<model>:generateContent   Gemini completion (any single encoded segment as <model>)
//   POST /messages                         Anthropic completion
//   POST /chat/completions                 OpenRouter completion
//   GET  /models                           OpenAI, Gemini and Anthropic connection test
//   GET  /auth/key                         OpenRouter connection test
//
// Each route answers 200 with a small valid answer ("fake reply", 3 input and 2 output tokens) until a test
// scripts it otherwise: status, body (JSON or raw bytes), extra headers, a delay, held until released, or
// the connection closed. Every request is recorded: method, path as received, headers and parsed body.
//
// In GoogleTest, use the class. From Playwright and scripts, run build/fake-ai-provider [--https]: it
// prints "port=<port>" (and "ca=<bundle path>" with --https) on one line each, then serves until stdin
// closes or it is killed. Its control interface lives under /__fake/ on the same port:
//
//   POST /__fake/script    {"method":"GET","path":"/models","status":401,"body":"...","headers":{"k":"v"},
//                           "delayMs":0,"hold":false,"drop":false}   replaces that route's answer
//   POST /__fake/reset     every route back to its default answer, the record emptied, holds cleared
//   POST /__fake/release   lets every held answer go, and every later one
//   GET  /__fake/requests  the record: [{"method","path","headers":{name:value},"body":<JSON or text>}]
//
// Control requests are not recorded.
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

namespace qp::fake_ai {

using fake_http::Reply;

struct Recorded {
    std::string method;
    std::string path;  // the target as received, query included
    std::vector<fake_http::Header> headers;
    std::string body;
    Json json;  // the body parsed, or null when it is not JSON

    std::optional<std::string> header(std::string_view name) const;
};

class FakeAiProvider {
public:
    // Plain HTTP, for a customApiUrl "http://127.0.0.1:<port>".
    FakeAiProvider();
    // HTTPS with the authority's certificate, for the default bases.
    explicit FakeAiProvider(const fake_http::TestCertificateAuthority& authority);

    std::uint16_t port() const;
    // "http://127.0.0.1:<port>" (https in the HTTPS mode), no trailing slash.
    std::string base() const;

    // Replaces a route's answer. The path is one of the routes above; "/models/*:generateContent" stands
    // for every Gemini model.
    void script(const std::string& method, const std::string& path, Reply reply);
    void reset();
    void release_held();

    // Every request but the control interface's, in arrival order.
    std::vector<Recorded> requests() const;
    bool wait_for_requests(std::size_t count, std::chrono::milliseconds give_up = std::chrono::seconds(30)) const;

    // The record as JSON, as GET /__fake/requests gives it.
    Json requests_json() const;

private:
    void install();
    Reply answer(const fake_http::ReceivedRequest& request);
    Reply control(const fake_http::ReceivedRequest& request);

    std::unique_ptr<fake_http::FakeHttpServer> server_;
    mutable std::mutex mutex_;
    std::map<std::pair<std::string, std::string>, Reply> scripts_;
    std::vector<Recorded> recorded_;
};

// The route key of a request path: the Gemini completion of any model becomes "/models/*:generateContent".
std::string route_of(std::string_view path);
// The default answers.
Reply default_reply(const std::string& method, const std::string& route);

}  // namespace qp::fake_ai
