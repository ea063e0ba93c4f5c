// The connectors against the fake provider over real sockets: request shapes, answer reading, the address
// rules, HTTPS with a throw-away authority, and aborting at exit.
#include <gmock/gmock.h>

#include <future>

#include "ai/connectors.hpp"
#include "fakes/ai_provider/fake_ai_provider.hpp"

namespace qp::ai::providers {
namespace {

using fake_ai::FakeAiProvider;
using fake_ai::Reply;
using fake_http::TestCertificateAuthority;
using namespace std::chrono_literals;

// Throws instead of using ASSERT_TRUE, which works only in functions returning void; this one
// returns the client and also initializes a fixture member.
std::shared_ptr<http::AsyncClient> client_trusting(const TestCertificateAuthority& authority) {
    auto client = http::AsyncClient::create({.ca_bundle = authority.bundle()});
    if (!client) throw std::runtime_error(client.error());
    return *client;
}

// Gives all four providers the same address, so a request reaches the one fake whichever provider
// the config names.
DefaultBases all_at(const std::string& base) { return DefaultBases{base, base, base, base}; }

// Leaves custom_api_url unset, so the default bases apply. The temperature 0.5 is exact in binary
// and can be compared in JSON without rounding.
ProviderConfig config_for(std::string provider, std::string model = "m-1") {
    ProviderConfig config;
    config.provider = std::move(provider);
    config.model = std::move(model);
    config.max_output_tokens = 100;
    config.temperature = 0.5;
    config.timeout_seconds = 60;
    return config;
}

// The connectors over the default bases, which here are the fake provider behind HTTPS.
class Connectors : public ::testing::Test {
protected:
    // The server's certificate and the client's trust come from the same authority, which is what
    // lets the handshake succeed. The order of the members matters as well: bases reads
    // fake.base(), so fake has to be built before it.
    FakeAiProvider fake{TestCertificateAuthority::shared()};
    std::shared_ptr<http::AsyncClient> client = client_trusting(TestCertificateAuthority::shared());
    DefaultBases bases = all_at(fake.base());

