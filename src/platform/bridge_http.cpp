// One HTTP connection of the bridge: reading a request (a request with broken framing is answered 400
// and its connection closed), the Host and Origin checks every request passes, routing by path,
// handing /ipc calls to the command handler, and writing the answer.
#include <fmt/format.h>

#include "platform/bridge_internal.hpp"

namespace qp::platform {

namespace bridge_detail {

namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::string percent_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            int high = hex_value(text[i + 1]);
            int low = hex_value(text[i + 2]);
            if (high >= 0 && low >= 0) {
                out += static_cast<char>(high * 16 + low);
                i += 2;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

std::optional<std::string> query_value(std::string_view query, std::string_view key) {
    while (!query.empty()) {
        auto amp = query.find('&');
        auto pair = query.substr(0, amp);
        auto eq = pair.find('=');
        if (pair.substr(0, eq) == key) return percent_decode(eq == std::string_view::npos ? "" : pair.substr(eq + 1));
        if (amp == std::string_view::npos) break;
        query.remove_prefix(amp + 1);
    }
    return std::nullopt;
}

}  // namespace bridge_detail

namespace {

constexpr std::size_t kHeaderLimit = 64 * 1024;
constexpr std::size_t kDrainChunk = 16 * 1024;
constexpr auto kLinger = std::chrono::seconds(2);
// A connection that sends nothing for this long is closed; one whose command is still at work is not.
constexpr auto kIdle = std::chrono::minutes(5);
constexpr std::string_view kBadRequest = "Bad request.";

// Beast already refuses a negative or unreadable length, two different lengths and a length beside
// chunked coding. A request whose body two readers could frame differently is refused whole, so a
// repeated length (even an equal one) and any transfer coding other than chunked alone are refused too.
bool plain_framing(const http::request<http::string_body>& request) {
    auto lengths = request.count(http::field::content_length);
    if (lengths > 1) return false;
    if (lengths == 1 && request[http::field::content_length].find(',') != beast::string_view::npos) return false;
    auto codings = request.count(http::field::transfer_encoding);
    if (codings > 1) return false;
    return codings == 0 || beast::iequals(request[http::field::transfer_encoding], "chunked");
}

// A request that broke the protocol, as opposed to a caller that went away or a read that timed out.
bool malformed(beast::error_code error) {
    if (error.category() != http::make_error_code(http::error::bad_chunk).category()) return false;
    switch (static_cast<http::error>(error.value())) {
        case http::error::end_of_stream:
        case http::error::partial_message:
        case http::error::need_more:
        case http::error::need_buffer:
        case http::error::end_of_chunk:
        case http::error::stale_parser: return false;
        default: return true;
    }
}

}  // namespace

void HttpSession::run() {
    net::dispatch(stream_.get_executor(), [self = shared_from_this()] {
        self->deadline_ = std::chrono::steady_clock::now() + kIdle;
        self->arm_watchdog();
        self->read();
    });
}

void HttpSession::arm_watchdog() {
    watchdog_.expires_at(deadline_);
    watchdog_.async_wait([self = shared_from_this()](beast::error_code error) {
        if (!error) self->on_watchdog();
    });
}

void HttpSession::on_watchdog() {
    if (done_.load()) return;
    const auto now = std::chrono::steady_clock::now();
    if (busy_ && !lingering_) deadline_ = std::max(deadline_, now + kIdle);
    if (now < deadline_) return arm_watchdog();
    shutdown();
}

void HttpSession::close_when_idle() {
    net::post(stream_.get_executor(), [self = shared_from_this()] {
        self->closing_ = true;
        if (!self->busy_) self->shutdown();
    });
}

void HttpSession::read() {
    if (closing_) return shutdown();
    parser_.emplace();
    sandboxed_ = false;
    parser_->body_limit(bridge_.config.max_body_bytes);
    parser_->header_limit(kHeaderLimit);
    deadline_ = std::chrono::steady_clock::now() + kIdle;
    http::async_read_header(stream_, buffer_, *parser_, [self = shared_from_this()](beast::error_code error, std::size_t) {
        self->on_header(error);
    });
}

void HttpSession::on_header(beast::error_code error) {
    if (error) return on_read(error);
    if (!plain_framing(parser_->get())) return refuse_read(http::status::bad_request, kBadRequest);
    http::async_read(stream_, buffer_, *parser_, [self = shared_from_this()](beast::error_code error, std::size_t) {
        self->on_read(error);
    });
}

void HttpSession::on_read(beast::error_code error) {
    if (error == http::error::body_limit)
        return refuse_read(http::status::payload_too_large, "The request body is too large.");
    if (malformed(error)) return refuse_read(http::status::bad_request, kBadRequest);
    if (error) return shutdown();
    busy_ = true;
    handle(parser_->release());
}

void HttpSession::refuse_read(http::status status, std::string_view text) {
    keep_alive_ = false;
    lingering_ = true;
    busy_ = true;
    send(text_response(status, std::string(text)));
}

HttpSession::Response HttpSession::text_response(http::status status, std::string body, std::string_view type) {
    Response response{status, 11};
    response.set(http::field::content_type, std::string(type));
    response.set(http::field::cache_control, "no-store");
    response.set("X-Content-Type-Options", "nosniff");
    response.body() = std::move(body);
    return response;
}

void HttpSession::handle(Request request) {
    keep_alive_ = request.keep_alive();
    auto target = std::string_view(request.target().data(), request.target().size());
    auto question = target.find('?');
    auto path = target.substr(0, question);
    auto query = question == std::string_view::npos ? std::string_view() : target.substr(question + 1);
    sandboxed_ = path == "/asset";

    // A page of another origin, or a name that only resolves to us (DNS rebinding), gets nothing.
    auto host = request[http::field::host];
    if (std::string_view(host.data(), host.size()) != bridge_.host())
        return send(text_response(http::status::forbidden, "Forbidden host."));
    if (request.find(http::field::origin) != request.end()) {
        auto origin = request[http::field::origin];
        if (std::string_view(origin.data(), origin.size()) != bridge_.origin())
            return send(text_response(http::status::forbidden, "Forbidden origin."));
    }

    if (path == "/launch") return launch(request, query);
    if (path == "/qp-bridge.js") return bridge_script(request);

    bool gated = path.starts_with("/ipc/") || path == "/events" || path == "/asset";
    if (gated) {
        if (request.find(http::field::cookie) == request.end())
            return send(text_response(http::status::unauthorized, "Unauthorized."));
        if (!has_session(request)) return send(text_response(http::status::forbidden, "Forbidden."));
    }
    if (path.starts_with("/ipc/")) return ipc(request, bridge_detail::percent_decode(path.substr(5)));
    if (path == "/events") return events(std::move(request));
    if (path == "/asset") return asset(request, query);
    return page(request, path);
}

void HttpSession::ipc(const Request& request, std::string command) {
    if (request.method() != http::verb::post)
        return send(text_response(http::status::method_not_allowed, "Method not allowed."));
    IpcHandler handler;
    {
        std::lock_guard lock(bridge_.handler_mutex);
        handler = bridge_.handler;
    }
    if (!handler) return send(text_response(http::status::service_unavailable, "QuillPoster is starting."));
    auto self = shared_from_this();
    // An answer given by a serial job on this connection's own network thread (the command ran right
    // where it was read) is written there as soon as the job has ended and freed the strand; one from
    // any other thread, another bridge thread included, is posted to the connection's event loop.
    handler(std::move(command), request.body(), [self](IpcReply reply) {
        std::function<void()> answer = [self, reply = std::move(reply)]() mutable {
            auto status = static_cast<http::status>(reply.status);
            auto type = reply.content_type.empty() ? std::string("text/plain; charset=utf-8") : reply.content_type;
            self->send(self->text_response(status, std::move(reply.body), type));
        };
        if (self->bridge_.serial->after_job(self->stream_.get_executor(), answer)) return;
        net::dispatch(self->stream_.get_executor(), std::move(answer));
    });
}

void HttpSession::send(Response response) {
    // A refused request ends its connection: nothing more is read from a caller that was turned away.
    if (response.result_int() >= 400) keep_alive_ = false;
    auto shared = std::make_shared<Response>(std::move(response));
    if (sandboxed_) shared->set("Content-Security-Policy", bridge_detail::kAssetPolicy);
    shared->keep_alive(keep_alive_ && !closing_);
    shared->prepare_payload();
    http::async_write(stream_, *shared, [self = shared_from_this(), shared](beast::error_code error, std::size_t) {
        self->after_write(error);
    });
}

void HttpSession::after_write(beast::error_code error) {
    busy_ = false;
    if (!error && lingering_ && !closing_) return linger();
    if (error || !keep_alive_ || closing_) return shutdown();
    read();
}

void HttpSession::linger() {
    // Closing a socket with unread bytes in it makes the kernel send a reset, which can destroy the
    // answer before the caller has read it. So our side ends first and what the caller still sends is
    // read and dropped, for a short while and no more than a request could hold.
    beast::error_code ignored;
    stream_.shutdown(tcp::socket::shutdown_send, ignored);
    deadline_ = std::chrono::steady_clock::now() + kLinger;
    arm_watchdog();
    drain(kHeaderLimit + bridge_.config.max_body_bytes);
}

void HttpSession::drain(std::size_t budget) {
    buffer_.consume(buffer_.size());
    stream_.async_read_some(buffer_.prepare(kDrainChunk),
                            [self = shared_from_this(), budget](beast::error_code error, std::size_t read) {
                                if (error || read >= budget) return self->shutdown();
                                self->drain(budget - read);
                            });
}

void HttpSession::shutdown() {
    beast::error_code ignored;
    stream_.shutdown(tcp::socket::shutdown_send, ignored);
    stream_.close(ignored);
    watchdog_.cancel();
    done_.store(true);
}

}  // namespace qp::platform
