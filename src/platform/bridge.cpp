#include "platform/bridge.hpp"

#include <sys/random.h>

#include <brotli/decode.h>
#include <fmt/format.h>

#include <atomic>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include "platform/thread_name.hpp"
#include "platform/web_assets.hpp"

namespace qp::platform {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;

namespace {

constexpr const char* kCookieName = "qp_session";
constexpr const char* kDesktopMarker = "window.__QUILLPOSTER_DESKTOP__ = true;\n";
constexpr const char* kPlaceholderPage =
    "<!doctype html>\n<html lang=\"en\"><head><meta charset=\"utf-8\"><title>QuillPoster</title>"
    "<script src=\"/qp-bridge.js\"></script></head>"
    "<body><p>QuillPoster is running. The interface has not been built into this binary.</p></body></html>\n";

Result<std::string> random_hex(std::size_t bytes) {
    std::string raw(bytes, '\0');
    std::size_t filled = 0;
    while (filled < bytes) {
        auto got = getrandom(raw.data() + filled, bytes - filled, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            return fail(fmt::format("no random source: {}", std::strerror(errno)));
        }
        filled += static_cast<std::size_t>(got);
    }
    std::string hex;
    hex.reserve(bytes * 2);
    for (unsigned char c : raw) hex += fmt::format("{:02x}", c);
    return hex;
}

// Compares secrets without leaking where they differ through timing.
bool same_secret(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    unsigned char diff = 0;
    for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Percent-decoding of a path segment or query value; a broken escape is kept as it is.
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

bool accepts_brotli(std::string_view header) {
    while (!header.empty()) {
        auto comma = header.find(',');
        auto part = header.substr(0, comma);
        while (!part.empty() && part.front() == ' ') part.remove_prefix(1);
        auto semi = part.find(';');
        auto name = part.substr(0, semi);
        while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
        if (name == "br") {
            auto params = semi == std::string_view::npos ? std::string_view() : part.substr(semi + 1);
            std::string compact;
            for (char c : params) if (c != ' ') compact += c;
            return compact != "q=0" && compact != "q=0.0" && compact != "q=0.00" && compact != "q=0.000";
        }
        if (comma == std::string_view::npos) break;
        header.remove_prefix(comma + 1);
    }
    return false;
}

std::optional<std::string> brotli_decode(std::span<const unsigned char> input) {
    auto* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
    if (state == nullptr) return std::nullopt;
    std::string out;
    std::size_t available_in = input.size();
    const std::uint8_t* next_in = input.data();
    BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
    while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
        std::uint8_t chunk[65536];
        std::size_t available_out = sizeof chunk;
        std::uint8_t* next_out = chunk;
        result = BrotliDecoderDecompressStream(state, &available_in, &next_in, &available_out, &next_out, nullptr);
        out.append(reinterpret_cast<const char*>(chunk), sizeof chunk - available_out);
    }
    BrotliDecoderDestroyInstance(state);
    if (result != BROTLI_DECODER_RESULT_SUCCESS) return std::nullopt;
    return out;
}

std::string_view file_content_type(const std::filesystem::path& path) {
    auto ext = path.extension().string();
    for (auto& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    static const std::pair<std::string_view, std::string_view> types[] = {
        {".png", "image/png"},   {".jpg", "image/jpeg"},  {".jpeg", "image/jpeg"}, {".gif", "image/gif"},
        {".webp", "image/webp"}, {".svg", "image/svg+xml"}, {".bmp", "image/bmp"}, {".ico", "image/x-icon"},
        {".mp4", "video/mp4"},   {".mov", "video/quicktime"}, {".webm", "video/webm"}, {".mp3", "audio/mpeg"},
        {".m4a", "audio/mp4"},   {".ogg", "audio/ogg"},  {".oga", "audio/ogg"},  {".wav", "audio/wav"},
        {".flac", "audio/flac"}, {".pdf", "application/pdf"}, {".txt", "text/plain; charset=utf-8"},
    };
    for (const auto& [e, type] : types)
        if (ext == e) return type;
    return "application/octet-stream";
}

// The canonical form of path when it is a regular file under one of the canonical roots.
std::optional<std::filesystem::path> allowed_file(const std::string& requested,
                                                  const std::vector<std::filesystem::path>& roots) {
    std::error_code error;
    std::filesystem::path path(requested);
    if (!path.is_absolute()) return std::nullopt;
    auto canonical = std::filesystem::canonical(path, error);
    if (error || !std::filesystem::is_regular_file(canonical, error) || error) return std::nullopt;
    auto text = canonical.native();
    for (const auto& root : roots) {
        auto prefix = root.native();
        if (prefix.empty()) continue;
        if (prefix.back() != '/') prefix += '/';
        if (text.size() > prefix.size() && text.compare(0, prefix.size(), prefix) == 0) return canonical;
    }
    return std::nullopt;
}

}  // namespace

std::string content_security_policy(std::uint16_t port) {
    return fmt::format(
        "default-src 'self'; img-src 'self'; media-src 'self'; style-src 'self' 'unsafe-inline'; "
        "connect-src 'self' ws://127.0.0.1:{}",
        port);
}

class WsSession;
class HttpSession;

struct Bridge::Impl {
    BridgeConfig config;
    net::io_context context;
    std::optional<net::executor_work_guard<net::io_context::executor_type>> guard;
    tcp::acceptor acceptor{context};
    std::vector<std::thread> threads;
    std::uint16_t port = 0;
    std::string token;
    std::string session;
    std::atomic<bool> stopping{false};
    std::mutex stop_mutex;

