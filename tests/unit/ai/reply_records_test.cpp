// The history, usage, pending-reply and hand-off stores on a real database file.
#include <gtest/gtest.h>

#include "ai/reply_records.hpp"
#include "support/store_fixture.hpp"

namespace qp::ai {
namespace {

// Seeds the parent rows the other inserts refer to: account 1, provider openai and agent 7. Tests
// then call the store functions and check the outcome either through them or with raw SQL.
class ReplyRecords : public test::StoreTest {
protected:
    void SetUp() override {
        StoreTest::SetUp();
        // A fatal assertion in the base SetUp returns only from that function, so without this
        // check the seeding would go on with a database that may not be open.
        if (HasFatalFailure()) return;
        // The provider goes in before the agent because the agent row names it.
        exec("INSERT INTO telegram_accounts (id, account_uuid, local_label, session_directory) VALUES (1,'u1','one','s1');"
             "INSERT INTO ai_providers (provider, display_name, model) VALUES ('openai','OpenAI','gpt-5');"
             "INSERT INTO ai_agents (id, name, provider, system_prompt) VALUES (7,'Helper','openai','Be kind');");
    }
    // A failed insert is reported with EXPECT, since the ASSERT macros cannot be used in a
    // function that returns a value. The caller then gets a default record instead of reading an
    // empty result.
    AiPendingReply file(const std::string& reply = "Sure", std::optional<std::int64_t> agent = 7) {
        auto filed = insert_pending(db(), agent, 1, "777", "Chat", "Hello?", reply, "approval");
        EXPECT_TRUE(filed) << filed.error();
        return filed.value_or(AiPendingReply{});
    }
    // Reads the column directly, so the status checks do not depend on the store functions under
    // test.
    std::string status_of(std::int64_t id) {
        return query_text("SELECT status FROM ai_pending_replies WHERE id=" + std::to_string(id));
    }
};

TEST_F(ReplyRecords, a_filed_reply_comes_back_as_stored) {
    const auto filed = file();
    EXPECT_GT(filed.id, 0);
    EXPECT_EQ(filed.agent_id, 7);
    EXPECT_EQ(filed.status, "pending");
    EXPECT_FALSE(filed.created_at.empty());
    const auto json = write_record(filed);
    std::vector<std::string> keys;
    for (const auto& [key, value] : json.items()) keys.push_back(key);
    // Comparing vectors fixes the order of the keys as well as their names, so a field added,
    // renamed or moved in write_record fails here.
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "agentId", "accountId", "chatId", "chatTitle", "incomingMessage",
                                              "suggestedReply", "mode", "status", "createdAt"}));
    // The record handed back by the insert must equal the one read later, including the id and
    // creation time.
    EXPECT_EQ(write_record(*get_pending(db(), filed.id)), json);

    auto missing = get_pending(db(), 999);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "Query returned no rows");
    // Agent 7 exists but account 42 was never seeded, so only the account can cause the refusal.
    auto orphan = insert_pending(db(), 7, 42, "1", "", "x", "y", "suggest");
    EXPECT_FALSE(orphan) << "an account without a row is the store's refusal";
}

TEST_F(ReplyRecords, a_deleted_agent_leaves_the_reply_listed_without_it) {
    const auto filed = file();
    exec("DELETE FROM ai_agents WHERE id=7");
    const auto listed = list_pending(db(), "pending");
    ASSERT_TRUE(listed) << listed.error();
    ASSERT_EQ(listed->size(), 1u);
    EXPECT_EQ((*listed)[0].id, filed.id);
    // The reply outlives its agent with an empty agent_id, so code that reads a listed reply must
    // cope with having no agent.
    EXPECT_FALSE((*listed)[0].agent_id);
}

