// The assistant, queue and history commands through the real dispatcher and runtime, on a real store,
// with the fake provider reached through customApiUrl.
#include <gmock/gmock.h>

#include "ai/reply_records.hpp"
#include "commands/ai_assistant_commands.hpp"
#include "fakes/ai_provider/fake_ai_provider.hpp"
#include "secrets/backend.hpp"
#include "secrets/secret_store.hpp"
#include "support/dispatcher_fixture.hpp"

namespace qp::commands {
namespace {

using ::testing::HasSubstr;

// Checks the commands for the assistant, the pending queue and the reply history as a caller sees
// them: arguments, answers and error texts. `SetUp` keeps the provider key in a memory backend and
// points the providers at the local fake, so an assistant request runs the whole way without
// reaching a real service. Rows are seeded through `exec` or `insert_pending`, and the answers of
// one command are checked with another or with `count`.
class AssistantCommands : public test::DispatcherTest {
protected:
    AssistantCommands() : DispatcherTest("qp-ai-assistant-commands") {}
    void register_commands(Dispatcher& dispatcher) override { register_ai_assistant_commands(dispatcher); }
    void SetUp() override {
        // The memory backend must be in place before the key is stored below, or the key would go
        // to whichever backend was active before.
        secrets::use_backend(keychain);
        DispatcherTest::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_TRUE(secrets::set(secrets::kAiService, "provider-openai", "sk-test"));
        // There is no WHERE clause, so every provider row points at the fake, not just the one
        // whose key was stored.
        exec("UPDATE ai_providers SET custom_api_url='" + fake.base() + "'");
        exec("INSERT INTO telegram_accounts (id, account_uuid, local_label, session_directory) VALUES (1,'u','a','s')");
    }
    void exec(const std::string& sql) {
        auto connection = database().connect();
        ASSERT_TRUE(connection) << connection.error();
        auto done = connection->exec(sql);
        ASSERT_TRUE(done) << sql << ": " << done.error();
    }
    std::int64_t count(const std::string& sql) {
        auto connection = database().connect();
        return connection ? connection->query_int(sql).value_or(-1) : -1;
    }