    std::mutex handler_mutex;
    IpcHandler handler;

    std::mutex sessions_mutex;
    std::vector<std::weak_ptr<WsSession>> sockets;
    std::vector<std::weak_ptr<HttpSession>> connections;

    std::string origin() const { return fmt::format("http://127.0.0.1:{}", port); }
    std::string host() const { return fmt::format("127.0.0.1:{}", port); }
    void accept();
};

// One event socket: incoming frames are read and dropped; outgoing events are queued and written in order.
class WsSession : public std::enable_shared_from_this<WsSession> {
public:
    explicit WsSession(tcp::socket&& socket) : ws_(std::move(socket)) {}

    void run(http::request<http::string_body> request) {
        ws_.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
        ws_.async_accept(request, [self = shared_from_this()](beast::error_code error) {
            if (error) return;
            self->open_ = true;
            self->read();
            self->write_next();
        });
    }

    void send(std::shared_ptr<const std::string> text) {
        net::post(ws_.get_executor(), [self = shared_from_this(), text] {
            if (self->closed_) return;
            self->queue_.push_back(text);
            if (self->open_ && self->queue_.size() == 1) self->write_next();
        });
    }

    void close() {
        net::post(ws_.get_executor(), [self = shared_from_this()] {
            if (self->closed_) return;
            self->closed_ = true;
            beast::error_code ignored;
            beast::get_lowest_layer(self->ws_).socket().shutdown(tcp::socket::shutdown_both, ignored);
            beast::get_lowest_layer(self->ws_).socket().close(ignored);
        });
    }

private:
    void read() {
        ws_.async_read(buffer_, [self = shared_from_this()](beast::error_code error, std::size_t) {
            if (error) {
                self->closed_ = true;
                return;
            }
            self->buffer_.consume(self->buffer_.size());
            self->read();
        });
    }

    void write_next() {
        if (queue_.empty() || closed_ || writing_) return;
        writing_ = true;
        ws_.text(true);
        ws_.async_write(net::buffer(*queue_.front()), [self = shared_from_this()](beast::error_code error, std::size_t) {
            self->writing_ = false;
            if (error) {
                self->closed_ = true;
                return;
            }
            self->queue_.pop_front();
            self->write_next();
        });
    }

    websocket::stream<beast::tcp_stream> ws_;
    beast::flat_buffer buffer_;
    std::deque<std::shared_ptr<const std::string>> queue_;
    bool open_ = false;
    bool writing_ = false;
    std::atomic<bool> closed_{false};

public:
    bool done() const { return closed_.load(); }
};

class HttpSession : public std::enable_shared_from_this<HttpSession> {
public:
    HttpSession(tcp::socket&& socket, Bridge::Impl& bridge) : stream_(std::move(socket)), bridge_(bridge) {}

    void run() {
        net::dispatch(stream_.get_executor(), [self = shared_from_this()] { self->read(); });
    }

