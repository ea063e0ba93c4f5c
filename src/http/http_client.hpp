// Outbound HTTP(S) for every module that talks to a peer on the network (AI providers, the Telegram Bot
// API, the update check). All of them go through this one interface, so the safety rules (verified TLS,
// time-outs, a size cap, no silent redirects, no secrets in logs) hold everywhere, and a test can put a
// loopback server behind any of them.
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "http/cancel_token.hpp"
#include "http/url.hpp"

namespace qp::http {

struct Header {
    std::string name;
    std::string value;
};

inline constexpr std::chrono::milliseconds kDefaultTimeout{30'000};
inline constexpr std::chrono::milliseconds kDefaultConnectTimeout{10'000};
inline constexpr std::size_t kDefaultMaxResponseBytes = 16 * 1024 * 1024;
// Hops a followed redirect may take before the request fails with redirect_refused.
inline constexpr long kMaxRedirects = 5;

struct Request {
    std::string method = "GET";
    std::string url;
    // When set, the transfer fetches this parsed address and `url` serves only for log lines; a caller
    // that checked the parts of an address hands over the very object it checked.
    std::optional<Url> parsed_url;
    std::vector<Header> headers;
    std::string body;
    // The whole exchange, connecting included; both must be positive.
    std::chrono::milliseconds timeout = kDefaultTimeout;
    std::chrono::milliseconds connect_timeout = kDefaultConnectTimeout;
    // The body of the answer may not be longer; a longer one ends the transfer with too_large.
    std::size_t max_response_bytes = kDefaultMaxResponseBytes;
    // Off: a 3xx comes back as a response with its Location header, so the caller can check each hop.
    // On: up to kMaxRedirects hops, each only to https. Note that a followed hop carries the request's
    // headers along, except Authorization and Cookie when the host changes; a request with a key in any
    // other header should leave this off and check the hop itself.
    bool follow_redirects = false;
    CancelToken cancel;
    // Goes straight to the host, whatever proxy the environment names: for loopback addresses, where a
    // proxy would carry the request (and any key in it) off the machine.
    bool bypass_proxy = false;
    // A new connection that is closed afterwards, shared with no other request.
    bool fresh_connection = false;
    // When set, each piece of a 2xx answer's body goes here as it arrives instead of into
    // Response::body; an error from it ends the transfer with chunk_refused. Any other answer (an error
    // page, an unfollowed redirect) is still collected whole in Response::body.
    std::function<Status(std::string_view chunk)> on_body_chunk;
    // Texts (API keys, bot tokens) that may occur in the URL and must never reach a log line.
    std::vector<std::string> secrets;
};

struct Response {
    long status = 0;
    // The final answer's headers, in the order received; earlier hops' headers are not kept.
    std::vector<Header> headers;
    std::string body;

    // The first header of that name, compared without regard to case.
    std::optional<std::string> header(std::string_view name) const;
};

enum class ErrorKind {
    timeout,           // the time-out or the connect time-out passed
    cancelled,         // the request's cancel token was cancelled
    too_large,         // the body passed max_response_bytes
    connect,           // no connection: refused, unreachable, or the name did not resolve
    tls,               // the TLS handshake or the peer's certificate failed
    redirect_refused,  // a followed redirect pointed elsewhere than https, or took too many hops
    chunk_refused,     // on_body_chunk returned an error; the detail is its text
    other,             // anything else: a malformed request or URL, a broken answer, a dropped connection
};

struct Error {
    ErrorKind kind = ErrorKind::other;
    // A technical description, never user-visible as such; each caller maps the kind to its own text.
    // It holds no secret listed in the request.
    std::string detail;
};

// A stable lower-case name for logs and test output ("timeout", "too_large", ...).
std::string_view kind_name(ErrorKind kind);

class Client {
public:
    virtual ~Client() = default;
    // Safe to call from several threads at once.
    virtual std::expected<Response, Error> send(const Request& request) = 0;
};

// The URL as it may appear in a log line: every occurrence of each secret (also in its percent-encoded
// form) becomes "<redacted>", as do a "user:password@" part before the host and a Telegram Bot API
// path segment "/bot<token>" even when the token is not listed. A path segment that merely starts with
// "bot" is masked too: a slightly over-cautious log line is cheaper than a leaked token.
std::string redacted_url(std::string_view url, std::span<const std::string> secrets);

}  // namespace qp::http
