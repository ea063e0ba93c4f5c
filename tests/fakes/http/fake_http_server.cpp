/*
 * Runs a scripted HTTP or HTTPS peer on a loopback port, with one thread driving the I/O context
 * and one coroutine per connection. The accept loop hands each socket to a session, which reads a
 * request, has it recorded and matched to a handler by method and path, and then plays back the
 * Reply that comes out: delayed, held, chunked, dropped or deferred. Routes, the fallback and the
 * record are shared with the test's threads under one mutex, while the state of the sessions is
 * changed on the server's thread, so other threads post their changes there.
 */
#include "fakes/http/fake_http_server.hpp"

#include <condition_variable>
#include <future>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <utility>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

namespace qp::fake_http {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace wire = boost::beast::http;
using tcp = net::ip::tcp;

namespace {

// Large enough for any upload a test makes; the server is never exposed to a stranger.
constexpr std::uint64_t kBodyLimit = 64 * 1024 * 1024;

// Built from pointer and length, so neither name needs a terminating null; "content-type" equals
// "Content-Type".
bool same_name(std::string_view a, std::string_view b) {
    return beast::iequals(beast::string_view(a.data(), a.size()), beast::string_view(b.data(), b.size()));
}

}  // namespace

// Without a query, find() gives npos and substr() keeps the whole target; "/a?x=1" gives "/a".
std::string ReceivedRequest::path() const { return target.substr(0, target.find('?')); }

std::optional<std::string> ReceivedRequest::header(std::string_view name) const {
    for (const auto& entry : headers) {
        if (same_name(entry.name, name)) return entry.value;
    }
    return std::nullopt;
}

Reply Reply::text(int status, std::string body) {
    Reply reply;
    reply.status = status;
    reply.headers = {{"Content-Type", "text/plain; charset=utf-8"}};
    reply.body = std::move(body);
    return reply;
}

Reply Reply::json(int status, std::string body) {
    Reply reply = text(status, std::move(body));
    // Assigned, not appended: the text/plain entry that text() put there must not go out beside
    // this one.
    reply.headers = {{"Content-Type", "application/json"}};
    return reply;
}

Reply Reply::redirect(int status, std::string location) {
    Reply reply = text(status, "");
    reply.headers.push_back({"Location", std::move(location)});
    return reply;
}

Reply Reply::chunked(std::vector<std::string> chunks, std::chrono::milliseconds pause) {
    Reply reply = text(200, "");
    reply.chunks = std::move(chunks);
    reply.chunk_pause = pause;
    return reply;
}

Reply Reply::held() {
    Reply reply = text(200, "");
    reply.hold = true;
    return reply;
}

Deferred::Deferred(Reply on_time_out, std::chrono::milliseconds limit)
    : on_time_out_(std::move(on_time_out)), limit_(limit) {}

// The first settlement wins. A second answer, or one after the time-out or the client's departure,
// returns false and leaves the stored reply as it is.
bool Deferred::answer(Reply reply) {
    std::function<void()> wake;
    {
        std::lock_guard lock(mutex_);
        if (settled_) return false;
        settled_ = true;
        answer_ = std::move(reply);
        wake = wake_;
    }
    // Called after the lock is released, so a callback that comes back to this object does not
    // deadlock on the mutex.
    if (wake) wake();
    return true;
}

bool Deferred::open() const {
    std::lock_guard lock(mutex_);
    return !settled_;
}

// The script may answer before the server starts to wait. Storing the callback and reading
// settled_ under one lock leaves no gap: an earlier answer is seen here and wakes at once, a later
// one finds wake_ set.
void Deferred::set_wake(std::function<void()> wake) {
    bool settled = false;
    {
        std::lock_guard lock(mutex_);
        wake_ = wake;
        settled = settled_;
    }
    if (settled && wake) wake();
}

// Settles without storing a reply, so that a later answer() tells the script it came too late.
void Deferred::client_gone() {
    std::lock_guard lock(mutex_);
    settled_ = true;
    wake_ = nullptr;
}

// An answer that arrives after the timer ran out but before this lock is still the one sent, which
// agrees with the true that answer() returned for it.
Reply Deferred::finish() {
    std::lock_guard lock(mutex_);
    settled_ = true;
    wake_ = nullptr;
    return answer_ ? *answer_ : on_time_out_;
}

// Status codes go in as numbers, so a test can send any of them, known to Beast or not.
template <class Body>
wire::response<Body> head_of(int status, const std::vector<Header>& headers, bool keep_alive) {
    wire::response<Body> response;
    response.result(static_cast<unsigned>(status));
    response.version(11);
    // insert() keeps repeated names as separate fields, so a script can send the same header
    // twice.
    for (const auto& header : headers) response.insert(header.name, header.value);
    response.keep_alive(keep_alive);
    return response;
}

struct FakeHttpServer::Impl {
    // Declared first so that it is destroyed last: the sessions' sockets and timers live in coroutine
    // frames that the context owns and destroys.
    net::io_context io;
    tcp::acceptor acceptor{io};
    // Never expires by itself; held answers wait on it and release_held() cancels the wait.
    net::steady_timer release{io, net::steady_timer::time_point::max()};
    // Cancelling the timer wakes only the waits pending at that moment; this flag lets the later
    // ones through.
    bool released = false;  // touched on the server's thread only
    std::thread thread;
    // Set for the HTTPS mode: every accepted connection starts with a TLS handshake.
    std::unique_ptr<net::ssl::context> tls;

