#include "http/transfer.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <optional>

#include "http/curl_library.hpp"

namespace qp::http::detail {

std::unexpected<Error> failure(ErrorKind kind, std::string detail) {
    return std::unexpected(Error{kind, std::move(detail)});
}

void log_failure(const CurlClientOptions& options, const Request& request, const Error& error) {
    if (!options.logger) return;
    // The caller's own text from a refused chunk may quote the body, so it stays out of the log.
    const auto detail = error.kind == ErrorKind::chunk_refused ? std::string() : " (" + error.detail + ")";
    const auto level = error.kind == ErrorKind::cancelled ? "INFO" : "WARN";
    (void)options.logger->write(level, "http_request_failed",
                                fmt::format("{} {} failed: {}{}", request.method,
                                            redacted_url(request.url, request.secrets), kind_name(error.kind),
                                            detail));
}

namespace {

// The characters RFC 9110 allows in a method or a header name; anything else could smuggle a second
// line into the request.
bool is_token(std::string_view text) {
    if (text.empty()) return false;
    return std::ranges::all_of(text, [](unsigned char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
               std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
    });
}

bool has_line_break(std::string_view text) { return text.find_first_of(std::string_view("\r\n\0", 3)) != text.npos; }

// ASCII only, as header names and schemes are; checked before libcurl is opened, so a malformed request
// never loads it.
bool same_name(std::string_view a, std::string_view b) {
    const auto lower = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; };
    return std::ranges::equal(a, b, [&](char x, char y) { return lower(x) == lower(y); });
}

bool starts_with_scheme(std::string_view url, std::string_view scheme) {
    return url.size() >= scheme.size() && same_name(url.substr(0, scheme.size()), scheme);
}

std::optional<std::string> invalid_request(const Request& request) {
    if (!is_token(request.method)) return "the method is not a valid token";
    if (has_line_break(request.url)) return "the URL holds a line break";
    // libcurl would guess a scheme for a URL without one; only an explicit http or https is taken. A
    // parsed address was checked for that when it was parsed.
    if (!request.parsed_url && !starts_with_scheme(request.url, "http://") &&
        !starts_with_scheme(request.url, "https://")) {
        return "the URL is not an http or https address";
    }
    if (request.timeout.count() <= 0 || request.connect_timeout.count() <= 0) return "a time-out is not positive";
    if (request.method == "HEAD" && !request.body.empty()) return "a HEAD request carries no body";
    for (const auto& header : request.headers) {
        if (!is_token(header.name) || has_line_break(header.value)) return "a header name or value is malformed";
    }
    return std::nullopt;
}

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n')) {
        text.remove_suffix(1);
    }
    return text;
}

}  // namespace

// What the callbacks of one transfer share, and the handles it owns.
struct EasyTransfer::State {
    CURL* easy = nullptr;
    curl_slist* headers = nullptr;
    const Request* request = nullptr;
    const std::atomic<bool>* abort = nullptr;
    Response response;
    std::size_t received = 0;
    bool too_large = false;
    bool saw_redirect = false;
    std::optional<std::string> chunk_error;
    char error_text[CURL_ERROR_SIZE] = {};

    ~State() {
        if (easy) curl().easy_cleanup(easy);
        if (headers) curl().slist_free_all(headers);
    }
};

namespace {

using Transfer = EasyTransfer::State;

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto& transfer = *static_cast<Transfer*>(user);
    const std::size_t length = size * count;
    const auto line = trimmed(std::string_view(data, length));
    if (line.starts_with("HTTP/")) {
        // A new answer starts (an interim 1xx, or the next hop of a redirect): only the last one's headers count.
        transfer.response.headers.clear();
        const auto code_at = line.find(' ');
        if (code_at != std::string_view::npos && code_at + 1 < line.size() && line[code_at + 1] == '3') {
            transfer.saw_redirect = true;
        }
        return length;
    }
    const auto colon = line.find(':');
    if (colon != std::string_view::npos && colon > 0) {
        transfer.response.headers.push_back(
            Header{std::string(trimmed(line.substr(0, colon))), std::string(trimmed(line.substr(colon + 1)))});
    }
    return length;
}