    // Turns the callback into a return value. The callback refers to the local promise, so the
    // blocking get() is also what keeps that promise alive until the result is in.
    Result<ProviderCompletion> complete_now(const ProviderConfig& config, const std::vector<ProviderMessage>& messages,
                                            const std::string& key = "key-1", const std::string& system = "Be kind") {
        std::promise<Result<ProviderCompletion>> done;
        complete(*client, bases, config, key, system, messages,
                 [&done](Result<ProviderCompletion> result) { done.set_value(std::move(result)); });
        return done.get_future().get();
    }
    Status test_now(const ProviderConfig& config, const std::string& key = "key-1") {
        std::promise<Status> done;
        test_connection(*client, bases, config, key, [&done](Status result) { done.set_value(std::move(result)); });
        return done.get_future().get();
    }
};

TEST(Endpoint, bases_are_trimmed_checked_and_joined) {
    struct Case {
        // nullopt means no address of the user's own, so endpoint() takes the default base it is
        // given.
        std::optional<std::string> custom;
        std::optional<std::string> url;  // nullopt: AI_API_URL_INVALID
    };
    const Case cases[] = {
        {std::nullopt, "https://api.example.test/v1/responses"},
        {"  https://proxy.example.test/openai/  ", "https://proxy.example.test/openai/responses"},
        {"https://proxy.example.test//", "https://proxy.example.test/responses"},
        {"http://localhost:8080/base", "http://localhost:8080/base/responses"},
        {"http://127.0.0.1", "http://127.0.0.1/responses"},
        {"http://127.0.0.1:9/", "http://127.0.0.1:9/responses"},
        {"http://192.168.1.5:8080", std::nullopt},
        {"http://localhostx", std::nullopt},
        {"http://localhost.evil.test", std::nullopt},
        {"http://localhost:80@evil.example/v1", std::nullopt},
        {"http://localhost:80@127.0.0.1:9", std::nullopt},
        {"http://127.0.0.1:9?x", std::nullopt},
        {"http://127.0.0.1:9/#top", std::nullopt},
        {"https://proxy.example.test/v1?key=1", std::nullopt},
        {"HTTPS://api.example.test", std::nullopt},
        {"ftp://127.0.0.1", std::nullopt},
        {"///", std::nullopt},
        {"   ", std::nullopt},
        {"https://", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.custom.value_or("(default)"));
        auto config = config_for("openai");
        config.custom_api_url = c.custom;
        // The base ends without a slash and the path begins with one, so the joined address has
        // exactly one between them.
        const auto url = endpoint(config, "https://api.example.test/v1", "/responses");
        if (c.url) {
            ASSERT_TRUE(url) << url.error();
            EXPECT_EQ(url->text(), *c.url);
        } else {
            ASSERT_FALSE(url) << url->text();
            EXPECT_EQ(url.error(), "AI_API_URL_INVALID");
        }
    }
}

TEST(Endpoint, statuses_time_outs_and_transport_failures_map_to_codes) {
    // Any 2xx counts as success. 504 is a time-out and not one of the unavailable 5xx codes, which
    // run up to 599. What has no code of its own, such as 302, 418 or 600, falls to
    // AI_REQUEST_FAILED.
    const std::pair<long, const char*> statuses[] = {
        {200, nullptr}, {204, nullptr}, {299, nullptr},
        {400, "AI_CONTEXT_OR_REQUEST_INVALID"}, {413, "AI_CONTEXT_OR_REQUEST_INVALID"},
        {422, "AI_CONTEXT_OR_REQUEST_INVALID"}, {401, "AI_INVALID_API_KEY"}, {403, "AI_INVALID_API_KEY"},
        {402, "AI_INSUFFICIENT_BALANCE"}, {404, "AI_MODEL_UNSUPPORTED"}, {408, "AI_REQUEST_TIMEOUT"},
        {504, "AI_REQUEST_TIMEOUT"}, {429, "AI_RATE_LIMIT"}, {500, "AI_PROVIDER_UNAVAILABLE"},
        {503, "AI_PROVIDER_UNAVAILABLE"}, {599, "AI_PROVIDER_UNAVAILABLE"}, {418, "AI_REQUEST_FAILED"},
        {302, "AI_REQUEST_FAILED"}, {101, "AI_REQUEST_FAILED"}, {600, "AI_REQUEST_FAILED"},
    };
    for (const auto& [status, code] : statuses) {
        const auto checked = check_status(status);
        if (code == nullptr) {
            EXPECT_TRUE(checked) << status;
        } else {
            // Compares whole Status values, so an unexpected success fails here as much as a wrong
            // code.
            EXPECT_EQ(checked, Status(fail(code))) << status;
        }
    }
    // An untrusted certificate and an unreachable server share one code, and an oversized answer
    // counts as an invalid one. The tests with real connections below rely on these pairs.
    const std::pair<http::ErrorKind, const char*> kinds[] = {
        {http::ErrorKind::timeout, "AI_REQUEST_TIMEOUT"},     {http::ErrorKind::connect, "AI_NETWORK_UNAVAILABLE"},
        {http::ErrorKind::tls, "AI_NETWORK_UNAVAILABLE"},     {http::ErrorKind::too_large, "AI_RESPONSE_INVALID"},
        {http::ErrorKind::cancelled, "AI_REQUEST_FAILED"},    {http::ErrorKind::other, "AI_REQUEST_FAILED"},
        {http::ErrorKind::redirect_refused, "AI_REQUEST_FAILED"},
    };
    for (const auto& [kind, code] : kinds) EXPECT_EQ(map_network_error({kind, "detail"}), code) << kind_name(kind);
    // Settings are held between 10 and 180 seconds: 5 gives 10 and 1000 gives 180. A negative
    // setting ends at the upper bound, so -1 gives 180 while 0 gives 10.
    const std::pair<std::int64_t, std::int64_t> timeouts[] = {{5, 10}, {10, 10}, {60, 60}, {180, 180}, {1000, 180}, {-1, 180}, {0, 10}};
    for (const auto& [setting, seconds] : timeouts) EXPECT_EQ(request_timeout(setting).count(), seconds) << setting;
}

TEST_F(Connectors, request_bodies_and_headers_by_provider) {
    // The "system" turn in the middle of the conversation is there to show how each provider's
    // body treats an unusual role.
    const std::vector<ProviderMessage> conversation = {{"user", "Hi"}, {"assistant", "Hello"}, {"system", "odd"}};
    struct Case {
        const char* provider;
        std::vector<ProviderMessage> messages;
        const char* path;
        Json body;
        std::vector<std::pair<std::string, std::string>> headers;
        // Headers that must not be sent, above all those in which other providers expect the key.
        std::vector<std::string> absent_headers;
    };
    // Each provider has its own place for the system prompt and its own names for roles. openai
    // and openrouter pass the odd "system" turn on, gemini and anthropic send it as user, and
    // gemini calls the assistant "model". Without messages the list is still sent, empty for
    // openai and anthropic; openrouter's holds the system prompt as its first entry. The openai
    // body leaves the temperature out although the config sets 0.5.
    const Case cases[] = {
        {"openai", conversation, "/responses",
         Json::parse(R"({"model":"m-1","instructions":"Be kind","input":[{"role":"user","content":"Hi"},
            {"role":"assistant","content":"Hello"},{"role":"system","content":"odd"}],"max_output_tokens":100,"store":false})"),
         {{"Authorization", "Bearer key-1"}}, {"X-Title", "x-api-key"}},
        {"openai", {}, "/responses",
         Json::parse(R"({"model":"m-1","instructions":"Be kind","input":[],"max_output_tokens":100,"store":false})"),
         {}, {}},
        {"gemini", conversation, "/models/m-1:generateContent",
         Json::parse(R"({"systemInstruction":{"parts":[{"text":"Be kind"}]},"contents":[
            {"role":"user","parts":[{"text":"Hi"}]},{"role":"model","parts":[{"text":"Hello"}]},
            {"role":"user","parts":[{"text":"odd"}]}],"generationConfig":{"temperature":0.5,"maxOutputTokens":100}})"),
         {{"x-goog-api-key", "key-1"}}, {"Authorization"}},
        {"anthropic", conversation, "/messages",
         Json::parse(R"({"model":"m-1","system":"Be kind","messages":[{"role":"user","content":"Hi"},
            {"role":"assistant","content":"Hello"},{"role":"user","content":"odd"}],"max_tokens":100,"temperature":0.5})"),
         {{"x-api-key", "key-1"}, {"anthropic-version", "2023-06-01"}}, {"Authorization"}},
        {"anthropic", {}, "/messages",
         Json::parse(R"({"model":"m-1","system":"Be kind","messages":[],"max_tokens":100,"temperature":0.5})"), {}, {}},
        {"openrouter", conversation, "/chat/completions",
         Json::parse(R"({"model":"m-1","messages":[{"role":"system","content":"Be kind"},{"role":"user","content":"Hi"},
            {"role":"assistant","content":"Hello"},{"role":"system","content":"odd"}],"max_tokens":100,"temperature":0.5})"),
         {{"Authorization", "Bearer key-1"}, {"X-Title", "QuillPoster"}}, {}},
        {"openrouter", {}, "/chat/completions",
         Json::parse(R"({"model":"m-1","messages":[{"role":"system","content":"Be kind"}],"max_tokens":100,"temperature":0.5})"),
         {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.provider) + " with " + std::to_string(c.messages.size()) + " messages");
        fake.reset();
        const auto result = complete_now(config_for(c.provider), c.messages);
        ASSERT_TRUE(result) << result.error();
        // The fake answers in the format of the route that was called, so the same text also
        // proves that each provider's answer is read correctly.
        EXPECT_EQ(result->text, "fake reply");
        const auto seen = fake.requests();
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].method, "POST");
        EXPECT_EQ(seen[0].path, c.path);
        // Compares the whole body, so a field too many fails as surely as a missing one.
        EXPECT_EQ(seen[0].json, c.body);
        EXPECT_EQ(seen[0].header("Content-Type"), "application/json");
        EXPECT_EQ(seen[0].header("User-Agent"), "QuillPoster/0.1");
        for (const auto& [name, value] : c.headers) EXPECT_EQ(seen[0].header(name), value) << name;
        // nullopt means the header was absent, which differs from one sent with an empty value.
        for (const auto& name : c.absent_headers) EXPECT_EQ(seen[0].header(name), std::nullopt) << name;
    }
}

