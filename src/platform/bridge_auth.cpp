// Access to the bridge: the per-launch token, its exchange at /launch for the session cookie, the
// cookie check of the gated paths, and the script that marks the page as the desktop's.
#include <fmt/format.h>

#include <vector>

#include "common/random.hpp"
#include "platform/bridge_internal.hpp"

namespace qp::platform {

namespace {

constexpr const char* kCookieName = "qp_session";
constexpr const char* kDesktopMarker = "window.__QUILLPOSTER_DESKTOP__ = true;\n";
constexpr const char* kSessionEndedMarker = "window.__QUILLPOSTER_SESSION_ENDED__ = true;\n";

// Compares secrets without leaking where they differ through timing.
bool same_secret(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    unsigned char diff = 0;
    for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

std::optional<std::string> cookie_value(std::string_view header, std::string_view name) {
    while (!header.empty()) {
        auto semi = header.find(';');
        auto part = header.substr(0, semi);
        while (!part.empty() && part.front() == ' ') part.remove_prefix(1);
        auto eq = part.find('=');
        if (eq != std::string_view::npos && part.substr(0, eq) == name) return std::string(part.substr(eq + 1));
        if (semi == std::string_view::npos) break;
        header.remove_prefix(semi + 1);
    }
    return std::nullopt;
}

}  // namespace

Result<std::string> bridge_detail::random_hex(std::size_t bytes) {
    std::vector<unsigned char> raw(bytes);
    if (auto filled = os_entropy(raw); !filled) return fail("no random source: " + filled.error());
    std::string hex;
    hex.reserve(bytes * 2);
    for (unsigned char c : raw) hex += fmt::format("{:02x}", c);
    return hex;
}

bool HttpSession::has_session(const Request& request) const {
    auto header = request[http::field::cookie];
    auto value = cookie_value(std::string_view(header.data(), header.size()), kCookieName);
    return value && same_secret(*value, bridge_.session);
}

bool HttpSession::carries_session_cookie(const Request& request) const {
    auto header = request[http::field::cookie];
    return cookie_value(std::string_view(header.data(), header.size()), kCookieName).has_value();
}

void HttpSession::launch(const Request& request, std::string_view query) {
    auto token = bridge_detail::query_value(query, "token");
    if (request.method() != http::verb::get || !token || !same_secret(*token, bridge_.token))
        return send(text_response(http::status::forbidden, "Forbidden."));
    auto response = text_response(http::status::found, "");
    response.set(http::field::location, "/");
    response.set(http::field::set_cookie,
                 fmt::format("{}={}; Path=/; HttpOnly; SameSite=Strict", kCookieName, bridge_.session));
    send(std::move(response));
}

// The desktop marker goes only to a request that carries the session, so the same page opened
// without the token runs as the browser preview. A page that carries a session cookie which is not
// this run's (another run opened in the same browser replaced it) would otherwise pass for the preview
// with its sample data; it is told that its session ended instead.
void HttpSession::bridge_script(const Request& request) {
    if (request.method() != http::verb::get && request.method() != http::verb::head)
        return send(text_response(http::status::method_not_allowed, "Method not allowed."));
    const char* script = "";
    if (has_session(request)) {
        script = kDesktopMarker;
    } else if (carries_session_cookie(request)) {
        script = kSessionEndedMarker;
    }
    return send(text_response(http::status::ok, script, "application/javascript; charset=utf-8"));
}

}  // namespace qp::platform
