// Redirects: returned for the caller to check unless it asks for them to be followed, and then only to https.
#include <gmock/gmock.h>

#include "unit/http/client_fixture.hpp"

namespace qp::http::test {
namespace {

using ::testing::Optional;

TEST_F(ClientTest, redirect_is_returned_with_its_location_by_default) {
    for (int status : {301, 302, 303, 307, 308}) {
        SCOPED_TRACE(status);
        server.on("GET", "/old", Reply::redirect(status, server.url("/new")));
        server.on("GET", "/new", Reply::text(200, "moved here"));
        const auto before = server.requests().size();
        const auto response = send(request_to(server.url("/old")));
        ASSERT_TRUE(response) << response.error().detail;
        EXPECT_EQ(response->status, status);
        EXPECT_THAT(response->header("Location"), Optional(server.url("/new")));
        ASSERT_EQ(server.requests().size(), before + 1);
        EXPECT_EQ(server.requests().back().target, "/old");
    }
}

TEST_F(ClientTest, followed_redirect_to_plain_http_is_refused) {
    struct Case {
        const char* name;
        std::string location;
    };
    const Case cases[] = {
        {"absolute http address", server.url("/new")},
        {"relative address on an http origin", "/new"},
        {"upper-case scheme", "HTTP://127.0.0.1:" + std::to_string(server.port()) + "/new"},
        {"another scheme", "ftp://127.0.0.1/new"},
    };
    server.on("GET", "/new", Reply::text(200, "must not be reached"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.on("GET", "/old", Reply::redirect(302, c.location));
        auto request = request_to(server.url("/old"));
        request.follow_redirects = true;
        const auto response = send(request);
        ASSERT_FALSE(response);
        EXPECT_EQ(response.error().kind, ErrorKind::redirect_refused);
    }
    for (const auto& received : server.requests()) EXPECT_EQ(received.path(), "/old");
}

TEST_F(ClientTest, followed_redirect_to_https_is_taken) {
    // The hop goes to the same plain server over TLS, so its handshake fails: proof that the hop was made
    // and made over https, without a certificate in the test.
    const std::string target = "https://127.0.0.1:" + std::to_string(server.port()) + "/new";
    server.on("GET", "/old", Reply::redirect(302, target));
    auto request = request_to(server.url("/old"));
    request.follow_redirects = true;
    const auto response = send(request);
    ASSERT_FALSE(response);
    EXPECT_EQ(response.error().kind, ErrorKind::tls);
}

}  // namespace
}  // namespace qp::http::test