TEST_F(Connectors, connection_tests_by_provider) {
    struct Case {
        const char* provider;
        const char* path;
        std::vector<std::pair<std::string, std::string>> headers;
    };
    // Three providers are tested by listing their models; openrouter is asked about the key
    // itself.
    const Case cases[] = {
        {"openai", "/models", {{"Authorization", "Bearer key-1"}}},
        {"gemini", "/models", {{"x-goog-api-key", "key-1"}}},
        {"anthropic", "/models", {{"x-api-key", "key-1"}, {"anthropic-version", "2023-06-01"}}},
        {"openrouter", "/auth/key", {{"Authorization", "Bearer key-1"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.provider);
        fake.reset();
        // The test proves the key and the address, not the model.
        EXPECT_TRUE(test_now(config_for(c.provider, "  ")));
        const auto seen = fake.requests();
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].method, "GET");
        EXPECT_EQ(seen[0].path, c.path);
        EXPECT_EQ(seen[0].body, "");
        // X-Title goes out with openrouter's completions but not with its connection test.
        EXPECT_EQ(seen[0].header("X-Title"), std::nullopt);
        EXPECT_EQ(seen[0].header("User-Agent"), "QuillPoster/0.1");
        for (const auto& [name, value] : c.headers) EXPECT_EQ(seen[0].header(name), value) << name;
    }
    EXPECT_EQ(test_now(config_for("mistral")), Status(fail("AI_PROVIDER_UNSUPPORTED")));
    // The fake was not reset after the loop, so the one request is still that of the last case.
    EXPECT_EQ(fake.requests().size(), 1u) << "an unknown provider reaches nobody";
}

