/*
 * Answers HTTP requests as several AI services would, with canned replies that a test can replace,
 * and records what it received. Requests under "/__fake/" go to control(), which offers scripting,
 * reset, release and inspection over HTTP; the others go to answer(), which stores the request and
 * picks the reply scripted for its method and route, or else the default. Scripts and recordings
 * are shared between the server's handler and the test's own calls, so both are touched only under
 * mutex_.
 */
#include "fakes/ai_provider/fake_ai_provider.hpp"

#include <cctype>
#include <thread>

namespace qp::fake_ai {

namespace {

bool same_name(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
    }
    return true;
}

const char* kGeminiRoute = "/models/*:generateContent";

}  // namespace

std::optional<std::string> Recorded::header(std::string_view name) const {
    for (const auto& entry : headers) {
        if (same_name(entry.name, name)) return entry.value;
    }
    return std::nullopt;
}

std::string route_of(std::string_view target) {
    const auto path = target.substr(0, target.find('?'));
    if (path.starts_with("/models/") && path.ends_with(":generateContent") &&
        path.substr(8).find('/') == std::string_view::npos) {
        return kGeminiRoute;
    }
    return std::string(path);
}

// The POST replies carry the same text and token counts, 3 in and 2 out, each in the JSON layout
// of its API. A method and route not listed here get a 404.
Reply default_reply(const std::string& method, const std::string& route) {
    if (method == "GET" && route == "/models") return Reply::json(200, R"({"data":[]})");
    if (method == "GET" && route == "/auth/key") return Reply::json(200, R"({"data":{"label":"fake"}})");
    if (method == "POST" && route == "/responses") {
        return Reply::json(200, R"({"model":"fake-openai","output":[{"type":"message","content":[{"type":"output_text","text":"fake reply"}]}],"usage":{"input_tokens":3,"output_tokens":2}})");
    }
    if (method == "POST" && route == kGeminiRoute) {
        return Reply::json(200, R"({"candidates":[{"content":{"role":"model","parts":[{"text":"fake reply"}]}}],"usageMetadata":{"promptTokenCount":3,"candidatesTokenCount":2}})");
    }
    if (method == "POST" && route == "/messages") {
        return Reply::json(200, R"({"model":"fake-anthropic","content":[{"type":"text","text":"fake reply"}],"usage":{"input_tokens":3,"output_tokens":2}})");
    }
    if (method == "POST" && route == "/chat/completions") {
        return Reply::json(200, R"({"model":"fake-openrouter","choices":[{"message":{"role":"assistant","content":"fake reply"}}],"usage":{"prompt_tokens":3,"completion_tokens":2}})");
    }
    return Reply::json(404, R"({"error":"no such route"})");
}

FakeAiProvider::FakeAiProvider() : server_(std::make_unique<fake_http::FakeHttpServer>()) { install(); }

FakeAiProvider::FakeAiProvider(const fake_http::TestCertificateAuthority& authority)
    : server_(std::make_unique<fake_http::FakeHttpServer>(authority)) {
    install();
}

void FakeAiProvider::install() {
    // The handler captures this, so the object has to stay at its address while the server runs.
    // Control requests do not reach answer() and so are not recorded.
    server_->otherwise([this](const fake_http::ReceivedRequest& request) {
        if (request.path().starts_with("/__fake/")) return control(request);
        return answer(request);
    });
}

std::uint16_t FakeAiProvider::port() const { return server_->port(); }

std::string FakeAiProvider::base() const {
    auto url = server_->url("/");
    url.pop_back();
    return url;
}

void FakeAiProvider::script(const std::string& method, const std::string& path, Reply reply) {
    std::lock_guard lock(mutex_);
    scripts_[{method, path}] = std::move(reply);
}

void FakeAiProvider::reset() {
    std::lock_guard lock(mutex_);
    scripts_.clear();
    recorded_.clear();
}

void FakeAiProvider::release_held() { server_->release_held(); }

std::vector<Recorded> FakeAiProvider::requests() const {
    std::lock_guard lock(mutex_);
    return recorded_;
}

bool FakeAiProvider::wait_for_requests(std::size_t count, std::chrono::milliseconds give_up) const {
    const auto until = std::chrono::steady_clock::now() + give_up;
    while (std::chrono::steady_clock::now() < until) {
        if (requests().size() >= count) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // A last look after the deadline catches requests that came during the final sleep, and gives
    // a zero wait one check. requests() locks per call, so the mutex is free while this sleeps.
    return requests().size() >= count;
}

Reply FakeAiProvider::answer(const fake_http::ReceivedRequest& request) {
    Recorded recorded{request.method, request.target, request.headers, request.body,
                      Json::parse(request.body, nullptr, false)};
    // A body that is not JSON is kept as raw text, with json set to null; the parser is told not
    // to throw.
    if (recorded.json.is_discarded()) recorded.json = nullptr;
    const auto route = route_of(request.target);
    std::lock_guard lock(mutex_);
    // Recorded before the reply is returned, so a client that has its answer can already find the
    // request in the list.
    recorded_.push_back(std::move(recorded));
    auto scripted = scripts_.find({request.method, route});
    return scripted != scripts_.end() ? scripted->second : default_reply(request.method, route);
}

Json FakeAiProvider::requests_json() const {
    Json list = Json::array();
    for (const auto& request : requests()) {
        Json headers = Json::object();
        for (const auto& header : request.headers) headers[header.name] = header.value;
        list.push_back(Json{{"method", request.method},
                            {"path", request.path},
                            {"headers", std::move(headers)},
                            {"body", request.json.is_null() ? Json(request.body) : request.json}});
    }
    return list;
}

Reply FakeAiProvider::control(const fake_http::ReceivedRequest& request) {
    const auto path = request.path();
    if (request.method == "GET" && path == "/__fake/requests") {
        // Raw bodies may not be valid UTF-8; the replace mode substitutes such bytes, where the
        // default would throw.
        return Reply::json(200, requests_json().dump(-1, ' ', false, Json::error_handler_t::replace));
    }
    if (request.method == "POST" && path == "/__fake/reset") {
        // control() holds no lock itself, because reset(), script() and requests() each take it.
        reset();
        return Reply::json(200, "{}");
    }
    if (request.method == "POST" && path == "/__fake/release") {
        release_held();
        return Reply::json(200, "{}");
    }
    if (request.method == "POST" && path == "/__fake/script") {
        const auto scripted = Json::parse(request.body, nullptr, false);
        if (!scripted.is_object() || !scripted.contains("method") || !scripted.contains("path")) {
            return Reply::text(400, "a script needs method and path");
        }
        Reply reply = Reply::json(scripted.value("status", 200), "");
        const auto body = scripted.value("body", Json());
        // A string is sent as it is, other JSON is serialised, and a missing or null body is sent
        // empty.
        reply.body = body.is_string() ? body.get<std::string>() : (body.is_null() ? "" : body.dump());
        if (auto headers = scripted.find("headers"); headers != scripted.end() && headers->is_object()) {
            for (const auto& [name, value] : headers->items()) {
                reply.headers.push_back({name, value.is_string() ? value.get<std::string>() : value.dump()});
            }
        }
        reply.delay = std::chrono::milliseconds(scripted.value("delayMs", 0));
        reply.hold = scripted.value("hold", false);
        reply.drop = scripted.value("drop", false);
        script(scripted["method"].get<std::string>(), scripted["path"].get<std::string>(), std::move(reply));
        return Reply::json(200, "{}");
    }
    return Reply::text(404, "no such control route");
}

}  // namespace qp::fake_ai