    // Ends the connection once the answer in progress (if any) has been written.
    void close_when_idle() {
        net::post(stream_.get_executor(), [self = shared_from_this()] {
            self->closing_ = true;
            if (!self->busy_) self->shutdown();
        });
    }

private:
    using Response = http::response<http::string_body>;

    void read() {
        if (closing_) return shutdown();
        parser_.emplace();
        parser_->body_limit(bridge_.config.max_body_bytes);
        parser_->header_limit(64 * 1024);
        stream_.expires_after(std::chrono::minutes(5));
        http::async_read(stream_, buffer_, *parser_, [self = shared_from_this()](beast::error_code error, std::size_t) {
            self->on_read(error);
        });
    }

    void on_read(beast::error_code error) {
        if (error == http::error::body_limit) {
            keep_alive_ = false;
            return send(text_response(http::status::payload_too_large, "The request body is too large."));
        }
        if (error) return shutdown();
        stream_.expires_never();
        busy_ = true;
        handle(parser_->release());
    }

    Response text_response(http::status status, std::string body, std::string_view type = "text/plain; charset=utf-8") {
        Response response{status, 11};
        response.set(http::field::content_type, std::string(type));
        response.set(http::field::cache_control, "no-store");
        response.set("X-Content-Type-Options", "nosniff");
        response.body() = std::move(body);
        return response;
    }

    bool has_session(const http::request<http::string_body>& request) const {
        auto header = request[http::field::cookie];
        auto value = cookie_value(std::string_view(header.data(), header.size()), kCookieName);
        return value && same_secret(*value, bridge_.session);
    }

    void handle(http::request<http::string_body> request) {
        keep_alive_ = request.keep_alive();
        auto target = std::string_view(request.target().data(), request.target().size());
        auto question = target.find('?');
        auto path = target.substr(0, question);
        auto query = question == std::string_view::npos ? std::string_view() : target.substr(question + 1);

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
        if (path == "/qp-bridge.js") {
            if (request.method() != http::verb::get && request.method() != http::verb::head)
                return send(text_response(http::status::method_not_allowed, "Method not allowed."));
            return send(text_response(http::status::ok, has_session(request) ? kDesktopMarker : "",
                                      "application/javascript; charset=utf-8"));
        }

        bool gated = path.starts_with("/ipc/") || path == "/events" || path == "/asset";
        if (gated) {
            if (request.find(http::field::cookie) == request.end())
                return send(text_response(http::status::unauthorized, "Unauthorized."));
            if (!has_session(request)) return send(text_response(http::status::forbidden, "Forbidden."));
        }
        if (path.starts_with("/ipc/")) return ipc(request, percent_decode(path.substr(5)));
        if (path == "/events") return events(std::move(request));
        if (path == "/asset") return asset(request, query);
        return page(request, path);
    }

    void launch(const http::request<http::string_body>& request, std::string_view query) {
        auto token = query_value(query, "token");
        if (request.method() != http::verb::get || !token || !same_secret(*token, bridge_.token))
            return send(text_response(http::status::forbidden, "Forbidden."));
        auto response = text_response(http::status::found, "");
        response.set(http::field::location, "/");
        response.set(http::field::set_cookie,
                     fmt::format("{}={}; Path=/; HttpOnly; SameSite=Strict", kCookieName, bridge_.session));
        send(std::move(response));
    }

    void ipc(const http::request<http::string_body>& request, std::string command) {
        if (request.method() != http::verb::post)
            return send(text_response(http::status::method_not_allowed, "Method not allowed."));
        IpcHandler handler;
        {
            std::lock_guard lock(bridge_.handler_mutex);
            handler = bridge_.handler;
        }
        if (!handler) return send(text_response(http::status::service_unavailable, "QuillPoster is starting."));
        auto self = shared_from_this();
        handler(std::move(command), request.body(), [self](IpcReply reply) {
            net::post(self->stream_.get_executor(), [self, reply = std::move(reply)]() mutable {
                auto status = static_cast<http::status>(reply.status);
                auto type = reply.content_type.empty() ? std::string("text/plain; charset=utf-8") : reply.content_type;
                self->send(self->text_response(status, std::move(reply.body), type));
            });
        });
    }

