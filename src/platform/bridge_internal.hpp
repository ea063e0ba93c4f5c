// What the bridge's own files share: the server state, the two kinds of connection and the request
// helpers more than one of them needs. The sessions hold Beast streams, so Asio and Beast come in here;
// only src/platform/bridge*.cpp include this header, never a module outside the bridge.
#pragma once

#include <atomic>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>  // Asio's awaitable.hpp uses std::exchange without including it
#include <vector>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include "platform/bridge.hpp"

namespace qp::platform {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;

class WsSession;
class HttpSession;

// The serial command strand. Jobs run one at a time in the order handed over, always on a bridge
// thread: a job handed over on a bridge thread while the lane is free runs at once (a command read from
// a connection is answered without a thread switch); one handed over while another runs waits in the
// queue, and whoever ends a job runs the next. A job from any other thread is posted to the first event
// loop. It holds the event loops, so a job handed over while the bridge goes away finds them still there.
// Reads (jobs that only read the store) keep the order with every other job, yet run beside each other:
// a read waits for the jobs handed over before it that are not reads, and such a job waits for every read
// handed over before it.
class SerialLane : public std::enable_shared_from_this<SerialLane> {
public:
    explicit SerialLane(std::vector<std::shared_ptr<net::io_context>> loops) : loops_(std::move(loops)) {}

    void submit(std::function<void()> job) { hand_over(std::move(job), false); }
    void submit_read(std::function<void()> job) { hand_over(std::move(job), true); }
    // Drops what is queued; nothing handed over afterwards runs.
    void close();
    // Marks the calling thread as one of this lane's bridge threads, running `loop`.
    void enter(net::io_context& loop);
    // Called by a running job for work of its own thread's event loop (writing an answer): keeps it for
    // after the job, when the lane is free again, so that a system call does not hold up the jobs of
    // other connections. False, keeping nothing, when no job of this lane runs here or `executor` is
    // another loop's.
    bool after_job(const net::any_io_executor& executor, std::function<void()>& action);

private:
    struct Queued {
        std::function<void()> job;
        bool read = false;
        // The event loop of the thread that handed it over, where a read runs; null for any other thread.
        net::io_context* loop = nullptr;
    };

    void hand_over(std::function<void()> job, bool read);
    // Runs one job, then frees the lane when nothing waits and does what the job kept for after it;
    // when jobs wait, what it kept goes to this thread's event loop and the next job runs. After a batch
    // the rest goes back to this thread's event loop too, so the connections served here get their turn.
    void run_from(std::function<void()> job);
    void post_drain(net::io_context& loop);
    // Runs a read; the last read to end starts the job that waited for the reads.
    void run_read(std::function<void()> job);
    // With the mutex held and the lane not owned: takes the reads at the head of the queue as running.
    std::vector<Queued> take_reads();
    // Posts the reads taken to the event loops they came from.
    void start_reads(std::vector<Queued> reads);

    std::vector<std::shared_ptr<net::io_context>> loops_;
    std::mutex mutex_;
    std::deque<Queued> queue_;
    // Some thread runs a job that is not a read, or has a drain posted: it runs every such job queued
    // meanwhile, and starts the reads that come up.
    bool owned_ = false;
    // Reads started and not ended yet.
    int readers_ = 0;
    bool open_ = true;
};

struct Bridge::Impl {
    BridgeConfig config;
    // One event loop per network thread, each run by exactly that thread: a connection's reads, its
    // command and its answer stay on one thread, and several connections are served side by side.
    std::vector<std::shared_ptr<net::io_context>> loops;
    std::vector<net::executor_work_guard<net::io_context::executor_type>> guards;
    std::optional<tcp::acceptor> acceptor;  // on the first loop
    std::size_t next_loop = 0;              // the loop the next connection goes to; the acceptor's only
    std::vector<std::thread> threads;
    std::uint16_t port = 0;
    std::string token;
    std::string session;
    std::atomic<bool> stopping{false};
    std::mutex stop_mutex;

    std::mutex handler_mutex;
    IpcHandler handler;