    mutable std::mutex mutex;
    mutable std::condition_variable arrived;
    std::map<std::pair<std::string, std::string>, Handler> routes;
    Handler fallback;
    std::vector<ReceivedRequest> received;

    // Runs the script on the server's only thread, so a handler that blocks stops every connection
    // and also the posted work of release_held(). An answer that has to wait belongs in a Deferred
    // or a held Reply.
    Reply answer(const ReceivedRequest& request) {
        // Copied out under the lock and called without it, so a handler may itself call on() or
        // requests().
        Handler handler;
        {
            std::lock_guard lock(mutex);
            received.push_back(request);
            arrived.notify_all();
            auto route = routes.find({request.method, request.path()});
            handler = route != routes.end() ? route->second : fallback;
        }
        if (!handler) return Reply::text(404, "no script for " + request.method + " " + request.path());
        try {
            return handler(request);
        } catch (const std::exception& error) {
            return Reply::text(500, std::string("the script failed: ") + error.what());
        }
    }

    net::awaitable<void> pause(std::chrono::milliseconds duration) {
        if (duration.count() <= 0) co_return;
        net::steady_timer timer(io, duration);
        beast::error_code ignored;
        co_await timer.async_wait(net::redirect_error(net::use_awaitable, ignored));
    }

    net::awaitable<void> wait_for_release() {
        // No lock is needed, since the flag is set by work posted to this same thread.
        if (released) co_return;
        beast::error_code cancelled;
        co_await release.async_wait(net::redirect_error(net::use_awaitable, cancelled));
    }

    // Waits for a deferred answer while watching the connection: the client sends nothing more while it
    // waits for its answer, so the socket turning readable means it closed. Nothing when it did.
    net::awaitable<std::optional<Reply>> await_deferred(tcp::socket& socket, Deferred& deferred) {
        // Timer and flag are shared because the socket's callback can still run after this
        // coroutine has finished.
        auto timer = std::make_shared<net::steady_timer>(io, deferred.limit());
        auto gone = std::make_shared<bool>(false);
        // The wake may come from any thread, or from inside set_wake() itself. Posting the cancel
        // makes it run on the server's thread once this coroutine is suspended in the wait below;
        // a direct cancel before that wait began would have nothing to wake.
        deferred.set_wake([this, timer] { net::post(io, [timer] { timer->cancel(); }); });
        socket.async_wait(tcp::socket::wait_read, [timer, gone](beast::error_code error) {
            // The cancel after the wait also ends up here, as an error, and must not count as a
            // closed connection.
            if (error) return;
            *gone = true;
            timer->cancel();
        });
        beast::error_code ignored;
        co_await timer->async_wait(net::redirect_error(net::use_awaitable, ignored));
        socket.cancel(ignored);
        if (*gone) {
            deferred.client_gone();
            co_return std::nullopt;
        }
        co_return deferred.finish();
    }

    template <class Stream>
    net::awaitable<void> write_whole(Stream& stream, const Reply& reply, bool keep_alive, beast::error_code& error) {
        auto response = head_of<wire::string_body>(reply.status, reply.headers, keep_alive);
        response.body() = reply.body;
        // Derives Content-Length from the body, so it has to follow the assignment of the body.
        response.prepare_payload();
        co_await wire::async_write(stream, response, net::redirect_error(net::use_awaitable, error));
    }