    void events(http::request<http::string_body> request) {
        if (!websocket::is_upgrade(request)) return send(text_response(http::status::bad_request, "WebSocket expected."));
        auto session = std::make_shared<WsSession>(stream_.release_socket());
        done_.store(true);
        {
            std::lock_guard lock(bridge_.sessions_mutex);
            std::erase_if(bridge_.sockets, [](const auto& weak) { return weak.expired(); });
            bridge_.sockets.push_back(session);
        }
        session->run(std::move(request));
    }

    void asset(const http::request<http::string_body>& request, std::string_view query) {
        if (request.method() != http::verb::get && request.method() != http::verb::head)
            return send(text_response(http::status::method_not_allowed, "Method not allowed."));
        auto requested = query_value(query, "path");
        auto file = requested ? allowed_file(*requested, bridge_.config.asset_roots) : std::nullopt;
        if (!file) return send(text_response(http::status::forbidden, "Forbidden."));
        http::file_body::value_type body;
        beast::error_code error;
        body.open(file->c_str(), beast::file_mode::scan, error);
        if (error) return send(text_response(http::status::not_found, "Not found."));
        auto response = std::make_shared<http::response<http::file_body>>(
            std::piecewise_construct, std::make_tuple(std::move(body)), std::make_tuple(http::status::ok, 11));
        response->set(http::field::content_type, std::string(file_content_type(*file)));
        response->set(http::field::cache_control, "no-store");
        response->set("X-Content-Type-Options", "nosniff");
        response->keep_alive(keep_alive_);
        response->prepare_payload();
        if (request.method() == http::verb::head) response->body().close();
        http::async_write(stream_, *response, [self = shared_from_this(), response](beast::error_code e, std::size_t) {
            self->after_write(e);
        });
    }

    void page(const http::request<http::string_body>& request, std::string_view path) {
        if (request.method() != http::verb::get && request.method() != http::verb::head)
            return send(text_response(http::status::method_not_allowed, "Method not allowed."));
        auto relative = path == "/" ? std::string("index.html") : percent_decode(path.substr(1));
        auto found = find_web_asset(relative);
        if (!found) {
            if (path == "/") return send(with_policy(text_response(http::status::ok, kPlaceholderPage, "text/html; charset=utf-8")));
            return send(text_response(http::status::not_found, "Not found."));
        }
        auto encoding = request[http::field::accept_encoding];
        Response response{http::status::ok, 11};
        response.set(http::field::content_type, std::string(found->content_type));
        response.set(http::field::vary, "Accept-Encoding");
        response.set("X-Content-Type-Options", "nosniff");
        if (accepts_brotli(std::string_view(encoding.data(), encoding.size()))) {
            response.set(http::field::content_encoding, "br");
            response.body().assign(reinterpret_cast<const char*>(found->brotli.data()), found->brotli.size());
        } else {
            auto plain = brotli_decode(found->brotli);
            if (!plain) return send(text_response(http::status::internal_server_error, "Damaged asset."));
            response.body() = std::move(*plain);
        }
        if (found->content_type.starts_with("text/html")) response = with_policy(std::move(response));
        send(std::move(response));
    }

    Response with_policy(Response response) {
        response.set("Content-Security-Policy", content_security_policy(bridge_.port));
        response.set(http::field::cache_control, "no-store");
        return response;
    }

    void send(Response response) {
        // A refused request ends its connection: nothing more is read from a caller that was turned away.
        if (response.result_int() >= 400) keep_alive_ = false;
        auto shared = std::make_shared<Response>(std::move(response));
        shared->keep_alive(keep_alive_ && !closing_);
        shared->prepare_payload();
        http::async_write(stream_, *shared, [self = shared_from_this(), shared](beast::error_code error, std::size_t) {
            self->after_write(error);
        });
    }

    void after_write(beast::error_code error) {
        busy_ = false;
        if (error || !keep_alive_ || closing_) return shutdown();
        read();
    }

    void shutdown() {
        beast::error_code ignored;
        stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
        stream_.socket().close(ignored);
        done_.store(true);
    }

public:
    bool done() const { return done_.load(); }

private:

    beast::tcp_stream stream_;
    Bridge::Impl& bridge_;
    beast::flat_buffer buffer_;
    std::optional<http::request_parser<http::string_body>> parser_;
    bool keep_alive_ = true;
    bool busy_ = false;
    bool closing_ = false;
    std::atomic<bool> done_{false};
};

void Bridge::Impl::accept() {
    acceptor.async_accept(net::make_strand(context), [this](beast::error_code error, tcp::socket socket) {
        if (error) {
            if (stopping.load() || error == net::error::operation_aborted) return;
            return accept();
        }
        auto session = std::make_shared<HttpSession>(std::move(socket), *this);
        {
            std::lock_guard lock(sessions_mutex);
            std::erase_if(connections, [](const auto& weak) { return weak.expired(); });
            connections.push_back(session);
        }
        session->run();
        accept();
    });
}

Result<std::unique_ptr<Bridge>> Bridge::start(BridgeConfig config) {
    auto impl = std::make_unique<Impl>();
    impl->token = QP_TRY(random_hex(32));
    impl->session = QP_TRY(random_hex(32));
    for (auto& root : config.asset_roots) {
        std::error_code error;
        auto canonical = std::filesystem::canonical(root, error);
        root = error ? std::filesystem::path() : canonical;
    }
    impl->config = std::move(config);
    try {
        tcp::endpoint endpoint(net::ip::address_v4::loopback(), 0);
        impl->acceptor.open(endpoint.protocol());
        impl->acceptor.bind(endpoint);
        impl->acceptor.listen(net::socket_base::max_listen_connections);
        impl->port = impl->acceptor.local_endpoint().port();
    } catch (const std::exception& error) {
        return fail(fmt::format("Unable to start the local bridge: {}", error.what()));
    }
    impl->guard.emplace(net::make_work_guard(impl->context));
    impl->accept();
    auto* raw = impl.get();
    for (unsigned i = 0; i < std::max(1u, raw->config.threads); ++i) {
        raw->threads.emplace_back([raw, i] {
            set_thread_name(fmt::format("quillposter-bridge-{}", i + 1));
            raw->context.run();
        });
    }
    return std::unique_ptr<Bridge>(new Bridge(std::move(impl)));
}

Bridge::Bridge(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Bridge::~Bridge() { stop(); }

void Bridge::serve_commands(IpcHandler handler) {
    std::lock_guard lock(impl_->handler_mutex);
    impl_->handler = std::move(handler);
}

std::uint16_t Bridge::port() const { return impl_->port; }
std::string Bridge::origin() const { return impl_->origin(); }
std::string Bridge::launch_url() const { return impl_->origin() + "/launch?token=" + impl_->token; }

void Bridge::emit(std::string_view event, const Json& payload) {
    Json message = Json::object();
    message["event"] = std::string(event);
    message["payload"] = payload;
    auto text = std::make_shared<const std::string>(message.dump(-1, ' ', false, Json::error_handler_t::replace));
    std::lock_guard lock(impl_->sessions_mutex);
    std::erase_if(impl_->sockets, [](const auto& weak) { return weak.expired(); });
    for (const auto& weak : impl_->sockets)
        if (auto socket = weak.lock()) socket->send(text);
}

void Bridge::stop() {
    std::lock_guard stop_lock(impl_->stop_mutex);
    if (impl_->stopping.exchange(true)) return;
    net::post(impl_->context, [impl = impl_.get()] {
        beast::error_code ignored;
        impl->acceptor.close(ignored);
    });
    {
        std::lock_guard lock(impl_->sessions_mutex);
        for (const auto& weak : impl_->connections)
            if (auto connection = weak.lock()) connection->close_when_idle();
        for (const auto& weak : impl_->sockets)
            if (auto socket = weak.lock()) socket->close();
    }
    impl_->guard.reset();
    // Answers already handed to a connection go out; a command that never answers must not keep the
    // process alive, so whatever is still open after a few seconds is dropped.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (std::chrono::steady_clock::now() < deadline) {
        bool open = false;
        {
            std::lock_guard lock(impl_->sessions_mutex);
            for (const auto& weak : impl_->connections)
                if (auto connection = weak.lock()) open = open || !connection->done();
            for (const auto& weak : impl_->sockets)
                if (auto socket = weak.lock()) open = open || !socket->done();
        }
        if (!open) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    impl_->context.stop();
    for (auto& thread : impl_->threads)
        if (thread.joinable()) thread.join();
}

}  // namespace qp::platform
