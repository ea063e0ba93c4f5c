// What goes over the wire and what comes back: methods, headers, bodies, streamed answers.
#include <gmock/gmock.h>

#include "unit/http/client_fixture.hpp"

namespace qp::http::test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Optional;

// Sends requests through the blocking client to a scripted loopback server and compares both ends:
// what the server recorded and what send() returned. A test scripts a route first, because a
// request without one gets a 404. An HTTP error status still counts as an answer, while a dropped
// connection or a receiver's refusal comes back as an error. The body ends up in one of two
// places, collected in the response or passed on chunk by chunk to on_body_chunk, and the
// streaming tests hold the server back to show when the chunks arrive.
TEST_F(ClientTest, method_target_and_body_arrive_as_sent) {
    struct Case {
        const char* method;
        std::string body;
    };
    const Case cases[] = {
        {"GET", ""},
        {"POST", R"({"text":"hello"})"},
        {"POST", ""},
        {"PUT", "replacement"},
        {"PATCH", "change"},
        {"DELETE", ""},
        {"DELETE", "with a body"},
        {"HEAD", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " with body '" + c.body + "'");
        // POST and DELETE come up twice, so their route is simply scripted again with the same
        // reply.
        server.on(c.method, "/resource", Reply::text(200, "answer"));
        auto request = request_to(server.url("/resource?x=1&y=%20"), c.method);
        request.body = c.body;
        const auto response = send(request);
        ASSERT_TRUE(response) << response.error().detail;
        EXPECT_EQ(response->status, 200);
        // The script is the same for HEAD, but an answer to HEAD carries no body, so the client
        // must finish without waiting for one.
        EXPECT_EQ(response->body, std::string(c.method) == "HEAD" ? "" : "answer");

        // The newest record belongs to this round, because the requests are sent one after
        // another.
        const auto received = server.requests().back();
        EXPECT_EQ(received.method, c.method);
        EXPECT_EQ(received.target, "/resource?x=1&y=%20");
        EXPECT_EQ(received.body, c.body);
    }
    // One record for each case also shows that no request was sent twice.
    EXPECT_EQ(server.requests().size(), std::size(cases));
}

TEST_F(ClientTest, request_headers_arrive_and_no_expect_stall_is_asked_for) {
    server.on("POST", "/upload", Reply::text(204, ""));
    auto request = request_to(server.url("/upload"), "POST");
    // Given a header with nothing after the colon, libcurl removes it instead of sending it, so
    // the empty one needs libcurl's separate form for empty headers to arrive.
    request.headers = {{"Content-Type", "application/json"}, {"X-Trace", "abc 123"}, {"X-Empty", ""}};
    // Well past the size at which libcurl would otherwise ask for "100 Continue" first.
    request.body = std::string(2 * 1024 * 1024, 'q');
    const auto response = send(request);
    ASSERT_TRUE(response) << response.error().detail;
    EXPECT_EQ(response->status, 204);

    const auto received = server.requests().at(0);
    EXPECT_THAT(received.header("content-type"), Optional(std::string("application/json")));
    EXPECT_THAT(received.header("X-Trace"), Optional(std::string("abc 123")));
    EXPECT_THAT(received.header("X-Empty"), Optional(std::string("")));
    // With an Expect header, libcurl would hold the body back until the server answers or a wait
    // runs out.
    EXPECT_EQ(received.header("Expect"), std::nullopt);
    EXPECT_EQ(received.body, request.body);
}

TEST_F(ClientTest, user_agent_comes_from_the_client_options) {
    server.on("GET", "/", Reply::text(200, ""));
    ASSERT_TRUE(send(request_to(server.url("/"))));
    EXPECT_THAT(server.requests().at(0).header("User-Agent"), Optional("QuillPoster/" + std::string(QP_VERSION)));

    auto custom = make_client({.user_agent = "QuillPoster-test/1"});
    ASSERT_TRUE(custom->send(request_to(server.url("/"))));
    // Both clients talk to the same server, so the custom client's request is the second record.
    EXPECT_THAT(server.requests().at(1).header("User-Agent"), Optional(std::string("QuillPoster-test/1")));
}

