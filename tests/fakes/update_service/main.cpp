// build/fake-update-service DIR: the update service double for tests outside the process.
//
// At start it writes DIR/ports.json, {"port":<check endpoint>,"plainPort":<plain listener>,
// "caFile":<the PEM bundle to trust>}; the endpoint speaks HTTPS for "localhost" and 127.0.0.1 with a
// throw-away authority made for this run. Each request
// to the endpoint is answered from DIR/answer.json as it reads at that moment:
//   {"status":200,"headers":{"Name":"value"},"body":"...","chunks":["...",...],"delayMs":0,
//    "redirectHops":0}
// (every member optional; "chunks" sends a chunked body without length; "redirectHops" first leads the
// client through that many relative redirects). Every request received, on either listener, is appended
// to DIR/requests.jsonl as {"listener":"service"|"plain","target":...,"headers":{...}}. Runs until
// SIGINT or SIGTERM.
#include <csignal>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "fakes/update_service/fake_update_service.hpp"

namespace {

using Json = nlohmann::ordered_json;
using qp::fake_http::ReceivedRequest;
using qp::fake_http::Reply;

std::string read_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

Reply scripted(const Json& script) {
    Reply reply = Reply::json(script.value("status", 200), script.value("body", std::string(R"({"ok":true})")));
    if (auto headers = script.find("headers"); headers != script.end() && headers->is_object()) {
        for (const auto& [name, value] : headers->items()) reply.headers.push_back({name, value.get<std::string>()});
    }
    if (auto chunks = script.find("chunks"); chunks != script.end() && chunks->is_array()) {
        for (const auto& chunk : *chunks) reply.chunks.push_back(chunk.get<std::string>());
    }
    reply.delay = std::chrono::milliseconds(script.value("delayMs", 0));
    return reply;
}

volatile std::sig_atomic_t stop_requested = 0;

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: fake-update-service DIR\n");
        return 2;
    }
    const std::string dir = argv[1];
    std::mutex log_mutex;
    auto log = [&](const char* listener, const ReceivedRequest& request) {
        Json line = Json::object();
        line["listener"] = listener;
        line["target"] = request.target;
        Json headers = Json::object();
        for (const auto& header : request.headers) headers[header.name] = header.value;
        line["headers"] = headers;
        std::lock_guard lock(log_mutex);
        std::ofstream(dir + "/requests.jsonl", std::ios::app) << line.dump() << "\n";
    };

    const auto& authority = qp::fake_http::TestCertificateAuthority::shared();
    qp::fake_http::FakeHttpServer service(authority);
    qp::fake_http::FakeHttpServer plain;
    plain.otherwise([&](const ReceivedRequest& request) {
        log("plain", request);
        return Reply::json(200, R"({"ok":true})");
    });
    service.otherwise([&](const ReceivedRequest& request) {
        log("service", request);
        const Json script = Json::parse(read_text(dir + "/answer.json"), nullptr, false);
        if (!script.is_object()) return Reply::text(500, "answer.json does not hold an object");
        const int hops = script.value("redirectHops", 0);
        const std::string path = request.path();
        int hop = 0;
        if (path.starts_with("/hop")) hop = std::atoi(path.c_str() + 4);
        if (hop < hops) return Reply::redirect(302, "/hop" + std::to_string(hop + 1));
        return scripted(script);
    });
    {
        Json ports = Json::object();
        ports["port"] = service.port();
        ports["plainPort"] = plain.port();
        ports["caFile"] = authority.bundle().string();
        std::ofstream(dir + "/ports.json") << ports.dump() << "\n";
    }
    std::signal(SIGINT, [](int) { stop_requested = 1; });
    std::signal(SIGTERM, [](int) { stop_requested = 1; });
    while (!stop_requested) pause();
    return 0;
}