TEST_F(Connectors, answers_become_text_model_and_counts_or_one_code) {
    struct Case {
        const char* name;
        const char* provider;
        std::string body;
        // Holds either the completion or the error code, so both kinds of outcome fit in one
        // table.
        Result<ProviderCompletion> expected;
    };
    const auto completion = [](std::string text, std::string model, std::int64_t in, std::int64_t out) {
        return Result<ProviderCompletion>(ProviderCompletion{std::move(text), std::move(model), in, out});
    };
    // Parts are joined before the ends are trimmed, so "  Hello" and " there \n" give "Hello
    // there" with the blank in the middle kept. Token counts have to be JSON integers that fit
    // int64: 2.5, 12.0 and 9223372036854775808, one above the maximum, become 0, while -4 and -1
    // pass unchanged. gemini reports the configured model even when the body names another, and
    // takes the text of the first candidate alone. Text that is missing or blank is an empty
    // answer, and a body that is not JSON an invalid one.
    const Case cases[] = {
        {"openai: a reasoning item before the text, parts joined", "openai",
         R"({"model":"gpt-x","output":[{"type":"reasoning"},{"content":[{"text":"  Hello"},{"type":"refusal"},{"text":" there \n"}]}],
            "usage":{"input_tokens":12,"output_tokens":5}})",
         completion("Hello there", "gpt-x", 12, 5)},
        {"openai: no model member reports the configured one", "openai", R"({"output":[{"content":[{"text":"x"}]}]})",
         completion("x", "m-1", 0, 0)},
        {"gemini: parts joined, the third without text skipped, the configured model always", "gemini",
         R"({"model":"other","candidates":[{"content":{"parts":[{"text":"a"},{"text":"b"},{"inlineData":{}}]}},
            {"content":{"parts":[{"text":"second candidate"}]}}],"usageMetadata":{"promptTokenCount":2.5,"candidatesTokenCount":-4}})",
         completion("ab", "m-1", 0, -4)},
        {"gemini: no candidates", "gemini", R"({"usageMetadata":{}})", fail("AI_RESPONSE_EMPTY")},
        {"anthropic: only non-text blocks", "anthropic", R"({"content":[{"type":"tool_use","id":"x"}]})",
         fail("AI_RESPONSE_EMPTY")},
        {"anthropic: counts of 12.0 and above int64", "anthropic",
         R"({"model":"claude-x","content":[{"type":"text","text":"ok"}],"usage":{"input_tokens":12.0,"output_tokens":9223372036854775808}})",
         completion("ok", "claude-x", 0, 0)},
        {"openrouter: null content", "openrouter", R"({"choices":[{"message":{"content":null}}]})",
         fail("AI_RESPONSE_EMPTY")},
        {"openrouter: only blanks and line feeds", "openrouter", R"({"choices":[{"message":{"content":" \n\n "}}]})",
         fail("AI_RESPONSE_EMPTY")},
        {"openrouter: counts", "openrouter",
         R"({"model":"r","choices":[{"message":{"content":"yes"}}],"usage":{"prompt_tokens":7,"completion_tokens":-1}})",
         completion("yes", "r", 7, -1)},
        {"an HTML page with status 200", "openai", "<html><body>Welcome</body></html>", fail("AI_RESPONSE_INVALID")},
    };
    // The star stands for the model, which is part of gemini's path.
    const std::map<std::string, std::pair<std::string, std::string>> routes = {
        {"openai", {"POST", "/responses"}},
        {"gemini", {"POST", "/models/*:generateContent"}},
        {"anthropic", {"POST", "/messages"}},
        {"openrouter", {"POST", "/chat/completions"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto& [method, path] = routes.at(c.provider);
        // Sends the body exactly as written, which also allows the HTML page that is no JSON at
        // all.
        fake.script(method, path, Reply::text(200, c.body));
        const auto result = complete_now(config_for(c.provider), {{"user", "Hi"}});
        // Both sides must agree on success or failure first; otherwise reading a text or an error
        // below could touch the side that is not there.
        ASSERT_EQ(result.has_value(), c.expected.has_value()) << (result ? result->text : result.error());
        if (!result) {
            EXPECT_EQ(result.error(), c.expected.error());
            continue;
        }
        EXPECT_EQ(result->text, c.expected->text);
        EXPECT_EQ(result->model, c.expected->model);
        EXPECT_EQ(result->input_tokens, c.expected->input_tokens);
        EXPECT_EQ(result->output_tokens, c.expected->output_tokens);
    }
}

TEST_F(Connectors, refusals_before_any_request) {
    struct Case {
        const char* name;
        ProviderConfig config;
        std::string key;
        const char* code;
    };
    // Wrong in two ways at once, so the code it gets shows which check runs first.
    auto blank_and_unknown = config_for("mistral", " ");
    auto unknown = config_for("mistral");
    auto remote_plain = config_for("openai");
    remote_plain.custom_api_url = "http://192.168.1.5:8080";
    // A line break in the key would start a header of its own in the request. The tab and DEL
    // cases show that other control characters are refused with the same code, for each of the
    // three providers tried.
    const Case cases[] = {
        {"a blank model comes before an unknown provider", blank_and_unknown, "k", "AI_MODEL_REQUIRED"},
        {"unknown provider", unknown, "k", "AI_PROVIDER_UNSUPPORTED"},
        {"plain http to another machine", remote_plain, "k", "AI_API_URL_INVALID"},
        {"a key that would end its header line", config_for("openai"), "sk\r\nX-Evil: 1", "AI_PROVIDER_INPUT_INVALID"},
        {"a key with a tab", config_for("anthropic"), "sk\tx", "AI_PROVIDER_INPUT_INVALID"},
        {"a key with DEL", config_for("gemini"), "sk\x7f", "AI_PROVIDER_INPUT_INVALID"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto result = complete_now(c.config, {}, c.key);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), c.code);
    }
    // No case resets the fake, so this one check covers the whole loop.
    EXPECT_TRUE(fake.requests().empty());
}