TEST_F(ClientTest, status_headers_and_body_of_the_answer_come_back) {
    auto reply = Reply::json(201, R"({"id":7})");
    reply.headers.push_back({"Set-Cookie", "a=1"});
    reply.headers.push_back({"Set-Cookie", "b=2"});
    // Spaces around a header value are not part of it, so the client has to trim them on both
    // sides.
    reply.headers.push_back({"X-Spaced", "  padded value  "});
    server.on("POST", "/items", reply);
    const auto response = send(request_to(server.url("/items"), "POST"));
    ASSERT_TRUE(response) << response.error().detail;
    EXPECT_EQ(response->status, 201);
    EXPECT_EQ(response->body, R"({"id":7})");
    EXPECT_THAT(response->header("content-type"), Optional(std::string("application/json")));
    // The body {"id":7} is 8 bytes long. The lookups here use another case than the server may
    // have sent, since header names ignore case.
    EXPECT_THAT(response->header("CONTENT-LENGTH"), Optional(std::string("8")));
    EXPECT_THAT(response->header("x-spaced"), Optional(std::string("padded value")));
    EXPECT_EQ(response->header("X-Absent"), std::nullopt);
    std::vector<std::string> cookies;
    // Walks the list because header() gives a single value. Repeated headers must stay separate
    // and in the order they were sent, not be joined or overwritten.
    for (const auto& header : response->headers) {
        if (header.name == "Set-Cookie") cookies.push_back(header.value);
    }
    EXPECT_THAT(cookies, ElementsAre("a=1", "b=2"));
}

TEST_F(ClientTest, headers_of_an_interim_answer_are_not_mixed_into_the_final_ones) {
    auto reply = Reply::text(200, "final");
    // These go out in an interim answer ahead of the real one. libcurl reports the headers of
    // both, so the client has to drop what it gathered when the final answer begins.
    reply.early_hints = {{"Link", "</style.css>; rel=preload"}, {"X-Interim", "1"}};
    server.on("GET", "/hinted", reply);
    const auto response = send(request_to(server.url("/hinted")));
    ASSERT_TRUE(response) << response.error().detail;
    EXPECT_EQ(response->status, 200);
    EXPECT_EQ(response->body, "final");
    EXPECT_EQ(response->header("Link"), std::nullopt);
    EXPECT_EQ(response->header("X-Interim"), std::nullopt);
    // The final answer's own headers must survive the dropping of the interim ones.
    EXPECT_THAT(response->header("Content-Type"), Optional(std::string("text/plain; charset=utf-8")));
}

TEST_F(ClientTest, error_statuses_are_answers_not_failures) {
    for (int status : {400, 401, 404, 429, 500, 503}) {
        // Scripting the same route again replaces its reply, so each round sees its own status.
        server.on("GET", "/fails", Reply::json(status, R"({"error":"no"})"));
        const auto response = send(request_to(server.url("/fails")));
        ASSERT_TRUE(response) << status << ": " << response.error().detail;
        EXPECT_EQ(response->status, status);
        EXPECT_EQ(response->body, R"({"error":"no"})");
    }
}

TEST_F(ClientTest, chunked_answer_without_a_receiver_is_collected_whole) {
    server.on("GET", "/stream", Reply::chunked({"one ", "two ", "three"}));
    const auto response = send(request_to(server.url("/stream")));
    ASSERT_TRUE(response) << response.error().detail;
    // The pieces are joined without the chunk framing, and the spaces inside them are kept.
    EXPECT_EQ(response->body, "one two three");
}

TEST_F(ClientTest, streamed_chunks_reach_the_receiver_as_they_arrive) {
    // The server sends the rest only after the receiver has seen the first chunk, so a client that held
    // the body back until the end would never finish.
    auto reply = Reply::chunked({"data: a\n\n", "data: b\n\n", "data: c\n\n"});
    reply.hold_after_first_chunk = true;
    server.on("POST", "/complete", reply);
    std::string streamed;
    auto request = request_to(server.url("/complete"), "POST");
    request.on_body_chunk = [&](std::string_view chunk) {
        // The text is still empty only on the first call, so the server is released once, by the
        // chunk that proves streaming works.
        if (streamed.empty()) server.release_held();
        streamed.append(chunk);
        return ok();
    };
    const auto response = send(request);
    ASSERT_TRUE(response) << response.error().detail;
    EXPECT_EQ(response->status, 200);
    // Compares the joined text and not the single calls, since chunks may be split or merged on
    // their way.
    EXPECT_EQ(streamed, "data: a\n\ndata: b\n\ndata: c\n\n");
    // What the receiver took is not collected a second time.
    EXPECT_THAT(response->body, IsEmpty());
}

