// The rules that keep a request from running away: time-outs, cancellation, the size cap, what may be
// asked at all, and many requests at once.
#include <gmock/gmock.h>

#include <future>
#include <thread>

#include "unit/http/client_fixture.hpp"

namespace qp::http::test {
namespace {

using namespace std::chrono_literals;

TEST_F(ClientTest, request_to_a_silent_server_times_out) {
    server.on("GET", "/slow", Reply::held());
    auto request = request_to(server.url("/slow"));
    request.timeout = 200ms;
    const auto response = send(request);
    ASSERT_FALSE(response);
    EXPECT_EQ(response.error().kind, ErrorKind::timeout);
}

TEST_F(ClientTest, cancel_from_another_thread_ends_a_running_request) {
    server.on("GET", "/slow", Reply::held());
    auto request = request_to(server.url("/slow"));
    auto pending = std::async(std::launch::async, [&] { return send(request); });
    ASSERT_TRUE(server.wait_for_requests(1));
    request.cancel.cancel();
    const auto response = pending.get();
    ASSERT_FALSE(response);
    EXPECT_EQ(response.error().kind, ErrorKind::cancelled);
}

TEST_F(ClientTest, cancel_during_a_streamed_answer_ends_it) {
    auto reply = Reply::chunked({"first", "never"});
    reply.hold_after_first_chunk = true;
    server.on("GET", "/stream", reply);
    auto request = request_to(server.url("/stream"));
    request.on_body_chunk = [&](std::string_view) {
        request.cancel.cancel();
        return ok();
    };
    const auto response = send(request);
    ASSERT_FALSE(response);
    EXPECT_EQ(response.error().kind, ErrorKind::cancelled);
}

TEST_F(ClientTest, request_cancelled_before_it_starts_sends_nothing) {
    auto request = request_to(server.url("/"));
    request.cancel.cancel();
    const auto response = send(request);
    ASSERT_FALSE(response);
    EXPECT_EQ(response.error().kind, ErrorKind::cancelled);
    EXPECT_TRUE(server.requests().empty());
}

TEST(CancelToken, copies_share_the_flag_and_wake_ups_run_while_registered) {
    CancelToken token;
    const CancelToken copy = token;
    int woken = 0;
    {
        auto registration = copy.on_cancel([&] { ++woken; });
        EXPECT_FALSE(token.cancelled());
        token.cancel();
        EXPECT_TRUE(copy.cancelled());
        EXPECT_EQ(woken, 1);
    }
    token.cancel();
    EXPECT_EQ(woken, 1);
    // Registering on a cancelled token wakes at once, so a transfer that starts late still stops.
    auto late = token.on_cancel([&] { ++woken; });
    EXPECT_EQ(woken, 2);
    EXPECT_FALSE(CancelToken().cancelled());
}

TEST_F(ClientTest, answers_past_the_size_cap_are_refused) {
    struct Case {
        const char* name;
        Reply reply;
        std::size_t cap;
        bool streamed;
        bool fits;
    };
    const Case cases[] = {
        {"announced length over the cap", Reply::text(200, std::string(100, 'x')), 99, false, false},
        {"announced length exactly the cap", Reply::text(200, std::string(100, 'x')), 100, false, true},
        {"chunked past the cap", Reply::chunked({std::string(60, 'x'), std::string(60, 'y')}), 100, false, false},
        {"chunked exactly the cap", Reply::chunked({std::string(60, 'x'), std::string(40, 'y')}), 100, false, true},
        {"streamed past the cap", Reply::chunked({std::string(60, 'x'), std::string(60, 'y')}), 100, true, false},
        {"error page past the cap", Reply::text(500, std::string(100, 'x')), 10, false, false},
        {"zero cap, empty answer", Reply::text(200, ""), 0, false, true},
        {"zero cap, any answer", Reply::chunked({"x"}), 0, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.on("GET", "/big", c.reply);
        auto request = request_to(server.url("/big"));
        request.max_response_bytes = c.cap;
        std::size_t streamed = 0;
        if (c.streamed) {
            request.on_body_chunk = [&](std::string_view chunk) {
                streamed += chunk.size();
                return ok();
            };
        }
        const auto response = send(request);
        if (c.fits) {
            ASSERT_TRUE(response) << response.error().detail;
            EXPECT_EQ(response->body.size(), c.cap);
        } else {
            ASSERT_FALSE(response);
            EXPECT_EQ(response.error().kind, ErrorKind::too_large);
        }
        EXPECT_LE(streamed, c.cap);
    }
}

TEST(ClientFailures, connection_refused_is_a_connect_failure) {
    auto client = make_client();
    const auto response = client->send(request_to("http://127.0.0.1:" + std::to_string(closed_port()) + "/"));
    ASSERT_FALSE(response);
    EXPECT_EQ(response.error().kind, ErrorKind::connect);
}

TEST_F(ClientTest, tls_handshake_with_a_plain_server_is_a_tls_failure) {
    server.on("GET", "/", Reply::text(200, "plain text"));
    const auto response = send(request_to("https://127.0.0.1:" + std::to_string(server.port()) + "/"));
    ASSERT_FALSE(response);
    EXPECT_EQ(response.error().kind, ErrorKind::tls);
}

TEST_F(ClientTest, requests_that_break_the_rules_are_refused_before_anything_is_sent) {
    const std::string url = server.url("/");
    const std::string port = std::to_string(server.port());
    struct Case {
        const char* name;
        std::function<void(Request&)> change;
    };
    const Case cases[] = {
        {"ftp scheme", [&](Request& r) { r.url = "ftp://127.0.0.1:" + port + "/"; }},
        {"file scheme", [](Request& r) { r.url = "file:///etc/hostname"; }},
        {"gopher scheme", [&](Request& r) { r.url = "gopher://127.0.0.1:" + port + "/"; }},
        {"no scheme, which libcurl would guess", [&](Request& r) { r.url = "127.0.0.1:" + port + "/"; }},
        {"empty URL", [](Request& r) { r.url.clear(); }},
        {"line break in the URL", [&](Request& r) { r.url = url + "\r\nX-Injected: 1"; }},
        {"method with a blank", [](Request& r) { r.method = "GE T"; }},
        {"empty method", [](Request& r) { r.method.clear(); }},
        {"header value with a line break", [](Request& r) { r.headers = {{"X-A", "1\r\nX-Injected: 1"}}; }},
        {"header name with a colon", [](Request& r) { r.headers = {{"X-A: 1", "2"}}; }},
        {"empty header name", [](Request& r) { r.headers = {{"", "2"}}; }},
        {"no time-out", [](Request& r) { r.timeout = 0ms; }},
        {"no connect time-out", [](Request& r) { r.connect_timeout = -1ms; }},
        {"HEAD with a body", [](Request& r) {
             r.method = "HEAD";
             r.body = "x";
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto request = request_to(url);
        c.change(request);
        const auto response = send(request);
        ASSERT_FALSE(response);
        EXPECT_EQ(response.error().kind, ErrorKind::other);
    }
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(ClientTest, concurrent_requests_proceed_while_one_is_held) {
    server.on("GET", "/held", Reply::held());
    server.on("GET", "/quick", [](const fake_http::ReceivedRequest& request) {
        return Reply::text(200, request.target);
    });
    auto held = std::async(std::launch::async, [&] { return send(request_to(server.url("/held"))); });
    ASSERT_TRUE(server.wait_for_requests(1));

    constexpr int kThreads = 8;
    std::vector<std::future<std::expected<Response, Error>>> quick;
    for (int i = 0; i < kThreads; ++i) {
        quick.push_back(std::async(std::launch::async, [&, i] {
            return send(request_to(server.url("/quick?n=" + std::to_string(i))));
        }));
    }
    for (int i = 0; i < kThreads; ++i) {
        const auto response = quick[i].get();
        ASSERT_TRUE(response) << response.error().detail;
        EXPECT_EQ(response->body, "/quick?n=" + std::to_string(i));
    }

    server.release_held();
    const auto released = held.get();
    ASSERT_TRUE(released) << released.error().detail;
    EXPECT_EQ(released->status, 200);
}

TEST(ClientCreation, missing_certificate_bundle_is_refused_at_start) {
    auto client = CurlClient::create({.ca_bundle = std::filesystem::path("/nonexistent/qp-ca.pem")});
    ASSERT_FALSE(client);
    EXPECT_THAT(client.error(), ::testing::HasSubstr("/nonexistent/qp-ca.pem"));
}

}  // namespace
}  // namespace qp::http::test