TEST_F(Connectors, a_gemini_model_stays_one_path_segment) {
    // The blanks at the ends are trimmed for the path, and each reserved character is encoded: /
    // becomes %2f, ? becomes %3f and # becomes %23. Left as it is, the slash would open a new
    // segment and the ? would cut the path short. The dots may stay, because between encoded
    // slashes they are not a segment of their own.
    const auto result = complete_now(config_for("gemini", " a/../b?c#d "), {});
    ASSERT_TRUE(result) << result.error();
    ASSERT_EQ(fake.requests().size(), 1u);
    EXPECT_EQ(fake.requests()[0].path, "/models/a%2f..%2fb%3fc%23d:generateContent");
    EXPECT_EQ(result->model, " a/../b?c#d ") << "the model is reported as configured";
}

TEST_F(Connectors, an_answer_over_sixteen_mebibytes_is_invalid) {
    // Well-formed JSON of 17 MiB, one over the limit, so its size is the sole reason for the
    // failure. It gets the same code as an answer that cannot be read.
    std::string huge = R"({"output":[{"content":[{"text":")" + std::string(17 * 1024 * 1024, 'x') + R"("}]}]})";
    fake.script("POST", "/responses", Reply::json(200, std::move(huge)));
    const auto result = complete_now(config_for("openai"), {});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "AI_RESPONSE_INVALID");
}