TEST_F(ReplyRecords, the_list_filters_by_the_exact_status_newest_first_at_most_two_hundred) {
    // Ids start at 1 while the reply texts start at r0, so r249 has id 250.
    for (int i = 0; i < 250; ++i) file("r" + std::to_string(i));
    exec("UPDATE ai_pending_replies SET status='sent' WHERE id=1");
    const auto pending = list_pending(db(), "pending");
    ASSERT_TRUE(pending) << pending.error();
    // With id 1 sent, 249 rows are pending, ids 2 to 250. The newest 200 of them run from 250 down
    // to 51, which gives the front and back checked below.
    ASSERT_EQ(pending->size(), 200u);
    EXPECT_EQ(pending->front().suggested_reply, "r249");
    EXPECT_EQ(pending->back().id, 51);
    // The status is compared as given: neither letter case nor surrounding spaces are normalised,
    // and an unknown status yields an empty list, not an error.
    EXPECT_TRUE(list_pending(db(), "Pending")->empty());
    EXPECT_TRUE(list_pending(db(), " pending")->empty());
    exec("DELETE FROM ai_pending_replies WHERE id>3");
    // An empty status turns the filter off. Ids 1 to 3 are left, and the sent row, being the
    // oldest, comes last.
    const auto every = list_pending(db(), "");
    ASSERT_EQ(every->size(), 3u);
    EXPECT_EQ(every->back().status, "sent");
}

TEST_F(ReplyRecords, ignoring_and_claiming_move_a_row_out_of_pending_once) {
    const auto first = file();
    EXPECT_TRUE(ignore_pending(db(), first.id));
    EXPECT_EQ(status_of(first.id), "ignored");
    EXPECT_EQ(query_int("SELECT resolved_at IS NOT NULL FROM ai_pending_replies WHERE id=" + std::to_string(first.id)), 1);
    // An ignored row, id 0 and an id with no row all give the same error, so a caller cannot tell
    // a resolved reply from one that never existed.
    for (std::int64_t id : {first.id, std::int64_t{0}, std::int64_t{999}}) {
        SCOPED_TRACE(id);
        EXPECT_EQ(ignore_pending(db(), id).error(), kPendingAlreadyResolved);
        EXPECT_EQ(claim_pending(db(), id).error(), kPendingAlreadyResolved);
    }

    const auto second = file();
    ASSERT_TRUE(claim_pending(db(), second.id));
    EXPECT_EQ(claim_pending(db(), second.id).error(), kPendingAlreadyResolved) << "a second approval stops here";
    EXPECT_EQ(ignore_pending(db(), second.id).error(), kPendingAlreadyResolved) << "an ignore cannot overtake a send";
    // Releasing undoes a claim, so the same reply can be claimed again, as the next steps do.
    ASSERT_TRUE(release_pending(db(), second.id));
    EXPECT_EQ(status_of(second.id), "pending");
    ASSERT_TRUE(claim_pending(db(), second.id));
    ASSERT_TRUE(mark_pending_sent(db(), second.id));
    EXPECT_EQ(status_of(second.id), "sent");
    // Releasing a sent row reports success but changes nothing, so the result alone does not show
    // that a row went back to pending.
    ASSERT_TRUE(release_pending(db(), second.id));
    EXPECT_EQ(status_of(second.id), "sent") << "a sent row is never given back";

    const auto third = file();
    ASSERT_TRUE(claim_pending(db(), third.id));
    // The third reply is claimed but neither sent nor released. The reset returns such rows to
    // pending and must leave the sent one alone, or it could go out twice.
    ASSERT_TRUE(reset_interrupted_approvals(db()));
    EXPECT_EQ(status_of(third.id), "pending");
    EXPECT_EQ(status_of(second.id), "sent");
}

