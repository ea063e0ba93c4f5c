// The AI settings and provider commands through the real dispatcher and runtime, on a real store, with the
// keys in an in-memory keychain and the fake provider reached through customApiUrl.
#include <gmock/gmock.h>

#include <fstream>
#include <future>
#include <sstream>

#include "commands/ai_commands.hpp"
#include "db/database.hpp"
#include "fakes/ai_provider/fake_ai_provider.hpp"
#include "secrets/backend.hpp"
#include "secrets/secret_store.hpp"
#include "support/dispatcher_fixture.hpp"

namespace qp::commands {
namespace {

using fake_ai::FakeAiProvider;
using fake_ai::Reply;
using namespace std::chrono_literals;

std::string file_bytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

class AiCommands : public test::DispatcherTest {
protected:
    AiCommands() : DispatcherTest("qp-ai-commands") {}
    void register_commands(Dispatcher& dispatcher) override { register_ai_commands(dispatcher); }
    void SetUp() override {
        secrets::use_backend(keychain);
        DispatcherTest::SetUp();
    }

    Json input(const std::string& provider, const std::string& key, const std::string& model = "m-1") const {
        return Json{{"provider", provider},     {"apiKey", key},         {"model", model},
                    {"temperature", 0.7},       {"maxOutputTokens", 500}, {"timeoutSeconds", 30},
                    {"retryCount", 1},          {"customApiUrl", fake.base()}};
    }
    Json provider_row(const std::string& provider) {
        for (const auto& record : ok("list_ai_providers")) {
            if (record["provider"] == provider) return record;
        }
        ADD_FAILURE() << "no record of " << provider;
        return Json();
    }
    std::optional<std::string> stored_key(const std::string& provider) {
        auto found = keychain->find(secrets::kAiService, "provider-" + provider);
        return found ? *found : std::nullopt;
    }