TEST_F(Connectors, a_server_of_another_authority_is_no_connection) {
    const auto stranger = TestCertificateAuthority::make();
    // Its certificate is signed by an authority the client does not know. The handshake therefore
    // fails before any HTTP is sent, which is why the impostor records no request and sees no key.
    FakeAiProvider impostor(*stranger);
    bases = all_at(impostor.base());
    EXPECT_EQ(test_now(config_for("openai")), Status(fail("AI_NETWORK_UNAVAILABLE")));
    const auto result = complete_now(config_for("anthropic"), {});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "AI_NETWORK_UNAVAILABLE");
    EXPECT_TRUE(impostor.requests().empty());
}

TEST_F(Connectors, redirects_are_not_followed_and_closed_ports_are_no_connection) {
    FakeAiProvider elsewhere;
    // The target is a working fake, so had the redirect been followed, a request would have been
    // recorded there.
    fake.script("GET", "/models", Reply::redirect(302, elsewhere.base() + "/models"));
    EXPECT_EQ(test_now(config_for("openai")), Status(fail("AI_REQUEST_FAILED")));
    EXPECT_TRUE(elsewhere.requests().empty());

    std::uint16_t closed = 0;
    {
        // The port is noted while this server holds it and closed again at the end of the block,
        // which yields a number that was free to use and now has no listener.
        FakeAiProvider gone;
        closed = gone.port();
    }
    auto config = config_for("openai");
    config.custom_api_url = "http://127.0.0.1:" + std::to_string(closed);
    EXPECT_EQ(test_now(config), Status(fail("AI_NETWORK_UNAVAILABLE")));
}

TEST_F(Connectors, stopping_the_client_ends_a_held_request_with_a_failure) {
    fake.script("POST", "/responses", Reply::held());
    std::promise<Result<ProviderCompletion>> done;
    auto future = done.get_future();
    complete(*client, bases, config_for("openai"), "key-1", "", {},
             [&done](Result<ProviderCompletion> result) { done.set_value(std::move(result)); });
    // Makes sure that the request has arrived and is being held; a stop before that would test a
    // request not yet under way.
    ASSERT_TRUE(fake.wait_for_requests(1));
    // The held answer is never released: only the stop ends the request, and its caller has heard by then.
    client->stop();
    // A wait of 0 ms just looks: the callback has to have run by the time stop() returns, not some
    // time later.
    ASSERT_EQ(future.wait_for(0ms), std::future_status::ready);
    const auto result = future.get();
    ASSERT_FALSE(result);
    // The code that a cancelled request maps to, the same one the caller gets for other failures
    // without a code of their own.
    EXPECT_EQ(result.error(), "AI_REQUEST_FAILED");
}

}  // namespace
}  // namespace qp::ai::providers