    template <class Stream>
    net::awaitable<void> write_chunked(Stream& stream, const Reply& reply, bool keep_alive, beast::error_code& error) {
        auto response = head_of<wire::empty_body>(reply.status, reply.headers, keep_alive);
        response.chunked(true);
        // Serializes the head alone; the chunks are written by hand so that pauses and holds can
        // fall between them.
        wire::response_serializer<wire::empty_body> serializer(response);
        co_await wire::async_write_header(stream, serializer, net::redirect_error(net::use_awaitable, error));
        for (std::size_t i = 0; i < reply.chunks.size() && !error; ++i) {
            // Three chunks with a pause of 20 ms are sent with two pauses, at least 40 ms in all.
            if (i > 0) co_await pause(reply.chunk_pause);
            // Reached only when a second chunk exists; a reply with a single chunk is not held
            // here.
            if (i == 1 && reply.hold_after_first_chunk) co_await wait_for_release();
            co_await net::async_write(stream, wire::make_chunk(net::buffer(reply.chunks[i])),
                                      net::redirect_error(net::use_awaitable, error));
        }
        if (!error) {
            // The zero-length chunk tells the client that the body is complete.
            co_await net::async_write(stream, wire::make_chunk_last(), net::redirect_error(net::use_awaitable, error));
        }
    }

    // One connection, any number of requests on it. Written over the stream type so that a TLS mode can
    // hand an ssl_stream to the same session.
    template <class Stream>
    net::awaitable<void> serve(Stream& stream) {
        // Lives across requests, because a read may take in bytes that already belong to the next
        // request.
        beast::flat_buffer buffer;
        while (true) {
            // A parser serves one message only, so each request gets a new one.
            wire::request_parser<wire::string_body> parser;
            // Beast's default limit for a request body is 1 MB, too little for larger uploads.
            parser.body_limit(kBodyLimit);
            beast::error_code error;
            co_await wire::async_read(stream, buffer, parser, net::redirect_error(net::use_awaitable, error));
            if (error) co_return;
            const auto& message = parser.get();
            ReceivedRequest request;
            request.method = std::string(message.method_string());
            request.target = std::string(message.target());
            for (const auto& field : message) {
                request.headers.push_back({std::string(field.name_string()), std::string(field.value())});
            }
            request.body = message.body();
            const bool keep_alive = message.keep_alive();

            const Reply reply = answer(request);
            // Checked before everything else, so delay, hold and drop of the outer reply have no
            // effect on a deferred one.
            if (reply.deferred) {
                auto late = co_await await_deferred(beast::get_lowest_layer(stream).socket(), *reply.deferred);
                if (late) co_await write_whole(stream, *late, false, error);
                co_return;
            }
            co_await pause(reply.delay);
            if (reply.hold) co_await wait_for_release();
            // Comes after the delay and the hold, so a script can also drop a connection late.
            // Returning destroys the stream, which closes the socket.
            if (reply.drop) co_return;
            if (!reply.early_hints.empty()) {
                // Always marked keep-alive: the final answer still has to follow on this
                // connection, even when it closes afterwards.
                const auto hints = head_of<wire::empty_body>(103, reply.early_hints, true);
                co_await wire::async_write(stream, hints, net::redirect_error(net::use_awaitable, error));
                if (error) co_return;
            }
            if (reply.chunks.empty()) {
                co_await write_whole(stream, reply, keep_alive, error);
            } else {
                co_await write_chunked(stream, reply, keep_alive, error);
            }
            if (error || !keep_alive) co_return;
        }
    }

    net::awaitable<void> serve_plain(tcp::socket socket) {
        beast::tcp_stream stream(std::move(socket));
        co_await serve(stream);
    }

    // A client that refuses the certificate ends the handshake, and with it the connection: nothing of
    // its request is ever read or recorded.
    net::awaitable<void> serve_tls(tcp::socket socket) {
        beast::ssl_stream<beast::tcp_stream> stream(beast::tcp_stream(std::move(socket)), *tls);
        beast::error_code error;
        co_await stream.async_handshake(net::ssl::stream_base::server, net::redirect_error(net::use_awaitable, error));
        if (error) co_return;
        co_await serve(stream);
    }

