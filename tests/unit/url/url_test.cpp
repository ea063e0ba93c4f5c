#include "common/url/url.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace qp::url {
namespace {

struct Case {
    const char* input;
    const char* base;      // nullptr for an absolute address
    const char* expected;  // nullptr when the parse must fail
};

void PrintTo(const Case& c, std::ostream* out) { *out << '"' << c.input << '"'; }

class UrlExamples : public ::testing::TestWithParam<Case> {};

TEST_P(UrlExamples, ParseAndSerialize) {
    const Case& c = GetParam();
    std::optional<Url> base;
    if (c.base) {
        auto parsed_base = parse(c.base);
        ASSERT_TRUE(parsed_base) << c.base;
        base = *parsed_base;
    }
    auto parsed = parse(c.input, base ? &*base : nullptr);
    if (!c.expected) {
        EXPECT_FALSE(parsed) << "parsed as " << (parsed ? parsed->href() : "");
        return;
    }
    ASSERT_TRUE(parsed) << parsed.error();
    EXPECT_EQ(parsed->href(), c.expected);
    // A serialization parses back to itself.
    auto again = parse(parsed->href());
    ASSERT_TRUE(again);
    EXPECT_EQ(again->href(), c.expected);
}

// Examples from the URL Standard and the web platform's URL tests.
INSTANTIATE_TEST_SUITE_P(
    Absolute, UrlExamples,
    ::testing::Values(
        // Scheme, stripping, backslashes, default ports.
        Case{"HTTP://EXAMPLE.COM:80/", nullptr, "http://example.com/"},
        Case{"https://example.com:443/x", nullptr, "https://example.com/x"},
        Case{"https://example.com:0443/x", nullptr, "https://example.com/x"},
        Case{"https://example.com:8443/x", nullptr, "https://example.com:8443/x"},
        Case{"https://example.com:/x", nullptr, "https://example.com/x"},
        Case{"https://example.com:65536/", nullptr, nullptr},
        Case{"https://example.com:8a/", nullptr, nullptr},
        Case{" \x01 http://example.com/ \x1f ", nullptr, "http://example.com/"},
        Case{"ht\ttp://exa\nmple.com/a\rb", nullptr, "http://example.com/ab"},
        Case{"http:\\\\example.com\\a\\b", nullptr, "http://example.com/a/b"},
        Case{"https:///example.com/", nullptr, "https://example.com/"},
        Case{"https:example.com/", nullptr, "https://example.com/"},
        Case{"http://", nullptr, nullptr},
        Case{"http://example.com", nullptr, "http://example.com/"},
        Case{"1http://example.com/", nullptr, nullptr},
        // User information.
        Case{"http://user:pass@example.com/", nullptr, "http://user:pass@example.com/"},
        Case{"http://user:@example.com/", nullptr, "http://user@example.com/"},
        Case{"http://:pass@example.com/", nullptr, "http://:pass@example.com/"},
        Case{"http://a@b@example.com/", nullptr, "http://a%40b@example.com/"},
        Case{"http://a:b:c@example.com/", nullptr, "http://a:b%3Ac@example.com/"},
        Case{"http://@example.com/", nullptr, "http://example.com/"},
        Case{"http://user@/", nullptr, nullptr},
        Case{"https://evil.example\\@quillpost.app/", nullptr, "https://evil.example/@quillpost.app/"},
        // Domains: case, percent-decoding, forbidden code points, UTS 46.
        Case{"http://ExAmPlE.CoM/", nullptr, "http://example.com/"},
        Case{"http://exa%41mple.com/", nullptr, "http://exaample.com/"},
        Case{"http://ex%2Fample.com/", nullptr, nullptr},
        Case{"http://a<b/", nullptr, nullptr},
        Case{"http://a^b/", nullptr, nullptr},
        Case{"http://a|b/", nullptr, nullptr},
        Case{"http://%zz/", nullptr, nullptr},
        Case{"http://ab%00cd/", nullptr, nullptr},
        Case{"http://a..b/", nullptr, "http://a..b/"},
        Case{"http://B\xC3\xBC" "cher.de/", nullptr, "http://xn--bcher-kva.de/"},
        Case{"https://fa\xC3\x9F.de/", nullptr, "https://xn--fa-hia.de/"},
        Case{"http://\xEF\xBC\xA5\xEF\xBC\xB8\xEF\xBC\xA1\xEF\xBC\xAD\xEF\xBC\xB0\xEF\xBC\xAC\xEF\xBC\xA5.com/", nullptr,
             "http://example.com/"},
        Case{"http://xn--bcher-kva.de/", nullptr, "http://xn--bcher-kva.de/"},
        Case{"http://XN--BCHER-KVA.de/", nullptr, "http://xn--bcher-kva.de/"},
        Case{"http://\xE2\x80\x8B/", nullptr, nullptr},
        Case{"http://\xEF\xBF\xBD/", nullptr, nullptr},
        Case{"http://\xC3/", nullptr, nullptr},
        // IPv4 in its number forms.
        Case{"http://127.0.0.1/", nullptr, "http://127.0.0.1/"},
        Case{"http://0x7f.1/", nullptr, "http://127.0.0.1/"},
        Case{"http://0177.0.0.1/", nullptr, "http://127.0.0.1/"},
        Case{"http://2130706433/", nullptr, "http://127.0.0.1/"},
        Case{"http://192.168.257/", nullptr, "http://192.168.1.1/"},
        Case{"http://0X7F000001/", nullptr, "http://127.0.0.1/"},
        Case{"http://1.2.3.4./", nullptr, "http://1.2.3.4/"},
        Case{"http://0x/", nullptr, "http://0.0.0.0/"},
        Case{"http://4294967295/", nullptr, "http://255.255.255.255/"},
        Case{"http://4294967296/", nullptr, nullptr},
        Case{"http://256.256.256.256/", nullptr, nullptr},
        Case{"http://1.2.3.4.5/", nullptr, nullptr},
        Case{"http://09.2.3.4/", nullptr, nullptr},
        Case{"http://foo.09/", nullptr, nullptr},
        Case{"http://foo.0x4/", nullptr, nullptr},
        Case{"http://1.2.3.09x/", nullptr, "http://1.2.3.09x/"},
        Case{"http://999999999999999999999/", nullptr, nullptr},
        // IPv6.
        Case{"http://[::1]/", nullptr, "http://[::1]/"},
        Case{"http://[0:0:0:0:0:0:0:1]/", nullptr, "http://[::1]/"},
        Case{"http://[1:0:0:2::3:0]/", nullptr, "http://[1::2:0:0:3:0]/"},
        Case{"http://[2001:DB8::A]:8080/", nullptr, "http://[2001:db8::a]:8080/"},
        Case{"http://[::127.0.0.1]/", nullptr, "http://[::7f00:1]/"},
        Case{"http://[::ffff:192.168.0.1]/", nullptr, "http://[::ffff:c0a8:1]/"},
        Case{"http://[1:2:3:4:5:6:7:8]/", nullptr, "http://[1:2:3:4:5:6:7:8]/"},
        Case{"http://[1:2:3:4:5:6:7:8:9]/", nullptr, nullptr},
        Case{"http://[::1::]/", nullptr, nullptr},
        Case{"http://[1:2]/", nullptr, nullptr},
        Case{"http://[::1.2.3]/", nullptr, nullptr},
        Case{"http://[::01.2.3.4]/", nullptr, nullptr},
        Case{"http://[::1]x/", nullptr, nullptr},
        Case{"http://[::1/", nullptr, nullptr},
        // Paths, queries and fragments with their encode sets.
        Case{"http://example.com/a/./b/../c", nullptr, "http://example.com/a/c"},
        Case{"http://example.com/a/%2e/b/%2E%2e/c", nullptr, "http://example.com/a/c"},
        Case{"http://example.com/a/..", nullptr, "http://example.com/"},
        Case{"http://example.com/../../x", nullptr, "http://example.com/x"},
        Case{"http://example.com/a b?c d#e f", nullptr, "http://example.com/a%20b?c%20d#e%20f"},
        Case{"http://example.com/{}^`?'\"<>#`", nullptr, "http://example.com/%7B%7D%5E%60?%27%22%3C%3E#%60"},
        Case{"sc://example.com/?'", nullptr, "sc://example.com/?'"},
        Case{"http://example.com/\xC3\xA9?\xC3\xA9#\xC3\xA9", nullptr, "http://example.com/%C3%A9?%C3%A9#%C3%A9"},
        Case{"http://example.com/%zz", nullptr, "http://example.com/%zz"},
        // Other schemes: opaque hosts and opaque paths.
        Case{"sc://\xC3\xB1.test/", nullptr, "sc://%C3%B1.test/"},
        Case{"sc://a b/", nullptr, nullptr},
        Case{"sc://EXAMPLE/", nullptr, "sc://EXAMPLE/"},
        Case{"mailto:Someone@Example.com", nullptr, "mailto:Someone@Example.com"},
        Case{"sc:/.//p", nullptr, "sc:/.//p"},
        Case{"sc:", nullptr, "sc:"},
        // File URLs.
        Case{"file:///C:/x", nullptr, "file:///C:/x"},
        Case{"file://localhost/etc/hosts", nullptr, "file:///etc/hosts"},
        Case{"file:c|/x", nullptr, "file:///c:/x"},
        Case{"file://host/share", nullptr, "file://host/share"}));

INSTANTIATE_TEST_SUITE_P(
    Relative, UrlExamples,
    ::testing::Values(Case{"../x", "https://a.example/b/c?d#e", "https://a.example/x"},
                      Case{"//other.example/p", "https://a.example/b/c", "https://other.example/p"},
                      Case{"\\\\other.example\\p", "https://a.example/b/c", "https://other.example/p"},
                      Case{"?q", "https://a.example/b/c?d#e", "https://a.example/b/c?q"},
                      Case{"#f", "https://a.example/b/c?d#e", "https://a.example/b/c?d#f"},
                      Case{"", "https://a.example/b/c?d#e", "https://a.example/b/c?d"},
                      Case{"/abs", "https://u:p@a.example:8443/b/c", "https://u:p@a.example:8443/abs"},
                      Case{"x", "https://a.example/b/c", "https://a.example/b/x"},
                      Case{"http://other/", "https://a.example/b/c", "http://other/"},
                      Case{"https:x", "https://a.example/b/c", "https://a.example/b/x"},
                      Case{"http:x", "https://a.example/b/c", "http://x/"},
                      Case{"x", "mailto:a@b", nullptr},
                      Case{"#f", "mailto:a@b", "mailto:a@b#f"},
                      Case{"x", nullptr, nullptr}));

TEST(UrlComponents, HostPortAndPathAreReadApart) {
    auto parsed = parse("https://User:Pw@[::1]:8443/a/b?q=1#f");
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->scheme, "https");
    EXPECT_EQ(parsed->username, "User");
    EXPECT_EQ(parsed->password, "Pw");
    EXPECT_EQ(parsed->host, "[::1]");
    EXPECT_EQ(parsed->port, 8443);
    EXPECT_EQ(parsed->path, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(parsed->query, "q=1");
    EXPECT_EQ(parsed->fragment, "f");
    EXPECT_FALSE(parse("mailto:x")->host.has_value());
}

TEST(UrlComponents, FormEncodingKeepsOnlyTheUnreservedBytes) {
    EXPECT_EQ(form_urlencode("QuillPoster"), "QuillPoster");
    EXPECT_EQ(form_urlencode("1.1.0"), "1.1.0");
    EXPECT_EQ(form_urlencode("a b&c=d/\xC3\xA9*~"), "a+b%26c%3Dd%2F%C3%A9*%7E");
}

}  // namespace
}  // namespace qp::url
