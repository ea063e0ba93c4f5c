/*
 * Drives the bridge from outside over its loopback port, with plain HTTP, hand-written bytes and
 * WebSocket handshakes, and checks status, headers and body of what comes back. The main fixture
 * starts a new bridge for each test over a temporary tree with data, home and outside directories,
 * and installs a stub handler that records a call and echoes its body. Requests are built from
 * state taken after the start: the bound port and the session cookie won from the launch URL.
 * Recorded calls are shared with the bridge's threads and so are read under a mutex. The startup
 * tests build their own bridge, because they depend on when a handler is installed or when it
 * replies.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <set>
#include <thread>
#include <algorithm>

#include "platform/bridge.hpp"
#include "support/fresh_process.hpp"
#include "support/temp_dir.hpp"
#include "unit/bridge/http_client.hpp"

namespace qp::platform {
namespace {

namespace fs = std::filesystem;
using test::host_of;
using test::origin_of;
using test::request;

// A test can tell a refusal at the door from a refusal by a command by looking at calls_: the stub
// handler records a call before it answers, so an empty list means the request never got that far.
class BridgeTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(root_ / "data" / "media-cache" / "1");
        fs::create_directories(root_ / "home");
        fs::create_directories(root_ / "outside");
        write(root_ / "data" / "media-cache" / "1" / "photo.png", "PNGDATA");
        write(root_ / "home" / "note.txt", "home file");
        write(root_ / "outside" / "secret.txt", "outside file");
        BridgeConfig config;
        config.data_directory = root_ / "data";
        config.home_directory = root_ / "home";
        // Kept small so that a body of 2048 bytes is already too large, while the short JSON
        // bodies of the other tests fit.
        config.max_body_bytes = 1024;
        auto started = Bridge::start(config);
        ASSERT_TRUE(started) << started.error();
        bridge_ = std::move(*started);
        bridge_->serve_commands([this](std::string name, std::string body, std::function<void(IpcReply)> reply) {
            {
                // The lock covers only the record and is released before reply is called, so
                // sending an answer never happens while mutex_ is held.
                std::lock_guard lock(mutex_);
                calls_.push_back(name + " " + body);
            }
            if (name == "unknown_command_x") return reply({404, "", "Command unknown_command_x not found"});
            // An empty body is echoed as null so that the answer stays valid JSON: {"echo":null}
            // instead of {"echo":}.
            reply({200, "application/json", R"({"echo":)" + (body.empty() ? std::string("null") : body) + "}"});
        });
        port_ = bridge_->port();
        cookie_ = test::session_cookie(bridge_->launch_url());
        ASSERT_FALSE(cookie_.empty());
    }
    // The handler uses mutex_ and calls_, which are declared after bridge_ and would therefore be
    // destroyed before it. Resetting the bridge here ends it while both still exist.
    void TearDown() override { bridge_.reset(); }

    static void write(const fs::path& path, const std::string& text) { std::ofstream(path) << text; }

    // Host and Origin both name the bound port, as a page loaded from the bridge would send them.
    // Without the cookie the result stands for a browser that has no session yet.
    std::vector<std::pair<std::string, std::string>> page_headers(bool with_cookie = true) const {
        std::vector<std::pair<std::string, std::string>> headers{{"Host", host_of(port_)}, {"Origin", origin_of(port_)}};
        if (with_cookie) headers.emplace_back("Cookie", cookie_);
        return headers;
    }

    std::size_t call_count() {
        std::lock_guard lock(mutex_);
        return calls_.size();
    }

    // Must stay above root_, whose initializer reads its path; members are initialized in the
    // order they are declared.
    test::TempDir temp_{"bridge"};
    const fs::path root_ = temp_.path();
    std::unique_ptr<Bridge> bridge_;
    std::uint16_t port_ = 0;
    std::string cookie_;
    std::mutex mutex_;
    std::vector<std::string> calls_;
};

TEST_F(BridgeTest, launch_token_sets_a_strict_http_only_cookie_and_can_be_used_again) {
    auto [port, target] = test::split_launch_url(bridge_->launch_url());
    EXPECT_EQ(port, port_);
    // Two rounds with the same token show that it is not used up: both must redirect to the page
    // and hand out the very same cookie.
    for (int i = 0; i < 2; ++i) {
        auto response = request(port_, "GET", target, {{"Host", host_of(port_)}});
        EXPECT_EQ(response.status, 302);
        EXPECT_EQ(response.header("location"), "/");
        auto cookie = response.header("set-cookie").value_or("");
        EXPECT_NE(cookie.find("HttpOnly"), std::string::npos);
        EXPECT_NE(cookie.find("SameSite=Strict"), std::string::npos);
        // Cuts the attributes off at the first semicolon, leaving the name=value pair that a
        // client sends back.
        EXPECT_EQ(cookie.substr(0, cookie.find(';')), cookie_);
    }
    // The token is 256 bits written as hex.
    EXPECT_EQ(target.size(), std::string("/launch?token=").size() + 64);
    auto wrong = target;
    // Changes one digit and keeps the length: a final 0 becomes 1, anything else becomes 0, so the
    // result differs from the real token in every case.
    wrong.back() = wrong.back() == '0' ? '1' : '0';
    auto refused = request(port_, "GET", wrong, {{"Host", host_of(port_)}});
    EXPECT_EQ(refused.status, 403);
    EXPECT_FALSE(refused.header("set-cookie"));
}

// Sends the same headers to a command, an asset and the event socket, so the three paths must
// agree on the status for each kind of caller.
TEST_F(BridgeTest, gated_paths_refuse_callers_without_the_session_or_from_elsewhere) {
    auto asset = "/asset?path=" + (root_ / "data" / "media-cache" / "1" / "photo.png").string();
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> headers;
        int status;
    };
    // A missing cookie alone is 401; a wrong cookie, or a Host or Origin other than the bridge's
    // own, is 403. The right cookie does not make up for a wrong or absent Host, and localhost
    // with the correct port is refused as well.
    std::vector<Case> cases = {
        {"no cookie", {{"Host", host_of(port_)}}, 401},
        {"wrong cookie", {{"Host", host_of(port_)}, {"Cookie", "qp_session=" + std::string(64, 'a')}}, 403},
        {"foreign origin", {{"Host", host_of(port_)}, {"Origin", "http://evil.example"}, {"Cookie", cookie_}}, 403},
        {"other loopback port", {{"Host", host_of(port_)}, {"Origin", "http://127.0.0.1:1"}, {"Cookie", cookie_}}, 403},
        {"foreign host", {{"Host", "evil.example:" + std::to_string(port_)}, {"Cookie", cookie_}}, 403},
        {"localhost name", {{"Host", "localhost:" + std::to_string(port_)}, {"Cookie", cookie_}}, 403},
        {"no host", {{"Cookie", cookie_}}, 403},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(request(port_, "POST", "/ipc/bootstrap_app", c.headers, "{}").status, c.status);
        EXPECT_EQ(request(port_, "GET", asset, c.headers).status, c.status);
        // Apart from the caller's headers the handshake is complete, so a refusal here comes from
        // the session and origin checks and not from a malformed upgrade.
        auto upgrade = c.headers;
        upgrade.insert(upgrade.end(), {{"Upgrade", "websocket"}, {"Connection", "Upgrade"},
                                       {"Sec-WebSocket-Key", "dGhlIHNhbXBsZSBub25jZQ=="}, {"Sec-WebSocket-Version", "13"}});
        EXPECT_EQ(request(port_, "GET", "/events", upgrade).status, c.status);
    }
    EXPECT_EQ(call_count(), 0u) << "no command may run for a refused caller";
}

TEST_F(BridgeTest, ipc_passes_the_command_and_body_and_returns_the_reply) {
    auto ok = request(port_, "POST", "/ipc/bootstrap_app", page_headers(), R"({"a":1})");
    EXPECT_EQ(ok.status, 200);
    EXPECT_EQ(ok.header("content-type"), "application/json");
    EXPECT_EQ(ok.body, R"({"echo":{"a":1}})");
    // The name reaches the dispatcher decoded, exactly as the page wrote it.
    request(port_, "POST", "/ipc/bootstrap_app%20", page_headers(), "{}");
    auto missing = request(port_, "POST", "/ipc/unknown_command_x", page_headers(), "{}");
    EXPECT_EQ(missing.status, 404);
    EXPECT_EQ(missing.body, "Command unknown_command_x not found");
    // A command is reachable by POST only. This request must also leave no trace in calls_, which
    // the count below confirms.
    EXPECT_EQ(request(port_, "GET", "/ipc/bootstrap_app", page_headers()).status, 405);
    std::lock_guard lock(mutex_);
    // The three are the plain call, the one with the encoded space and the unknown command. The
    // assertion is fatal because the next line indexes into the list.
    ASSERT_EQ(calls_.size(), 3u);
    // Two spaces stand before the braces: the first is the decoded %20 at the end of the name, the
    // second is the separator the handler puts between name and body.
    EXPECT_EQ(calls_[1], "bootstrap_app  {}");
}

TEST_F(BridgeTest, oversized_bodies_are_refused_before_any_command_runs) {
    // 2048 bytes against the fixture's limit of 1024. The session headers are valid, so size is
    // the only ground for refusal.
    auto response = request(port_, "POST", "/ipc/bootstrap_app", page_headers(), std::string(2048, ' '));
    EXPECT_EQ(response.status, 413);
    EXPECT_EQ(call_count(), 0u);
}

TEST_F(BridgeTest, requests_with_broken_framing_are_answered_400_and_closed) {
    // Builds the request by hand, since these cases need headers that contradict each other. Each
    // entry in fields must bring its own line ending; the final one added here closes the header
    // block.
    auto head = [this](const std::string& fields) {
        return "POST /ipc/bootstrap_app HTTP/1.1\r\nHost: " + host_of(port_) + "\r\nCookie: " + cookie_ + "\r\n" + fields + "\r\n";
    };
    // One chunk of two bytes, then the zero-sized chunk that ends the body. It is well formed, so
    // in the cases that use it only the headers are at fault.
    const std::string chunked_body = "2\r\n{}\r\n0\r\n\r\n";
    struct Case {
        const char* name;
        std::string raw;
    };
    // Any doubt about where the body ends is refused, even when the values agree, as with two
    // equal lengths, and in either order of length and chunked. In the case of a chunk longer than
    // its size, the size 1 covers only the opening brace, so the closing brace stands where a line
    // ending is due.
    const std::vector<Case> cases = {
        {"a negative length", head("Content-Length: -2\r\n") + "{}"},
        {"two different lengths", head("Content-Length: 2\r\nContent-Length: 3\r\n") + "{}"},
        {"a repeated equal length", head("Content-Length: 2\r\nContent-Length: 2\r\n") + "{}"},
        {"a list of lengths", head("Content-Length: 2, 2\r\n") + "{}"},
        {"a length beside chunked", head("Content-Length: 2\r\nTransfer-Encoding: chunked\r\n") + chunked_body},
        {"chunked beside a length", head("Transfer-Encoding: chunked\r\nContent-Length: 2\r\n") + chunked_body},
        {"chunked twice", head("Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n") + chunked_body},
        {"a coding other than chunked", head("Transfer-Encoding: gzip\r\n") + "{}"},
        {"a chunk size that is no number", head("Transfer-Encoding: chunked\r\n") + "zz\r\n{}\r\n0\r\n\r\n"},
        {"a chunk longer than its size", head("Transfer-Encoding: chunked\r\n") + "1\r\n{}\r\n0\r\n\r\n"},
        {"a 70 KB header", head("X-Filler: " + std::string(70 * 1024, 'a') + "\r\nContent-Length: 2\r\n") + "{}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // exchange reads until the bridge closes the connection, so an answer here means it was closed.
        auto response = test::exchange(port_, c.raw);
        EXPECT_EQ(response.status, 400);
        EXPECT_EQ(response.header("connection"), "close");
    }
    EXPECT_EQ(call_count(), 0u) << "no command may run for a request that could not be framed";
    // The counterpart to the refusals: the same head with sound chunking is accepted. Size 7 is
    // the length of {"a":1}, and Connection: close is needed because exchange reads until the
    // connection ends.
    auto chunked = test::exchange(port_, head("Transfer-Encoding: chunked\r\nConnection: close\r\n") + "7\r\n{\"a\":1}\r\n0\r\n\r\n");
    EXPECT_EQ(chunked.status, 200);
    EXPECT_EQ(chunked.body, R"({"echo":{"a":1}})");
}

TEST_F(BridgeTest, asset_serves_only_canonical_files_under_the_data_and_home_directories) {
    // The two links point in opposite directions, one from data to a file outside and one from
    // outside to a file in data, so that the location of the link and that of its target give
    // different answers.
    fs::create_symlink(root_ / "outside" / "secret.txt", root_ / "data" / "link-out.txt");
    fs::create_symlink(root_ / "data" / "media-cache" / "1" / "photo.png", root_ / "outside" / "link-in.png");
    struct Case {
        std::string path;
        int status;
        std::string body;
    };
    // What counts is the path after links and dot-dot parts are resolved:
    // data/../outside/secret.txt begins with the data directory yet ends outside it. A missing
    // file gets the same 403 as a forbidden one, so the status does not reveal which it was.
    std::vector<Case> cases = {
        {(root_ / "data" / "media-cache" / "1" / "photo.png").string(), 200, "PNGDATA"},
        {(root_ / "home" / "note.txt").string(), 200, "home file"},
        {(root_ / "outside" / "secret.txt").string(), 403, ""},
        {(root_ / "data" / ".." / "outside" / "secret.txt").string(), 403, ""},
        {(root_ / "data" / "link-out.txt").string(), 403, ""},       // symlink resolved first
        {(root_ / "outside" / "link-in.png").string(), 200, "PNGDATA"},  // its target is inside
        {(root_ / "data" / "media-cache" / "1").string(), 403, ""},   // not a file
        {(root_ / "data" / "media-cache" / "missing.png").string(), 403, ""},
        {"data/media-cache/1/photo.png", 403, ""},                     // relative
        {"/etc/hostname", 403, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        std::string encoded;
        // Only spaces are encoded, because a raw space would end the target in the request line;
        // the rest of the path goes out as it is.
        for (char ch : c.path) encoded += ch == ' ' ? std::string("%20") : std::string(1, ch);
        auto response = request(port_, "GET", "/asset?path=" + encoded, page_headers());
        EXPECT_EQ(response.status, c.status);
        if (c.status == 200) {
            EXPECT_EQ(response.body, c.body);
        }
    }
    auto png = request(port_, "GET", "/asset?path=" + (root_ / "data" / "media-cache" / "1" / "photo.png").string(), page_headers());
    EXPECT_EQ(png.header("content-type"), "image/png");
    // Here the slashes are sent as %2F, and the path has to be decoded before it is resolved for
    // home/note.txt to be found.
    auto percent = request(port_, "GET", "/asset?path=" + root_.string() + "%2Fhome%2Fnote.txt", page_headers());
    EXPECT_EQ(percent.body, "home file");
}

TEST_F(BridgeTest, desktop_marker_and_page_depend_on_the_session) {
    auto with = request(port_, "GET", "/qp-bridge.js", page_headers());
    EXPECT_EQ(with.status, 200);
    EXPECT_EQ(with.body, "window.__QUILLPOSTER_DESKTOP__ = true;\n");
    // Without a session the script still answers 200, only with nothing in it, so the page can
    // load it in either case and finds no desktop marker.
    auto without = request(port_, "GET", "/qp-bridge.js", page_headers(false));
    EXPECT_EQ(without.status, 200);
    EXPECT_EQ(without.body, "");
    auto page = request(port_, "GET", "/", page_headers(false));
    EXPECT_EQ(page.status, 200);
    EXPECT_NE(page.body.find("/qp-bridge.js"), std::string::npos);
    auto policy = page.header("content-security-policy").value_or("");
    EXPECT_NE(policy.find("default-src 'self'"), std::string::npos);
    EXPECT_NE(policy.find("style-src 'self' 'unsafe-inline'"), std::string::npos);
    // The search must find nothing: a script-src entry of its own would take the place of
    // default-src for scripts.
    EXPECT_EQ(policy.find("script-src"), std::string::npos) << "scripts fall under default-src 'self'";
    EXPECT_EQ(request(port_, "GET", "/no-such-asset.js", page_headers(false)).status, 404);
}

// The page is stored as Brotli and sent as stored to a client that accepts it; the decoder is opened for
// the first client that does not, so a process whose clients all take Brotli never maps it.
TEST_F(BridgeTest, the_brotli_decoder_is_opened_for_the_first_client_that_needs_the_page_decoded) {
    // A mapped library belongs to the whole process, and another test that fetched the page
    // undecoded-for would spoil the first check, hence a process of its own. Each returned text
    // names the step that failed, and an empty one means that all held.
    qp::test::in_fresh_process([&]() -> std::string {
        if (qp::test::maps_library("libbrotlidec.so")) return "the decoder is mapped before any page was asked for";
        auto headers = page_headers(false);
        // The client taking Brotli has to come first: once the plain request further down has
        // opened the decoder, this check could no longer tell who caused it.
        headers.emplace_back("Accept-Encoding", "gzip, br");
        const auto stored = request(port_, "GET", "/", headers);
        if (stored.status != 200) return "the stored page answered " + std::to_string(stored.status);
        if (stored.header("content-encoding").value_or("") != "br") return "the page was not sent as stored";
        if (qp::test::maps_library("libbrotlidec.so")) return "a client taking Brotli had the decoder opened";
        // No Accept-Encoding is sent, so the stored Brotli bytes cannot go out as they are and
        // must be decoded.
        const auto decoded = request(port_, "GET", "/", page_headers(false));
        if (decoded.status != 200) return "the decoded page answered " + std::to_string(decoded.status);
        if (decoded.body.find("/qp-bridge.js") == std::string::npos) return "the decoded page is not the page";
        if (!qp::test::maps_library("libbrotlidec.so")) return "the page was decoded without opening the decoder";
        return "";
    });
}

TEST_F(BridgeTest, a_page_with_a_replaced_session_cookie_is_told_its_session_ended) {
    struct Case {
        std::string name;
        std::string cookie;
        std::string script;
    };
    // A qp_session cookie with any value but the current one reports an ended session, also when
    // it stands after another cookie. The name has to match in full: qp_sessions is a different
    // cookie and leaves the script empty, as with no session at all.
    const std::vector<Case> cases = {
        {"another run's session", "qp_session=" + std::string(64, 'a'), "window.__QUILLPOSTER_SESSION_ENDED__ = true;\n"},
        {"beside other cookies", "theme=dark; qp_session=0", "window.__QUILLPOSTER_SESSION_ENDED__ = true;\n"},
        {"only other cookies", "theme=dark; qp_sessions=1", ""},
        {"this run's session", cookie_, "window.__QUILLPOSTER_DESKTOP__ = true;\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts without the fixture's cookie so that the request carries a single Cookie header,
        // the one under test.
        auto headers = page_headers(false);
        headers.emplace_back("Cookie", c.cookie);
        auto script = request(port_, "GET", "/qp-bridge.js", headers);
        EXPECT_EQ(script.status, 200);
        EXPECT_EQ(script.body, c.script);
    }
}

// A minimal WebSocket client: the handshake, then unmasked text frames from the server.
std::string read_frame(int fd) {
    unsigned char head[2];
    if (::recv(fd, head, 2, MSG_WAITALL) != 2) return "";
    // The low seven bits hold the length itself up to 125; the value 126 says that the next two
    // bytes hold it, high byte first. A payload of 300 bytes arrives as 126, 1, 44, and 1 * 256 +
    // 44 gives 300.
    std::size_t length = head[1] & 0x7F;
    if (length == 126) {
        unsigned char extended[2];
        ::recv(fd, extended, 2, MSG_WAITALL);
        length = (extended[0] << 8) | extended[1];
    }
    std::string payload(length, '\0');
    ::recv(fd, payload.data(), length, MSG_WAITALL);
    return payload;
}

TEST_F(BridgeTest, events_reach_every_subscribed_socket_in_order) {
    std::vector<int> sockets;
    for (int i = 0; i < 2; ++i) {
        int fd = test::connect_loopback(port_);
        std::string handshake = "GET /events HTTP/1.1\r\nHost: " + host_of(port_) + "\r\nOrigin: " + origin_of(port_) +
                                "\r\nCookie: " + cookie_ +
                                "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: "
                                "dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
        test::send_all(fd, handshake);
        std::string head;
        // The answer is read one byte at a time up to the blank line, so that no byte of a
        // following frame is swallowed with the headers.
        char c;
        while (head.find("\r\n\r\n") == std::string::npos && ::recv(fd, &c, 1, 0) == 1) head += c;
        ASSERT_NE(head.find(" 101 "), std::string::npos) << head;
        sockets.push_back(fd);
    }
    // Each socket is registered before its handshake is answered, so nothing emitted after the 101 is lost.
    bridge_->emit("campaign-progress", Json{{"campaignId", 7}});
    bridge_->emit("telegram-chat-update", Json{{"chatId", "-100"}});
    // Both events were emitted before the first read, so each socket must have its own copy of
    // both waiting, in the order of the emit calls.
    for (int fd : sockets) {
        EXPECT_EQ(read_frame(fd), R"({"event":"campaign-progress","payload":{"campaignId":7}})");
        EXPECT_EQ(read_frame(fd), R"({"event":"telegram-chat-update","payload":{"chatId":"-100"}})");
        ::close(fd);
    }
}

// No handler is installed here. A command sent with a valid session must then get 503, which sets
// it apart from the 404 of a name the handler does not know.
TEST(BridgeStartup, commands_wait_for_the_application_state) {
    auto bridge = Bridge::start({});
    ASSERT_TRUE(bridge);
    auto port = (*bridge)->port();
    auto cookie = test::session_cookie((*bridge)->launch_url());
    auto response = request(port, "POST", "/ipc/bootstrap_app", {{"Host", host_of(port)}, {"Cookie", cookie}}, "{}");
    EXPECT_EQ(response.status, 503);
}

TEST(BridgeStartup, stop_delivers_an_answer_given_just_before_it) {
    auto bridge = Bridge::start({});
    ASSERT_TRUE(bridge);
    // Carries the reply function out of the handler, which returns without answering, so the test
    // decides when the answer is given. A promise can be set once, so only one command may be
    // sent.
    std::promise<std::function<void(IpcReply)>> pending;
    (*bridge)->serve_commands([&pending](std::string, std::string, std::function<void(IpcReply)> reply) {
        pending.set_value(std::move(reply));
    });
    auto port = (*bridge)->port();
    auto cookie = test::session_cookie((*bridge)->launch_url());
    // The request blocks until its answer arrives, so it needs a thread of its own while this one
    // gives the reply and stops the bridge.
    auto answer = std::async(std::launch::async, [&] {
        return request(port, "POST", "/ipc/exit_application", {{"Host", host_of(port)}, {"Cookie", cookie}}, "{}");
    });
    // Waits until the command has reached the handler; stopping earlier would test a request that
    // was never taken up.
    auto reply = pending.get_future().get();
    reply({200, "application/json", "null"});
    (*bridge)->stop();
    auto response = answer.get();
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.body, "null");
}

// The serial command strand on the bridge's threads: jobs handed over from many threads run one at a
// time, each thread's in its order, all on one thread; a job handed over by a running job runs after it,
// not inside it; and after stop() nothing more runs.
TEST_F(BridgeTest, serial_jobs_run_one_at_a_time_in_order_on_one_thread) {
    // The test drives this executor directly, without HTTP, and only at the end puts a command
    // through it.
    auto serial = bridge_->serial_executor();
    constexpr int kThreads = 4, kJobs = 200;
    std::mutex mutex;
    // One list for each posting thread, because order is promised only within a thread; jobs of
    // different threads may interleave freely.
    std::vector<std::vector<int>> seen(kThreads);
    std::set<std::thread::id> threads;
    std::atomic<int> running = 0, overlaps = 0, nested = 0, finished = 0;
    auto job = [&](int thread, int number) {
        // The thread and number are copied because these parameters are gone when the job runs.
        // The counters and lists are taken by reference and outlive the jobs, as the test waits
        // for all of them.
        return [&, thread, number] {
            // fetch_add returns the value before the addition, so anything but 0 means that
            // another job was between this line and its fetch_sub at that moment.
            if (running.fetch_add(1) != 0) ++overlaps;
            {
                std::lock_guard lock(mutex);
                seen[thread].push_back(number);
                threads.insert(std::this_thread::get_id());
            }
            // Held by a shared pointer because the inner job reads it after this job's own
            // variables are gone.
            auto parent_done = std::make_shared<bool>(false);
            if (number % 50 == 0) {
                // Handed over while this job still runs: it must find this job ended.
                serial([&, parent_done] {
                    // Run inside its parent, the inner job would see the flag still false and be
                    // counted as nested.
                    if (!*parent_done) ++nested;
                    ++finished;
                });
            }
            *parent_done = true;
            // The job leaves the running count before it reports itself finished, so once the
            // total is reached no job is still counted as running.
            running.fetch_sub(1);
            ++finished;
        };
    };
    std::vector<std::thread> posters;
    for (int t = 0; t < kThreads; ++t) {
        posters.emplace_back([&, t] {
            for (int n = 0; n < kJobs; ++n) serial(job(t, n));
        });
    }
    for (auto& poster : posters) poster.join();
    // 4 * 200 = 800 posted jobs, plus those handed over by numbers 0, 50, 100 and 150 of each
    // thread, 4 * 4 = 16, make 816.
    const int expected = kThreads * kJobs + kThreads * (kJobs / 50);
    // Polls for up to 5000 rounds of a millisecond instead of waiting without end, so a lost job
    // shows as a wrong count and not as a hang.
    for (int wait = 0; wait < 5000 && finished.load() < expected; ++wait) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(finished.load(), expected);
    EXPECT_EQ(overlaps.load(), 0);
    EXPECT_EQ(nested.load(), 0);
    EXPECT_EQ(threads.size(), 1u);
    // The one thread must also not be the test's own, which would mean that jobs ran in the
    // caller.
    EXPECT_EQ(threads.count(std::this_thread::get_id()), 0u);
    for (const auto& numbers : seen) EXPECT_TRUE(std::is_sorted(numbers.begin(), numbers.end()));

    // A command answered from the strand goes out on its connection like any other answer.
    bridge_->serve_commands([serial](std::string, std::string body, std::function<void(IpcReply)> reply) {
        // The body and reply are copied into the job, because the handler's parameters are gone
        // once it has returned.
        serial([reply, body] { reply({200, "application/json", body}); });
    });
    auto response = request(port_, "POST", "/ipc/get_update_status", page_headers(), R"({"a":1})");
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.body, R"({"a":1})");

    bridge_->stop();
    // The bridge's threads have ended: a job handed over now can never run, and handing it over is harmless.
    std::atomic<bool> ran = false;
    serial([&] { ran = true; });
    EXPECT_FALSE(ran.load());
}

}  // namespace
}  // namespace qp::platform