    net::awaitable<void> accept() {
        while (true) {
            beast::error_code error;
            tcp::socket socket = co_await acceptor.async_accept(net::redirect_error(net::use_awaitable, error));
            // Only an aborted accept ends the loop; any other error concerns a single connection
            // attempt.
            if (error == net::error::operation_aborted) co_return;
            if (error) continue;
            if (tls) {
                // Each session is a coroutine of its own, so a held or slow answer does not keep
                // other clients waiting. The socket moves into its frame and closes with it.
                net::co_spawn(io, serve_tls(std::move(socket)), net::detached);
            } else {
                net::co_spawn(io, serve_plain(std::move(socket)), net::detached);
            }
        }
    }
};

FakeHttpServer::FakeHttpServer(const TestCertificateAuthority& authority) : FakeHttpServer() {
    // The accept loop runs already, but no connection can be served before the context is complete: the
    // constructor returns, and so the port is known, only afterwards. Connections made before that wait
    // in the accept queue.
    auto context = std::make_unique<net::ssl::context>(net::ssl::context::tls_server);
    context->use_certificate_chain(net::buffer(authority.server_certificate()));
    context->use_private_key(net::buffer(authority.server_key()), net::ssl::context::pem);
    std::promise<void> set;
    // Set on the server's thread because the accept loop reads it there without a lock. Capturing
    // by reference works since this constructor waits until the work has run.
    net::post(impl_->io, [&] {
        impl_->tls = std::move(context);
        set.set_value();
    });
    set.get_future().wait();
}

FakeHttpServer::FakeHttpServer() : impl_(std::make_unique<Impl>()) {
    // Port 0 lets the system choose a free port, so servers can run side by side.
    const tcp::endpoint loopback(net::ip::make_address_v4("127.0.0.1"), 0);
    beast::error_code error;
    impl_->acceptor.open(loopback.protocol(), error);
    if (!error) impl_->acceptor.bind(loopback, error);
    if (!error) impl_->acceptor.listen(net::socket_base::max_listen_connections, error);
    if (error) throw std::runtime_error("the fake HTTP server cannot listen: " + error.message());
    // Spawned before the thread starts: run() returns as soon as it has no work, and the pending
    // accept is what keeps it going.
    net::co_spawn(impl_->io, impl_->accept(), net::detached);
    impl_->thread = std::thread([impl = impl_.get()] { impl->io.run(); });
}

// stop() abandons pending waits instead of finishing them, so held answers do not delay the end.
// The join must come before impl_ is destroyed, as the thread uses it; a handler still running is
// waited for.
FakeHttpServer::~FakeHttpServer() {
    impl_->io.stop();
    impl_->thread.join();
}

std::uint16_t FakeHttpServer::port() const { return impl_->acceptor.local_endpoint().port(); }

std::string FakeHttpServer::url(std::string_view target) const {
    return (impl_->tls ? "https://127.0.0.1:" : "http://127.0.0.1:") + std::to_string(port()) + std::string(target);
}

void FakeHttpServer::on(std::string method, std::string path, Handler handler) {
    std::lock_guard lock(impl_->mutex);
    impl_->routes[{std::move(method), std::move(path)}] = std::move(handler);
}

void FakeHttpServer::on(std::string method, std::string path, Reply reply) {
    // Each request gets a copy of the reply, but copies share one Deferred. Once that is settled,
    // later requests are answered at once, so a repeated long poll needs a handler that makes a
    // new Deferred each time.
    on(std::move(method), std::move(path), [reply = std::move(reply)](const ReceivedRequest&) { return reply; });
}

void FakeHttpServer::otherwise(Handler handler) {
    std::lock_guard lock(impl_->mutex);
    impl_->fallback = std::move(handler);
}

std::vector<ReceivedRequest> FakeHttpServer::requests() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->received;
}

// Counts from the server's start, not from the previous call: after two requests, waiting for one
// more means passing 3.
bool FakeHttpServer::wait_for_requests(std::size_t count, std::chrono::milliseconds give_up) const {
    std::unique_lock lock(impl_->mutex);
    return impl_->arrived.wait_for(lock, give_up, [&] { return impl_->received.size() >= count; });
}

void FakeHttpServer::release_held() {
    net::post(impl_->io, [impl = impl_.get()] {
        impl->released = true;
        impl->release.cancel();
    });
}

}  // namespace qp::fake_http
