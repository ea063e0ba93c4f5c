// HTTPS against the loopback server's TLS mode: the client trusts exactly the bundle it is given, and an
// address parsed once is the address fetched.
#include <gmock/gmock.h>
#include <stdlib.h>

#include "fakes/http/test_ca.hpp"
#include "unit/http/client_fixture.hpp"

namespace qp::http::test {
namespace {

using fake_http::TestCertificateAuthority;

TEST(Tls, only_a_server_of_the_trusted_authority_is_accepted) {
    const auto& trusted = TestCertificateAuthority::shared();
    const auto stranger = TestCertificateAuthority::make();
    FakeHttpServer good(trusted);
    FakeHttpServer impostor(*stranger);
    good.on("GET", "/", Reply::text(200, "hello"));
    impostor.on("GET", "/", Reply::text(200, "hello"));

    struct Case {
        const char* name;
        std::optional<std::filesystem::path> bundle;
        const FakeHttpServer* server;
        bool host_by_name;
        bool accepted;
    };
    const Case cases[] = {
        {"trusted authority, by address", trusted.bundle(), &good, false, true},
        {"trusted authority, by name", trusted.bundle(), &good, true, true},
        {"system roots only", std::nullopt, &good, false, false},
        {"certificate of another authority", trusted.bundle(), &impostor, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto client = make_client({.ca_bundle = c.bundle});
        const auto url = c.host_by_name ? "https://localhost:" + std::to_string(c.server->port()) + "/"
                                        : c.server->url("/");
        EXPECT_THAT(url, ::testing::StartsWith("https://"));
        const auto response = client->send(request_to(url));
        if (c.accepted) {
            ASSERT_TRUE(response) << response.error().detail;
            EXPECT_EQ(response->body, "hello");
        } else {
            ASSERT_FALSE(response);
            EXPECT_EQ(response.error().kind, ErrorKind::tls) << response.error().detail;
        }
    }
    // A refused handshake never gets as far as a request.
    EXPECT_TRUE(impostor.requests().empty());
}

TEST(Url, parts_are_what_libcurl_reads) {
    struct Case {
        const char* text;
        bool parses;
        const char* scheme;
        const char* host;
        bool credentials;
        bool query;
        bool fragment;
    };
    const Case cases[] = {
        {"https://api.example.com/v1", true, "https", "api.example.com", false, false, false},
        {"HTTPS://api.example.com/v1", true, "https", "api.example.com", false, false, false},
        {"http://localhost:80@evil.example/v1", true, "http", "evil.example", true, false, false},
        {"http://127.0.0.1:8080/?x", true, "http", "127.0.0.1", false, true, false},
        {"http://127.0.0.1:8080/#top", true, "http", "127.0.0.1", false, false, true},
        {"http://[::1]:8080/", true, "http", "::1", false, false, false},
        {"ftp://127.0.0.1/", false, "", "", false, false, false},
        {"127.0.0.1:8080/v1", false, "", "", false, false, false},
        {"http://", false, "", "", false, false, false},
        {"", false, "", "", false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto url = Url::parse(c.text);
        ASSERT_EQ(url.has_value(), c.parses);
        if (!url) continue;
        EXPECT_EQ(url->scheme(), c.scheme);
        EXPECT_EQ(url->host(), c.host);
        EXPECT_EQ(url->has_credentials(), c.credentials);
        EXPECT_EQ(url->has_query(), c.query);
        EXPECT_EQ(url->has_fragment(), c.fragment);
    }
}

TEST_F(ClientTest, parsed_address_with_a_new_path_is_fetched_as_checked) {
    // libcurl writes percent-escapes in lower case.
    server.on("GET", "/v1/models/a%2f..%2fb", Reply::text(200, "segment"));
    auto url = Url::parse(server.url("/v1"));
    ASSERT_TRUE(url);
    const auto before = url->text();
    auto changed = *url;
    ASSERT_TRUE(changed.set_path("/v1/models/a%2F..%2Fb"));
    // The copy it came from keeps its own path.
    EXPECT_EQ(url->text(), before);
    auto request = request_to("ignored for the transfer, used in log lines");
    request.url = changed.text();
    request.parsed_url = changed;
    const auto response = send(request);
    ASSERT_TRUE(response) << response.error().detail;
    EXPECT_EQ(response->body, "segment");
    EXPECT_EQ(server.requests().back().target, "/v1/models/a%2f..%2fb");
}

// A proxy named by the environment that nobody answers: a request through it fails to connect.
class ProxyEnvironment {
public:
    explicit ProxyEnvironment(const std::string& proxy) {
        ::setenv("http_proxy", proxy.c_str(), 1);
        ::unsetenv("no_proxy");
        ::unsetenv("NO_PROXY");
    }
    ~ProxyEnvironment() { ::unsetenv("http_proxy"); }
};

TEST_F(ClientTest, a_request_that_bypasses_proxies_goes_straight_to_the_host) {
    server.on("GET", "/", Reply::text(200, "direct"));
    ProxyEnvironment proxy("http://127.0.0.1:" + std::to_string(closed_port()));
    auto through_proxy = send(request_to(server.url("/")));
    ASSERT_FALSE(through_proxy);
    EXPECT_EQ(through_proxy.error().kind, ErrorKind::connect);

    auto request = request_to(server.url("/"));
    request.bypass_proxy = true;
    const auto direct = send(request);
    ASSERT_TRUE(direct) << direct.error().detail;
    EXPECT_EQ(direct->body, "direct");
}

}  // namespace
}  // namespace qp::http::test
