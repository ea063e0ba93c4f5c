// The automatic-answer safety limit and the burst registry, on a real store whose history rows are dated
// by SQL relative to the database's own clock.
#include <gtest/gtest.h>

#include "ai/ai_service.hpp"
#include "ai/pipeline_limits.hpp"
#include "support/store_fixture.hpp"

namespace qp::ai {
namespace {

// The second account lets a test put the same chat id under another account.
class SafetyLimit : public test::StoreTest {
protected:
    void SetUp() override {
        StoreTest::SetUp();
        if (HasFatalFailure()) return;
        exec("INSERT INTO telegram_accounts (id, account_uuid, local_label, session_directory) VALUES "
             "(1, 'u-1', 'One', 's1'), (2, 'u-2', 'Two', 's2')");
    }
    // A reply history row of account 1 in chat "777", its age given as an SQLite modifier.
    void history_row(const std::string& age, int sent = 1, const std::string& chat = "777", int account = 1) {
        // Operation and status stay the same even when sent is 0, so the sent flag alone tells
        // counted rows from uncounted ones.
        exec("INSERT INTO ai_reply_history (operation, account_id, chat_id, provider, model, mode, status, sent, "
             "created_at) VALUES ('auto_reply', " + std::to_string(account) + ", '" + chat +
             "', 'openai', 'm', 'automatic', 'sent', " + std::to_string(sent) + ", datetime('now', '" + age + "'))");
    }
};

TEST_F(SafetyLimit, cooldown_and_hourly_count_follow_the_sent_rows) {
    struct Case {
        const char* name;
        std::vector<std::string> sent_ages;    // rows with sent 1, oldest inserted first
        std::vector<std::string> unsent_ages;  // rows with sent 0
        std::int64_t cooldown;
        std::int64_t max_replies;
        bool reached;
    };
    // Both limits are checked at their edges. With a cooldown of 10, an age of 4 s is inside and
    // an age of 10 s is already out; the hourly count then decides, and one reply against a
    // maximum of 1 is reached. Five replies within the hour reach 5, but with one of them at 61
    // minutes four remain and the limit is not reached.
    const Case cases[] = {
        {"a reply 4 s ago is inside a cooldown of 10", {"-4 seconds"}, {}, 10, 20, true},
        {"a reply exactly 10 s ago has left a cooldown of 10", {"-10 seconds"}, {}, 10, 20, false},
        {"exactly 10 s ago, the hourly count then decides", {"-10 seconds"}, {}, 10, 1, true},
        {"a cooldown of 0 never triggers", {"-0 seconds"}, {}, 0, 20, false},
        {"no replies allowed is reached even in a fresh chat", {}, {}, 0, 0, true},
        {"one reply allowed in a fresh chat", {}, {}, 10, 1, false},
        {"five replies within the hour reach five",
         {"-50 minutes", "-40 minutes", "-30 minutes", "-20 minutes", "-10 minutes"}, {}, 10, 5, true},
        {"a sixth reply older than the hour is not counted",
         {"-61 minutes", "-50 minutes", "-40 minutes", "-30 minutes", "-20 minutes"}, {}, 10, 5, false},
        {"unsent rows never count", {}, {"-1 seconds", "-2 seconds", "-3 seconds"}, 10, 1, false},
        {"only the newest sent row decides the cooldown", {"-2 seconds", "-100 seconds"}, {}, 10, 20, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share account 1 and chat 777, so rows left from one case would count in the
        // next.
        exec("DELETE FROM ai_reply_history");
        // Rows go in as listed, so the last age listed is the row inserted last. In the final case
        // that is the one 100 s old, and it decides the cooldown although the row inserted before
        // it is dated only 2 s ago.
        for (const auto& age : c.sent_ages) history_row(age);
        for (const auto& age : c.unsent_ages) history_row(age, 0);
        // The agent is not saved; the check takes both limits from the struct it is given.
        AiAgent agent;
        agent.cooldown_seconds = c.cooldown;
        agent.max_consecutive_replies = c.max_replies;
        auto reached = auto_reply_limit_reached(db(), agent, 1, "777");
        ASSERT_TRUE(reached) << reached.error();
        EXPECT_EQ(*reached, c.reached);
    }
}

TEST_F(SafetyLimit, other_chats_and_accounts_do_not_count) {
    // Each row differs from the question in one part only, the chat here and the account below. If
    // either were matched, its age of 1 s would trip the cooldown of 10 and its count would reach
    // the maximum of 1.
    history_row("-1 seconds", 1, "778");
    history_row("-1 seconds", 1, "777", 2);
    AiAgent agent;
    agent.cooldown_seconds = 10;
    agent.max_consecutive_replies = 1;
    auto reached = auto_reply_limit_reached(db(), agent, 1, "777");
    ASSERT_TRUE(reached) << reached.error();
    EXPECT_FALSE(*reached);
}

TEST_F(SafetyLimit, generations_count_per_account_and_chat) {
    platform::Shell shell;
    auto logger = logging::DiagnosticLogger::initialize(data_directory());
    ASSERT_TRUE(logger) << logger.error();
    auto ai = AiService::initialize(shell, db(), *logger, update::UpdateRuntime::create());
    ASSERT_TRUE(ai) << ai.error();
    // Before a chat has been given a number, even 0 does not pass as its latest.
    EXPECT_FALSE(ai->is_latest_generation(1, "777", 0));
    EXPECT_EQ(ai->next_generation(1, "777"), 1u);
    EXPECT_EQ(ai->next_generation(1, "777"), 2u);
    EXPECT_EQ(ai->next_generation(1, "778"), 1u);
    EXPECT_EQ(ai->next_generation(2, "777"), 1u);
    // The second call for this chat made number 1 stale, which is how an older run can tell that a
    // newer message has arrived.
    EXPECT_FALSE(ai->is_latest_generation(1, "777", 1));
    EXPECT_TRUE(ai->is_latest_generation(1, "777", 2));
    EXPECT_FALSE(ai->is_latest_generation(1, "779", 1));
}

}  // namespace
}  // namespace qp::ai