// The cap is counted here rather than left to libcurl's file-size limit, which trusts announced lengths
// only and reads zero as "no limit"; an announced and a chunked answer are cut alike, within one buffer.
std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto& transfer = *static_cast<Transfer*>(user);
    const std::size_t length = size * count;
    if (length == 0) return 0;
    // received never exceeds the cap, so the subtraction cannot wrap.
    if (length > transfer.request->max_response_bytes - transfer.received) {
        transfer.too_large = true;
        return 0;
    }
    transfer.received += length;
    const std::string_view chunk(data, length);
    if (transfer.request->on_body_chunk) {
        long status = 0;
        curl().easy_getinfo(transfer.easy, CURLINFO_RESPONSE_CODE, &status);
        if (status >= 200 && status < 300) {
            auto accepted = transfer.request->on_body_chunk(chunk);
            if (!accepted) {
                transfer.chunk_error = std::move(accepted).error();
                return 0;
            }
            return length;
        }
    }
    transfer.response.body.append(chunk);
    return length;
}

ErrorKind kind_of(CURLcode code, const Transfer& transfer) {
    switch (code) {
        case CURLE_OPERATION_TIMEDOUT:
            return ErrorKind::timeout;
        case CURLE_COULDNT_CONNECT:
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
            return ErrorKind::connect;
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        case CURLE_SSL_INVALIDCERTSTATUS:
        case CURLE_SSL_CRL_BADFILE:
        case CURLE_SSL_ENGINE_NOTFOUND:
        case CURLE_SSL_ENGINE_SETFAILED:
        case CURLE_SSL_ENGINE_INITFAILED:
        case CURLE_SSL_SHUTDOWN_FAILED:
        case CURLE_USE_SSL_FAILED:
            return ErrorKind::tls;
        case CURLE_ABORTED_BY_CALLBACK:
            return ErrorKind::cancelled;
        case CURLE_TOO_MANY_REDIRECTS:
            return ErrorKind::redirect_refused;
        case CURLE_UNSUPPORTED_PROTOCOL:
            // The first URL's scheme was accepted if an answer came back, so this is a hop to a scheme
            // other than https.
            return transfer.saw_redirect ? ErrorKind::redirect_refused : ErrorKind::other;
        default:
            return ErrorKind::other;
    }
}

// Called by libcurl at least once a second while the transfer runs, so a flag set from anywhere ends it
// without any wake-up at all.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    const auto& transfer = *static_cast<Transfer*>(user);
    if (transfer.request->cancel.cancelled()) return 1;
    if (transfer.abort && transfer.abort->load()) return 1;
    return 0;
}

// Sets options until one fails; the first failure is kept.
class Options {
public:
    explicit Options(CURL* easy) : easy_(easy) {}
    template <class Value>
    Options& set(CURLoption option, Value value) {
        if (code_ == CURLE_OK) code_ = curl().easy_setopt(easy_, option, value);
        return *this;
    }
    CURLcode code() const { return code_; }

private:
    CURL* easy_;
    CURLcode code_ = CURLE_OK;
};

}  // namespace

EasyTransfer::EasyTransfer(std::unique_ptr<State> state) : state_(std::move(state)) {}
EasyTransfer::~EasyTransfer() = default;
CURL* EasyTransfer::easy() const { return state_->easy; }