    std::shared_ptr<secrets::MemoryBackend> keychain = std::make_shared<secrets::MemoryBackend>();
    FakeAiProvider fake;
};

TEST_F(AiCommands, a_fresh_store_lists_the_four_providers_and_default_settings) {
    const auto list = ok("list_ai_providers");
    ASSERT_EQ(list.size(), 4u);
    const char* order[] = {"openai", "gemini", "anthropic", "openrouter"};
    const char* models[] = {"gpt-5", "gemini-2.5-flash", "claude-sonnet-4-5", "openai/gpt-5"};
    const std::vector<std::string> keys = {"provider",    "displayName",     "model",          "customApiUrl",
                                           "status",      "hasApiKey",       "temperature",    "maxOutputTokens",
                                           "timeoutSeconds", "retryCount",   "lastTestedAt",   "lastError"};
    for (std::size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(order[i]);
        std::vector<std::string> seen;
        for (const auto& [key, value] : list[i].items()) seen.push_back(key);
        EXPECT_EQ(seen, keys);
        EXPECT_EQ(list[i]["provider"], order[i]);
        EXPECT_EQ(list[i]["model"], models[i]);
        EXPECT_EQ(list[i]["status"], "not_configured");
        EXPECT_EQ(list[i]["hasApiKey"], false);
        EXPECT_EQ(list[i]["temperature"], 0.4);
        EXPECT_EQ(list[i]["maxOutputTokens"], 800);
        EXPECT_EQ(list[i]["timeoutSeconds"], 60);
        EXPECT_EQ(list[i]["retryCount"], 1);
        EXPECT_TRUE(list[i]["lastTestedAt"].is_null());
    }
    EXPECT_EQ(ok("get_ai_settings").dump(),
              R"({"masterEnabled":false,"defaultProvider":null,"assistantProvider":null,"autoReplyProvider":null,"saveHistory":true,"advancedMode":false})");
}

TEST_F(AiCommands, settings_take_only_the_four_provider_keys) {
    const auto before = ok("get_ai_settings");
    for (const char* provider : {"OpenAI", "", " gemini"}) {
        SCOPED_TRACE(provider);
        Json settings = {{"masterEnabled", true}, {"defaultProvider", provider}, {"saveHistory", false}, {"advancedMode", true}};
        EXPECT_EQ(error("save_ai_settings", {{"settings", settings}}), "AI_PROVIDER_UNSUPPORTED");
        EXPECT_EQ(ok("get_ai_settings"), before) << "nothing is written";
    }
    Json settings = {{"masterEnabled", false}, {"autoReplyProvider", "gemini"}, {"assistantProvider", nullptr},
                     {"saveHistory", true}, {"advancedMode", true}};
    const auto saved = ok("save_ai_settings", {{"settings", settings}});
    EXPECT_EQ(saved, ok("get_ai_settings"));
    EXPECT_EQ(saved["autoReplyProvider"], "gemini");
    EXPECT_EQ(saved["advancedMode"], true);

    EXPECT_THAT(error("save_ai_settings", {{"settings", "x"}}), ::testing::HasSubstr("expected struct AiSettings"));
    EXPECT_THAT(error("save_ai_settings", {{"settings", {{"masterEnabled", true}}}}),
                ::testing::HasSubstr("missing field `saveHistory`"));
}

TEST_F(AiCommands, a_passing_save_stores_clamped_settings_and_the_key_only_in_the_keychain) {
    Json given = input("openai", " sk-test-1 ", "gpt-5");
    given["temperature"] = 5;
    given["maxOutputTokens"] = 10;
    given["timeoutSeconds"] = 1000;
    given["retryCount"] = -3;
    given["customApiUrl"] = " " + fake.base() + "/ ";
    const auto saved = ok("save_ai_provider", {{"input", given}});
    EXPECT_EQ(saved["status"], "connected");
    EXPECT_EQ(saved["hasApiKey"], true);
    EXPECT_TRUE(saved["lastError"].is_null());
    EXPECT_FALSE(saved["lastTestedAt"].is_null());
    EXPECT_EQ(saved["temperature"], 2.0);
    EXPECT_EQ(saved["maxOutputTokens"], 64);
    EXPECT_EQ(saved["timeoutSeconds"], 180);
    EXPECT_EQ(saved["retryCount"], 0);
    EXPECT_EQ(saved["customApiUrl"], fake.base() + "/");
    EXPECT_EQ(saved, provider_row("openai"));

    const auto seen = fake.requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, "GET");
    EXPECT_EQ(seen[0].path, "/models");
    EXPECT_EQ(seen[0].header("Authorization"), "Bearer sk-test-1");
    EXPECT_EQ(seen[0].header("User-Agent"), "QuillPoster/0.1");
    EXPECT_EQ(stored_key("openai"), "sk-test-1");

    const auto data = root_ / "data";
    for (const auto& file : {data / "quillpost.sqlite3", data / "quillpost.sqlite3-wal", state_->logger.path()}) {
        EXPECT_EQ(file_bytes(file).find("sk-test-1"), std::string::npos) << file;
    }
    EXPECT_EQ(saved.dump().find("sk-test-1"), std::string::npos);
}

TEST_F(AiCommands, a_failing_save_marks_the_row_and_stores_nothing_of_the_input) {
    fake.script("GET", "/models", Reply::json(401, R"({"error":"bad key"})"));
    EXPECT_EQ(error("save_ai_provider", {{"input", input("anthropic", "sk-ant-1", "claude-new")}}), "AI_INVALID_API_KEY");
    const auto row = provider_row("anthropic");
    EXPECT_EQ(row["status"], "error");
    EXPECT_EQ(row["lastError"], "AI_INVALID_API_KEY");
    EXPECT_FALSE(row["lastTestedAt"].is_null());
    EXPECT_EQ(row["model"], "claude-sonnet-4-5");
    EXPECT_TRUE(row["customApiUrl"].is_null());
    EXPECT_EQ(row["hasApiKey"], false);
    EXPECT_EQ(stored_key("anthropic"), std::nullopt);
    const auto seen = fake.requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].header("x-api-key"), "sk-ant-1");
    EXPECT_EQ(seen[0].header("anthropic-version"), "2023-06-01");
}