    std::shared_ptr<secrets::MemoryBackend> keychain = std::make_shared<secrets::MemoryBackend>();
    fake_ai::FakeAiProvider fake;
};

TEST_F(AssistantCommands, the_assistant_answers_with_the_response_record) {
    const Json request = {{"action", "rewrite"}, {"input", "hello there"}, {"context", Json::array()},
                          {"provider", "openai"}, {"model", nullptr}};
    const auto answer = ok("run_ai_assistant", {{"request", request}});
    // Comparing the serialized text also fixes the order of the keys and shows that the token
    // counts are numbers, not strings.
    EXPECT_EQ(answer.dump(),
              R"({"text":"fake reply","provider":"openai","model":"fake-openai","inputTokens":3,"outputTokens":2,"privacyProviderName":"OpenAI"})")
        << "the fake's default answer";
    // One request leaves exactly one usage row and one history row.
    EXPECT_EQ(count("SELECT COUNT(*) FROM ai_usage_stats"), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM ai_reply_history WHERE operation='rewrite'"), 1);
}

TEST_F(AssistantCommands, a_request_that_does_not_decode_fails_before_any_work) {
    const Json base = {{"action", "rewrite"}, {"input", "x"}, {"context", Json::array()}};
    struct Case {
        Json request;
        std::string detail;
    };
    // Each variant copies the valid base and breaks one thing, so the expected detail can come
    // only from that change.
    Json no_context = base;
    no_context.erase("context");
    Json bad_turn = base;
    // A turn that is an object but has no content, in contrast to the plain string used as a turn
    // in the next variant.
    bad_turn["context"] = Json::array({{{"role", "user"}}});
    Json turn_not_object = base;
    turn_not_object["context"] = Json::array({"hi"});
    Json context_object = base;
    context_object["context"] = Json::object();
    Json bad_account = base;
    bad_account["accountId"] = "1";
    const std::vector<Case> cases = {
        {"text", "expected struct AiAssistantRequest"},
        {no_context, "missing field `context`"},
        {bad_turn, "missing field `content`"},
        {turn_not_object, "expected struct AiContextMessage"},
        {context_object, "expected a sequence"},
        {bad_account, "invalid type"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.request.dump());
        const auto text = error("run_ai_assistant", {{"request", c.request}});
        EXPECT_THAT(text, HasSubstr("invalid args `request` for command `run_ai_assistant`"));
        EXPECT_THAT(text, HasSubstr(c.detail));
    }
    EXPECT_THAT(error("run_ai_assistant"), HasSubstr("missing required key request"));
    // None of these requests may reach the provider, so decoding has to finish before any call is
    // made.
    EXPECT_TRUE(fake.requests().empty());
}

TEST_F(AssistantCommands, the_history_limit_is_an_unsigned_thirty_two_bit_count) {
    // The recursive query counts from 1 to 3 and inserts one history row for each number.
    exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<3) "
         "INSERT INTO ai_reply_history(operation,provider,model,status) SELECT 'rewrite','openai','m','generated' FROM n");
    // A limit of 0 still answers one row, so the limit is raised to at least 1.
    EXPECT_EQ(ok("list_ai_history", {{"limit", 0}}).size(), 1u);
    EXPECT_EQ(ok("list_ai_history", {{"limit", 1000}}).size(), 3u);
    // 4294967295 is the largest unsigned 32-bit value and is accepted. One more is refused below,
    // as are a negative number, a string and a fraction.
    EXPECT_EQ(ok("list_ai_history", {{"limit", 4294967295u}}).size(), 3u);
    for (const Json& limit : {Json(-1), Json(4294967296), Json("5"), Json(1.5)}) {
        SCOPED_TRACE(limit.dump());
        EXPECT_THAT(error("list_ai_history", {{"limit", limit}}),
                    HasSubstr("invalid args `limit` for command `list_ai_history`"));
    }
    EXPECT_THAT(error("list_ai_history"), HasSubstr("`limit`"));
    EXPECT_TRUE(ok("clear_ai_history").is_null());
    EXPECT_TRUE(ok("list_ai_history", {{"limit", 200}}).empty());
    EXPECT_TRUE(ok("clear_ai_summaries").is_null());
}

TEST_F(AssistantCommands, the_queue_lists_ignores_and_keeps_a_row_whose_send_failed) {
    auto filed = ai::insert_pending(database(), std::nullopt, 1, "777", "Chat", "Hi?", "Hello", "approval");
    ASSERT_TRUE(filed) << filed.error();
    const auto listed = ok("list_ai_pending", {{"status", "pending"}});
    ASSERT_EQ(listed.size(), 1u);
    // The listed entry must equal the record that `insert_pending` returned, field by field, so
    // filing and listing agree on the stored row.
    EXPECT_EQ(listed[0], write_record(*filed));
    EXPECT_TRUE(listed[0]["agentId"].is_null());
    // The status filter is case-sensitive, and an unknown status gives an empty list, not an
    // error.
    EXPECT_TRUE(ok("list_ai_pending", {{"status", "Pending"}}).empty());
    EXPECT_THAT(error("list_ai_pending"), HasSubstr("`status`"));

    // No Telegram client runs here: the send's own refusal comes back, and the row waits for another try.
    const auto refused = error("approve_ai_pending", {{"id", filed->id}, {"editedReply", nullptr}});
    EXPECT_FALSE(refused.empty());
    // That prefix marks a send that threw or was dropped; a refusal returned by the send comes
    // back without it.
    EXPECT_THAT(refused, ::testing::Not(HasSubstr("AI_SEND_FAILED")));
    EXPECT_EQ(ok("list_ai_pending", {{"status", "pending"}}).size(), 1u);
    // Approving an unknown id reports the store's own text, whereas ignoring the same id below
    // answers that it is already resolved.
    EXPECT_EQ(error("approve_ai_pending", {{"id", 999}}), "Query returned no rows");
    EXPECT_THAT(error("approve_ai_pending", {{"id", "1"}}), HasSubstr("`id`"));

    EXPECT_TRUE(ok("ignore_ai_pending", {{"id", filed->id}}).is_null());
    // Ignoring does not tell a row that was already ignored from an id that never existed: all
    // three get the same error.
    for (std::int64_t id : {filed->id, std::int64_t{0}, std::int64_t{999}}) {
        EXPECT_EQ(error("ignore_ai_pending", {{"id", id}}), "AI_PENDING_ALREADY_RESOLVED");
    }
    EXPECT_EQ(error("approve_ai_pending", {{"id", filed->id}}), "AI_PENDING_ALREADY_RESOLVED");
    EXPECT_EQ(ok("list_ai_pending", {{"status", ""}})[0]["status"], "ignored");
}

}  // namespace
}  // namespace qp::commands