std::expected<std::unique_ptr<EasyTransfer>, Error> EasyTransfer::prepare(const Request& request,
                                                                         const CurlClientOptions& client_options,
                                                                         const std::atomic<bool>* abort) {
    if (auto invalid = invalid_request(request)) return failure(ErrorKind::other, *invalid);
    if (request.cancel.cancelled()) return failure(ErrorKind::cancelled, "the request was cancelled");
    // The first request of the process opens libcurl.
    const auto library = curl_library();
    if (!library) return failure(ErrorKind::other, library.error());
    const auto& api = **library;

    auto state = std::make_unique<State>();
    state->easy = api.easy_init();
    if (!state->easy) return failure(ErrorKind::other, "libcurl could not make a transfer");
    state->request = &request;
    state->abort = abort;
    bool caller_sets_expect = false;
    for (const auto& header : request.headers) {
        caller_sets_expect = caller_sets_expect || same_name(header.name, "Expect");
        // "Name:" alone would tell libcurl to drop the header; "Name;" is its spelling for an empty value.
        const auto line = header.value.empty() ? header.name + ";" : header.name + ": " + header.value;
        auto* grown = api.slist_append(state->headers, line.c_str());
        if (!grown) return failure(ErrorKind::other, "out of memory for the request headers");
        state->headers = grown;
    }
    if (!caller_sets_expect) {
        // A body above libcurl's threshold would otherwise wait for a "100 Continue" that most servers never send.
        auto* grown = api.slist_append(state->headers, "Expect:");
        if (!grown) return failure(ErrorKind::other, "out of memory for the request headers");
        state->headers = grown;
    }

    Transfer* transfer = state.get();
    Options options(state->easy);
    if (request.parsed_url) {
        options.set(CURLOPT_CURLU, request.parsed_url->handle());
    } else {
        options.set(CURLOPT_URL, request.url.c_str());
    }
    options.set(CURLOPT_PROTOCOLS_STR, "http,https")
        .set(CURLOPT_REDIR_PROTOCOLS_STR, "https")
        .set(CURLOPT_FOLLOWLOCATION, request.follow_redirects ? 1L : 0L)
        .set(CURLOPT_MAXREDIRS, kMaxRedirects)
        .set(CURLOPT_SSL_VERIFYPEER, 1L)
        .set(CURLOPT_SSL_VERIFYHOST, 2L)
        .set(CURLOPT_NOSIGNAL, 1L)
        .set(CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()))
        .set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.connect_timeout.count()))
        .set(CURLOPT_USERAGENT, client_options.user_agent.c_str())
        .set(CURLOPT_HTTPHEADER, state->headers)
        .set(CURLOPT_HEADERFUNCTION, &on_header)
        .set(CURLOPT_HEADERDATA, static_cast<void*>(transfer))
        .set(CURLOPT_WRITEFUNCTION, &on_body)
        .set(CURLOPT_WRITEDATA, static_cast<void*>(transfer))
        .set(CURLOPT_XFERINFOFUNCTION, &on_progress)
        .set(CURLOPT_XFERINFODATA, static_cast<void*>(transfer))
        .set(CURLOPT_NOPROGRESS, 0L)
        .set(CURLOPT_ERRORBUFFER, state->error_text);
    if (client_options.ca_bundle) options.set(CURLOPT_CAINFO, client_options.ca_bundle->c_str());
    if (request.bypass_proxy) options.set(CURLOPT_NOPROXY, "*");
    if (request.fresh_connection) options.set(CURLOPT_FRESH_CONNECT, 1L).set(CURLOPT_FORBID_REUSE, 1L);
    if (request.method == "HEAD") {
        options.set(CURLOPT_NOBODY, 1L);
    } else if (request.method == "POST" || !request.body.empty()) {
        options.set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()))
            .set(CURLOPT_POSTFIELDS, request.body.data());
        if (request.method != "POST") options.set(CURLOPT_CUSTOMREQUEST, request.method.c_str());
    } else if (request.method != "GET") {
        options.set(CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }
    if (options.code() != CURLE_OK) {
        return failure(ErrorKind::other,
                       fmt::format("libcurl refused an option: {}", api.easy_strerror(options.code())));
    }
    return std::unique_ptr<EasyTransfer>(new EasyTransfer(std::move(state)));
}

std::expected<Response, Error> EasyTransfer::finish(int result) {
    auto& transfer = *state_;
    const auto code = static_cast<CURLcode>(result);
    const Request& request = *transfer.request;
    if (transfer.chunk_error) return failure(ErrorKind::chunk_refused, std::move(*transfer.chunk_error));
    if (transfer.too_large) {
        return failure(ErrorKind::too_large,
                       fmt::format("the answer is longer than {} bytes", request.max_response_bytes));
    }
    if (code != CURLE_OK) {
        const auto kind = kind_of(code, transfer);
        if (kind == ErrorKind::cancelled) return failure(kind, "the request was cancelled");
        const std::string text = transfer.error_text[0] != '\0' ? transfer.error_text : curl().easy_strerror(code);
        // libcurl's text can name the URL it was following, so it passes the same mask as a log line.
        return failure(kind, redacted_url(text, request.secrets));
    }
    curl().easy_getinfo(transfer.easy, CURLINFO_RESPONSE_CODE, &transfer.response.status);
    return std::move(transfer.response);
}

}  // namespace qp::http::detail