TEST_F(ReplyRecords, history_rows_as_each_writer_leaves_them) {
    AiAssistantRequest request;
    request.action = "translate";
    request.input = "Selamat pagi";
    auto id = record_history(db(), request, "openai", "gpt-5-2025", "Good morning", "manual", "generated", false,
                             std::nullopt);
    ASSERT_TRUE(id) << id.error();
    ASSERT_TRUE(record_auto_history(db(), 7, 1, "777", "Hi", "Hello", "gemini", "g", "automatic", "sent", true));
    // The automatic writer keeps the agent id in error_code even for a sent reply, so a filled
    // error_code does not by itself mean failure.
    EXPECT_EQ(query_text("SELECT error_code FROM ai_reply_history WHERE operation='auto_reply'"), "agent:7");
    EXPECT_EQ(query_int("SELECT COUNT(*) FROM ai_reply_history WHERE id=" + std::to_string(*id) +
                        " AND error_code IS NULL"),
              1);

    const auto rows = list_history(db(), 10);
    ASSERT_TRUE(rows) << rows.error();
    ASSERT_EQ(rows->size(), 2u);
    // Newest comes first, so the manual row, written first, is at index 1. Its request set no
    // account or chat, and both must appear as null, not be left out.
    const auto manual = write_record((*rows)[1]);
    EXPECT_TRUE(manual["accountId"].is_null());
    EXPECT_TRUE(manual["chatId"].is_null());
    EXPECT_EQ(manual["operation"], "translate");
    EXPECT_EQ(manual["incomingMessage"], "Selamat pagi");
    EXPECT_EQ(manual["mode"], "manual");
    EXPECT_EQ(manual["sent"], false);
    std::vector<std::string> keys;
    for (const auto& [key, value] : manual.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "operation", "accountId", "chatId", "incomingMessage", "aiResponse",
                                              "provider", "model", "mode", "status", "sent", "createdAt"}));
    const auto automatic = write_record((*rows)[0]);
    EXPECT_EQ(automatic["accountId"], 1);
    EXPECT_EQ(automatic["sent"], true);

    EXPECT_EQ(list_history(db(), 0)->size(), 1u) << "0 lists one row";
    exec("DELETE FROM telegram_accounts");
    // A limit of 1 picks the automatic row, the one that did have account 1, so the null here
    // comes from deleting the account.
    EXPECT_TRUE(write_record((*list_history(db(), 1))[0])["accountId"].is_null()) << "the row outlives its account";
    ASSERT_TRUE(clear_history(db()));
    EXPECT_TRUE(list_history(db(), 500)->empty());
}

TEST_F(ReplyRecords, the_history_list_stops_at_five_hundred) {
    // The recursive query counts from 1 to 600 and inserts one row per number, which puts 100 rows
    // beyond the cap.
    exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<600) "
         "INSERT INTO ai_reply_history(operation,provider,model,status) SELECT 'rewrite','openai','m','generated' FROM n");
    EXPECT_EQ(list_history(db(), 1000)->size(), 500u);
    // This is the largest unsigned 32-bit value. Narrowed to a signed 32-bit integer it would
    // become -1, and SQLite treats a negative LIMIT as no limit, so the cap has to apply before
    // any such conversion.
    EXPECT_EQ(list_history(db(), 4'294'967'295u)->size(), 500u);
    EXPECT_EQ(list_history(db(), 2)->front().id, 600);
}

TEST_F(ReplyRecords, usage_handoffs_and_summaries) {
    ASSERT_TRUE(record_usage(db(), "openai", "gpt-5", "translate", 0, 0, false, std::string("AI_RATE_LIMIT")));
    ASSERT_TRUE(record_usage(db(), "openai", "gpt-5-2025", "translate", 12, 3, true, std::nullopt));
    EXPECT_EQ(query_int("SELECT COUNT(*) FROM ai_usage_stats WHERE success=0 AND error_code='AI_RATE_LIMIT' "
                        "AND input_tokens=0 AND model='gpt-5'"),
              1);
    EXPECT_EQ(query_int("SELECT COUNT(*) FROM ai_usage_stats WHERE success=1 AND error_code IS NULL AND input_tokens=12 "
                        "AND output_tokens=3"),
              1);

    ASSERT_TRUE(create_handoff(db(), "telegram", 1, "777", "Keyword exclusion matched"));
    // In SQL, joining with a NULL gives NULL, so this text also proves that the chat title is
    // stored as an empty string: nothing stands between the two bars.
    EXPECT_EQ(query_text("SELECT status || '|' || chat_title || '|' || source_type FROM ai_handoff_queue"), "open||telegram");
    EXPECT_FALSE(create_handoff(db(), "email", 1, "777", "x")) << "the table refuses other sources";

    ASSERT_TRUE(clear_summaries(db())) << "an empty table clears";
    exec("INSERT INTO ai_chat_summaries(account_id,chat_id,summary,provider,model) VALUES (1,'7','s','openai','m')");
    ASSERT_TRUE(clear_summaries(db()));
    EXPECT_EQ(query_int("SELECT COUNT(*) FROM ai_chat_summaries"), 0);
}

}  // namespace
}  // namespace qp::ai