    std::shared_ptr<SerialLane> serial;

    std::mutex sessions_mutex;
    std::vector<std::weak_ptr<WsSession>> sockets;
    std::vector<std::weak_ptr<HttpSession>> connections;

    std::string origin() const;
    std::string host() const;
    void accept();
};

// One event socket: incoming frames are read and dropped; outgoing events are queued and written in order.
class WsSession : public std::enable_shared_from_this<WsSession> {
public:
    explicit WsSession(tcp::socket&& socket) : ws_(std::move(socket)) {}

    void run(http::request<http::string_body> request);
    void send(std::shared_ptr<const std::string> text);
    void close();
    bool done() const { return closed_.load(); }

private:
    void read();
    void write_next();

    websocket::stream<beast::tcp_stream> ws_;
    beast::flat_buffer buffer_;
    std::deque<std::shared_ptr<const std::string>> queue_;
    bool open_ = false;
    bool writing_ = false;
    std::atomic<bool> closed_{false};
};

// One HTTP connection. Reading, routing and answering live in bridge_http.cpp; each kind of request
// is answered in the file of its job (authentication, events, assets).
class HttpSession : public std::enable_shared_from_this<HttpSession> {
public:
    HttpSession(tcp::socket&& socket, Bridge::Impl& bridge)
        : stream_(std::move(socket)), watchdog_(stream_.get_executor()), bridge_(bridge) {}

    void run();
    // Ends the connection once the answer in progress (if any) has been written.
    void close_when_idle();
    bool done() const { return done_.load(); }

private:
    using Request = http::request<http::string_body>;
    using Response = http::response<http::string_body>;

    void read();
    void on_header(beast::error_code error);
    void on_read(beast::error_code error);
    // Answers a request that could not be read whole (too large, broken framing) and closes.
    void refuse_read(http::status status, std::string_view text);
    Response text_response(http::status status, std::string body, std::string_view type = "text/plain; charset=utf-8");
    void handle(Request request);
    void send(Response response);
    void after_write(beast::error_code error);
    void linger();
    void drain(std::size_t budget);
    void shutdown();
    // The connection's time-out: one timer, armed when the connection starts and re-armed only when it
    // fires early. A read only moves the deadline forward, which costs no system call.
    void arm_watchdog();
    void on_watchdog();

    // Authentication.
    bool has_session(const Request& request) const;
    // Whether the request names a session at all, this run's or a replaced one.
    bool carries_session_cookie(const Request& request) const;
    void launch(const Request& request, std::string_view query);
    void bridge_script(const Request& request);

    void ipc(const Request& request, std::string command);
    void events(Request request);

    // The embedded page and local files.
    void asset(const Request& request, std::string_view query);
    void page(const Request& request, std::string_view path);
    Response with_policy(Response response);

    tcp::socket stream_;
    net::steady_timer watchdog_;
    std::chrono::steady_clock::time_point deadline_;
    Bridge::Impl& bridge_;
    beast::flat_buffer buffer_;
    std::optional<http::request_parser<http::string_body>> parser_;
    bool keep_alive_ = true;
    bool busy_ = false;
    bool closing_ = false;
    // Set while a request for /asset is answered: its answers, refusals included, go out sandboxed.
    bool sandboxed_ = false;
    bool lingering_ = false;
    std::atomic<bool> done_{false};
};

namespace bridge_detail {

// The policy of every /asset answer: a file opened as a page (an SVG, say) runs no script and gets
// an opaque origin, so it can neither reach the bridge with the session nor read the page's storage.
inline constexpr const char* kAssetPolicy = "sandbox";

// A fresh random secret of `bytes` bytes as lower-case hex (the launch token, the session cookie).
Result<std::string> random_hex(std::size_t bytes);

// Percent-decoding of a path segment or query value; a broken escape is kept as it is.
std::string percent_decode(std::string_view text);

// The percent-decoded value of key in a query string ("a=1&b=2"), or nothing when it is absent.
std::optional<std::string> query_value(std::string_view query, std::string_view key);

}  // namespace bridge_detail

}  // namespace qp::platform