// The status decides where the body goes: a receiver written for a stream should not be fed the
// JSON of an error, and the caller needs that text whole.
TEST_F(ClientTest, error_answer_is_collected_whole_even_with_a_receiver) {
    server.on("POST", "/complete", Reply::json(401, R"({"error":"bad key"})"));
    bool called = false;
    auto request = request_to(server.url("/complete"), "POST");
    request.on_body_chunk = [&](std::string_view) {
        called = true;
        return ok();
    };
    const auto response = send(request);
    ASSERT_TRUE(response) << response.error().detail;
    EXPECT_EQ(response->status, 401);
    EXPECT_EQ(response->body, R"({"error":"bad key"})");
    EXPECT_FALSE(called);
}

TEST_F(ClientTest, receiver_error_ends_the_transfer_with_its_text) {
    auto reply = Reply::chunked({"first", "second"});
    // Never released: the transfer can only end because the receiver refused.
    reply.hold_after_first_chunk = true;
    server.on("GET", "/stream", reply);
    std::vector<std::string> seen;
    auto request = request_to(server.url("/stream"));
    request.on_body_chunk = [&](std::string_view chunk) -> Status {
        seen.emplace_back(chunk);
        return fail("unexpected event in the stream");
    };
    const auto response = send(request);
    ASSERT_FALSE(response);
    // The refusal has a kind of its own, and its text comes through unchanged, so a caller can
    // tell it from a network failure.
    EXPECT_EQ(response.error().kind, ErrorKind::chunk_refused);
    EXPECT_EQ(response.error().detail, "unexpected event in the stream");
    // The refusal must end the transfer at once, with no further call to the receiver.
    EXPECT_THAT(seen, ElementsAre("first"));
}

TEST_F(ClientTest, unscripted_requests_get_a_404_and_are_still_recorded) {
    const auto response = send(request_to(server.url("/nowhere?q=1")));
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, 404);
    ASSERT_EQ(server.requests().size(), 1u);
    // The record keeps the full target, while path() gives it without the query.
    EXPECT_EQ(server.requests()[0].path(), "/nowhere");

    // Replaces the 404 for requests that match no route. The target echoed back still has its
    // query.
    server.otherwise([](const fake_http::ReceivedRequest& request) { return Reply::text(418, request.target); });
    const auto fallback = send(request_to(server.url("/else?x")));
    ASSERT_TRUE(fallback);
    EXPECT_EQ(fallback->status, 418);
    EXPECT_EQ(fallback->body, "/else?x");
}

TEST_F(ClientTest, script_sees_the_request_and_routes_ignore_the_query) {
    // The route is matched on "/echo" alone, though the script still gets the query as part of the
    // target.
    server.on("POST", "/echo", [](const fake_http::ReceivedRequest& request) {
        return Reply::text(200, request.method + " " + request.target + " " + request.body);
    });
    auto request = request_to(server.url("/echo?a=b"), "POST");
    request.body = "payload";
    const auto response = send(request);
    ASSERT_TRUE(response);
    EXPECT_EQ(response->body, "POST /echo?a=b payload");
}

TEST_F(ClientTest, connection_closed_without_an_answer_is_a_failure) {
    auto reply = Reply::text(200, "never sent");
    // The server takes the request and then closes the connection without sending the 200 scripted
    // above.
    reply.drop = true;
    server.on("GET", "/drop", reply);
    const auto response = send(request_to(server.url("/drop")));
    ASSERT_FALSE(response);
    // The connection itself was made, so the kind is not connect as it is for a closed port.
    EXPECT_EQ(response.error().kind, ErrorKind::other);
}

}  // namespace
}  // namespace qp::http::test
