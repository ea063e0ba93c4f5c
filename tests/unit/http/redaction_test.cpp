// Secrets never reach a log line: the mask itself, and the lines a real diagnostic log receives.
#include <gmock/gmock.h>

#include "logging/diagnostic_logger.hpp"
#include "unit/http/client_fixture.hpp"

namespace qp::http::test {
namespace {

using ::testing::AllOf;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

TEST(RedactedUrl, masks_listed_secrets_bot_tokens_and_user_information) {
    struct Case {
        std::string url;
        std::vector<std::string> secrets;
        std::string expected;
    };
    const Case cases[] = {
        {"https://api.example.com/v1/models", {}, "https://api.example.com/v1/models"},
        {"https://api.example.com/v1/models?key=sk-123", {"sk-123"},
         "https://api.example.com/v1/models?key=<redacted>"},
        {"https://x.test/a/sk-1/b?k=sk-1#sk-1", {"sk-1"}, "https://x.test/a/<redacted>/b?k=<redacted>#<redacted>"},
        {"https://x.test/?a=one&b=two", {"one", "two"}, "https://x.test/?a=<redacted>&b=<redacted>"},
        // A secret that contains another is masked whole, not left with a tail showing.
        {"https://x.test/?k=abcdef", {"abc", "abcdef"}, "https://x.test/?k=<redacted>"},
        // Escaped in the URL, in either case of hex digits.
        {"https://x.test/?k=a%2Fb%3Dc", {"a/b=c"}, "https://x.test/?k=<redacted>"},
        {"https://x.test/?k=a%2fb%3dc", {"a/b=c"}, "https://x.test/?k=<redacted>"},
        {"https://x.test/?k=v", {""}, "https://x.test/?k=v"},
        // The Bot API carries its token in the path, listed or not.
        {"https://api.telegram.org/bot123456:ABC-def_ghi/getMe", {},
         "https://api.telegram.org/bot<redacted>/getMe"},
        {"https://api.telegram.org/bot123456:ABC/sendMessage?chat_id=5", {"123456:ABC"},
         "https://api.telegram.org/bot<redacted>/sendMessage?chat_id=5"},
        {"https://api.telegram.org/file/bot123456:ABC/photos/file_1.jpg", {},
         "https://api.telegram.org/file/bot<redacted>/photos/file_1.jpg"},
        {"https://api.telegram.org/bot123456%3AABC/getMe", {}, "https://api.telegram.org/bot<redacted>/getMe"},
        {"https://api.telegram.org/botmalformed token", {}, "https://api.telegram.org/bot<redacted>"},
        {"https://api.telegram.org/bot123:A?x=1", {}, "https://api.telegram.org/bot<redacted>?x=1"},
        {"https://api.telegram.org/bot/getMe", {}, "https://api.telegram.org/bot/getMe"},
        // Only path segments count; "bot" elsewhere is left alone.
        {"https://x.test/robots/list", {}, "https://x.test/robots/list"},
        {"https://x.test/list?name=/bot5", {}, "https://x.test/list?name=/bot5"},
        {"https://bot.example.com/a", {}, "https://bot.example.com/a"},
        // Credentials in the address itself.
        {"https://user:pa55@x.test/a", {}, "https://<redacted>@x.test/a"},
        {"https://user@x.test/a", {}, "https://<redacted>@x.test/a"},
        {"https://x.test/a@b", {}, "https://x.test/a@b"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(redacted_url(c.url, c.secrets), c.expected) << c.url;
    }
}

class LoggedClientTest : public ClientTest {
protected:
    TempDir home;
    logging::DiagnosticLogger logger = [&] {
        auto made = logging::DiagnosticLogger::initialize(home.path());
        if (!made) throw std::runtime_error(made.error());
        return std::move(*made);
    }();
    std::unique_ptr<CurlClient> logged = make_client({.logger = &logger});

    std::vector<std::string> request_lines() const {
        std::vector<std::string> found;
        for (const auto& line : lines_of(logger.path())) {
            if (line.find("http_request_failed") != std::string::npos) found.push_back(line);
        }
        return found;
    }
};

TEST_F(LoggedClientTest, failed_request_logs_one_line_without_secrets_headers_or_body) {
    server.on("POST", "/ok", Reply::text(200, "fine"));
    auto fine = request_to(server.url("/ok"), "POST");
    ASSERT_TRUE(logged->send(fine));

    auto request = request_to("http://127.0.0.1:" + std::to_string(closed_port()) +
                                  "/bot987654:TOKENVALUE/sendMessage?key=LISTEDSECRET",
                              "POST");
    request.secrets = {"LISTEDSECRET"};
    request.headers = {{"Authorization", "Bearer HEADERSECRET"}};
    request.body = R"({"text":"BODYTEXT"})";
    const auto response = logged->send(request);
    ASSERT_FALSE(response);
    EXPECT_THAT(response.error().detail, AllOf(Not(HasSubstr("LISTEDSECRET")), Not(HasSubstr("TOKENVALUE"))));

    const auto lines = request_lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_THAT(lines[0], AllOf(HasSubstr("[WARN] http_request_failed: POST http://127.0.0.1:"),
                                HasSubstr("/bot<redacted>/sendMessage?key=<redacted> failed: connect"),
                                Not(HasSubstr("TOKENVALUE")), Not(HasSubstr("LISTEDSECRET")),
                                Not(HasSubstr("HEADERSECRET")), Not(HasSubstr("BODYTEXT"))));
}

TEST_F(LoggedClientTest, each_failure_kind_is_logged_by_name_and_a_receiver_text_is_not) {
    server.on("GET", "/slow", Reply::held());
    server.on("GET", "/stream", Reply::chunked({"PRIVATEANSWER"}));
    auto slow = request_to(server.url("/slow"));
    slow.timeout = std::chrono::milliseconds(200);
    ASSERT_FALSE(logged->send(slow));

    auto streamed = request_to(server.url("/stream"));
    streamed.on_body_chunk = [](std::string_view chunk) -> Status {
        return fail("could not parse " + std::string(chunk));
    };
    const auto refused = logged->send(streamed);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, ErrorKind::chunk_refused);

    auto cancelled = request_to(server.url("/slow"));
    cancelled.cancel.cancel();
    ASSERT_FALSE(logged->send(cancelled));

    const auto lines = request_lines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_THAT(lines, ElementsAre(AllOf(HasSubstr("[WARN]"),
                                         HasSubstr("GET " + server.url("/slow") + " failed: timeout")),
                                   AllOf(HasSubstr("[WARN]"), HasSubstr("failed: chunk_refused"),
                                         Not(HasSubstr("PRIVATEANSWER"))),
                                   AllOf(HasSubstr("[INFO]"), HasSubstr("failed: cancelled"))));
}

}  // namespace
}  // namespace qp::http::test