TEST_F(AiCommands, refusals_reach_no_provider) {
    const std::string port = std::to_string(fake.port());
    struct Case {
        const char* name;
        std::function<void(Json&)> change;
        std::string code;
    };
    const Case cases[] = {
        {"private network address", [](Json& in) { in["customApiUrl"] = "http://192.168.1.5:8080"; }, "AI_API_URL_INVALID"},
        {"user name before the real host", [&](Json& in) { in["customApiUrl"] = "http://localhost:80@127.0.0.1:" + port; },
         "AI_API_URL_INVALID"},
        {"a query", [&](Json& in) { in["customApiUrl"] = "http://127.0.0.1:" + port + "?x"; }, "AI_API_URL_INVALID"},
        {"scheme in capitals", [&](Json& in) { in["customApiUrl"] = "HTTPS://127.0.0.1:" + port; }, "AI_API_URL_INVALID"},
        {"another scheme", [](Json& in) { in["customApiUrl"] = "ftp://127.0.0.1"; }, "AI_API_URL_INVALID"},
        {"a key that would add a header", [](Json& in) { in["apiKey"] = "sk\r\nX-Evil: 1"; }, "AI_PROVIDER_INPUT_INVALID"},
        {"a model of 201 bytes", [](Json& in) { in["model"] = std::string(200, 'm') + " "; }, "AI_PROVIDER_INPUT_INVALID"},
        {"a blank model", [](Json& in) { in["model"] = "   "; }, "AI_PROVIDER_INPUT_INVALID"},
        {"a key of 1001 bytes", [](Json& in) { in["apiKey"] = std::string(1001, 'k'); }, "AI_PROVIDER_INPUT_INVALID"},
        {"provider in capitals", [](Json& in) { in["provider"] = "OpenAI"; }, "AI_PROVIDER_UNSUPPORTED"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Json given = input("openai", "sk-1");
        c.change(given);
        EXPECT_EQ(error("test_ai_provider", {{"input", given}}), c.code);
    }
    EXPECT_TRUE(fake.requests().empty());
    // Limits that are inside the bounds pass.
    Json longest = input("openai", std::string(1000, 'k'), std::string(200, 'm'));
    EXPECT_TRUE(ok("test_ai_provider", {{"input", longest}}).is_null());
}

TEST_F(AiCommands, statuses_of_a_test_become_codes_and_a_test_writes_nothing) {
    ASSERT_TRUE(call("save_ai_provider", {{"input", input("openrouter", "sk-or")}}));
    const auto connected = provider_row("openrouter");
    ASSERT_EQ(connected["status"], "connected");
    const std::pair<int, const char*> cases[] = {
        {400, "AI_CONTEXT_OR_REQUEST_INVALID"}, {413, "AI_CONTEXT_OR_REQUEST_INVALID"},
        {422, "AI_CONTEXT_OR_REQUEST_INVALID"}, {401, "AI_INVALID_API_KEY"}, {403, "AI_INVALID_API_KEY"},
        {402, "AI_INSUFFICIENT_BALANCE"}, {404, "AI_MODEL_UNSUPPORTED"}, {408, "AI_REQUEST_TIMEOUT"},
        {504, "AI_REQUEST_TIMEOUT"}, {429, "AI_RATE_LIMIT"}, {500, "AI_PROVIDER_UNAVAILABLE"},
        {502, "AI_PROVIDER_UNAVAILABLE"}, {503, "AI_PROVIDER_UNAVAILABLE"}, {418, "AI_REQUEST_FAILED"},
    };
    for (const auto& [status, code] : cases) {
        SCOPED_TRACE(status);
        fake.script("GET", "/auth/key", Reply::json(status, "{}"));
        EXPECT_EQ(error("test_ai_provider", {{"input", input("openrouter", "")}}), code);
    }
    EXPECT_EQ(provider_row("openrouter"), connected) << "a failing test leaves the record as it was";
    for (const auto& seen : fake.requests()) {
        EXPECT_EQ(seen.header("Authorization"), "Bearer sk-or") << "the stored key is used";
        EXPECT_EQ(seen.header("X-Title"), std::nullopt);
    }
}

TEST_F(AiCommands, a_missing_key_fails_with_the_keychain_text_and_changes_nothing) {
    const auto before = provider_row("gemini");
    EXPECT_EQ(error("save_ai_provider", {{"input", input("gemini", "  ")}}), secrets::kNotConfigured);
    EXPECT_EQ(provider_row("gemini"), before);
    EXPECT_TRUE(fake.requests().empty());

    // A keychain that cannot be written makes a passing save fail with its text; the row stays as it was.
    keychain->set_locked(true);
    EXPECT_EQ(error("save_ai_provider", {{"input", input("gemini", "sk-g")}}), secrets::kKeyringLocked);
    keychain->set_locked(false);
    EXPECT_EQ(provider_row("gemini"), before);
}

TEST_F(AiCommands, remove_deletes_the_key_and_resets_the_status_only) {
    ASSERT_TRUE(call("save_ai_provider", {{"input", input("openai", "sk-test-1", "gpt-x")}}));
    ASSERT_EQ(stored_key("openai"), "sk-test-1");
    EXPECT_TRUE(ok("remove_ai_provider", {{"provider", "openai"}}).is_null());
    EXPECT_EQ(stored_key("openai"), std::nullopt);
    const auto row = provider_row("openai");
    EXPECT_EQ(row["status"], "not_configured");
    EXPECT_TRUE(row["lastError"].is_null());
    EXPECT_EQ(row["hasApiKey"], false);
    EXPECT_EQ(row["model"], "gpt-x");
    EXPECT_EQ(row["customApiUrl"], fake.base());
    EXPECT_FALSE(row["lastTestedAt"].is_null());
    EXPECT_EQ(error("remove_ai_provider", {{"provider", "OpenAI"}}), "AI_PROVIDER_UNSUPPORTED");
}

TEST_F(AiCommands, the_input_record_reads_as_object_or_array_and_refuses_repeats) {
    const Json array = Json::array({"openai", "sk-a", "m-1", 1, 100, 30, 1, fake.base()});
    EXPECT_TRUE(ok("test_ai_provider", {{"input", array}}).is_null());
    EXPECT_THAT(error("test_ai_provider", {{"input", Json::array({"openai", "sk-a"})}}),
                ::testing::HasSubstr("invalid length 2, expected struct AiProviderInput with 8 elements"));
    EXPECT_THAT(error("test_ai_provider", {{"input", 5}}), ::testing::HasSubstr("expected struct AiProviderInput"));
    const std::string repeated = R"({"input":{"provider":"openai","apiKey":"k","model":"a","model":"b","temperature":1,)"
                                 R"("maxOutputTokens":1,"timeoutSeconds":1,"retryCount":1}})";
    EXPECT_THAT(error_text("test_ai_provider", repeated), ::testing::HasSubstr("duplicate field `model`"));
    Json fraction = input("openai", "k");
    fraction["maxOutputTokens"] = 1.5;
    EXPECT_THAT(error("test_ai_provider", {{"input", fraction}}),
                ::testing::HasSubstr("invalid type: floating point `1.5`, expected i64"));
    EXPECT_EQ(fake.requests().size(), 1u);
}

TEST_F(AiCommands, tests_waiting_on_a_provider_hold_no_thread) {
    fake.script("GET", "/models", Reply::held());
    std::vector<std::future<Result<Json>>> waiting;
    for (int i = 0; i < 2; ++i) {
        auto answer = std::make_shared<std::promise<Result<Json>>>();
        waiting.push_back(answer->get_future());
        ASSERT_TRUE(dispatcher_->dispatch("test_ai_provider", Json{{"input", input("openai", "sk-1")}}.dump(),
                                          [answer](Result<Json> result) { answer->set_value(std::move(result)); }));
    }
    ASSERT_TRUE(fake.wait_for_requests(2));
    // The runtime has one async thread; held tests that occupied it would stop these two answers.
    EXPECT_TRUE(ok("test_ai_provider", {{"input", input("openrouter", "sk-2")}}).is_null());
    EXPECT_FALSE(ok("get_ai_settings").is_null());
    for (auto& answer : waiting) EXPECT_EQ(answer.wait_for(0ms), std::future_status::timeout);
    fake.release_held();
    for (auto& answer : waiting) EXPECT_TRUE(answer.get());
}

}  // namespace
}  // namespace qp::commands
