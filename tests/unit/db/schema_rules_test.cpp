// The constraints other modules rely on: CHECK values, unique keys without regard to case, and what a
// delete takes with it or refuses.
#include <gmock/gmock.h>

#include "support/store_fixture.hpp"

namespace qp::db::testing {
namespace {

using qp::test::StoreTest;

// Every test starts from the same small set of linked rows, so a delete has dependents to remove,
// clear or be refused by. The tests then go through SQL alone, since the rules under test live in
// the schema and not in a C++ method.
class SchemaRules : public StoreTest {
protected:
    void SetUp() override {
        // The base set-up comes first because exec below needs a store to connect to.
        StoreTest::SetUp();
        // Parents are inserted before the rows that name them: the account before its group, the
        // group before its tags and members, the agent before the bot. The fixed id 1 lets later
        // statements refer to a row without looking it up. Values such as '/a', 'ua', 'Vip' and
        // '@Ana' also serve as the existing half of the unique key clashes tested below, so
        // changing one here can turn a refused case into an accepted one.
        exec(R"sql(
INSERT INTO telegram_accounts (id, local_label, session_directory, account_uuid, api_id) VALUES (1, 'A', '/a', 'ua', 1);
INSERT INTO contacts (id, first_name) VALUES (1, 'Ana');
INSERT INTO tags (id, name) VALUES (1, 'Vip');
INSERT INTO contact_tags (contact_id, tag_id) VALUES (1, 1);
INSERT INTO suppression_list (contact_id, recipient_identifier) VALUES (1, '@Ana');
INSERT INTO telegram_groups (id, account_id, telegram_chat_id, name, group_type) VALUES (1, 1, '-100', 'G', 'supergroup');
INSERT INTO telegram_group_tags (group_id, tag_id) VALUES (1, 1);
INSERT INTO telegram_group_members (group_id, telegram_user_id) VALUES (1, '7');
INSERT INTO auto_reply_rules (id, name, account_id, trigger_type, trigger_text, reply_message) VALUES (1, 'R', 1, 'k', 'hi', 'hello');
INSERT INTO chat_metadata (account_id, chat_id) VALUES (1, '5');
INSERT INTO ai_providers (provider, display_name) VALUES ('openai', 'OpenAI');
INSERT INTO ai_agents (id, name, provider, system_prompt) VALUES (1, 'Agent', 'openai', 'Be kind');
INSERT INTO ai_agent_knowledge (agent_id, title, content) VALUES (1, 'T', 'C');
INSERT INTO ai_account_settings (account_id, agent_id) VALUES (1, 1);
INSERT INTO ai_reply_history (operation, account_id, provider, model, status) VALUES ('reply', 1, 'openai', 'm', 'ok');
INSERT INTO telegram_bots (id, bot_uuid, token_reference, local_name, telegram_bot_id, display_name, username, ai_agent_id)
    VALUES (1, 'b', 'r', 'Bot', '9', 'Bot', 'bot', 1);
INSERT INTO bot_broadcasts (id, bot_id, name, message) VALUES (1, 1, 'N', 'M');
INSERT INTO bot_broadcast_recipients (broadcast_id, chat_id) VALUES (1, '1');
INSERT INTO bot_callback_actions (bot_id, callback_key, action_json) VALUES (1, 'k', '{}');
)sql");
    }

    // Hands the outcome back instead of asserting on it, so a test can expect a refusal and read
    // SQLite's text. A failed connect is returned as an error in the same way.
    Status run(const std::string& sql) const {
        auto connection = db().connect();
        if (!connection) return fail(connection.error());
        return connection->exec(sql);
    }
};

// The cases run in order on one store, and the changes of accepted ones stay. That is why the
// refused enabled_override of 2 uses chat 'd': chat 'c' already has a row from the case before it,
// and a clash with that row could hide the reason for the refusal.
TEST_F(SchemaRules, checks_and_unique_keys) {
    // The flag tells only whether the statement succeeded, not which rule refused it, so a refused
    // statement should break a single rule. The two account inserts show this: one repeats '/a'
    // with a new uuid, the other repeats 'ua' with a new directory.
    struct Case {
        const char* sql;
        bool accepted;
    };
    // An UPDATE that matches no row succeeds without testing any CHECK, so the refused updates
    // also depend on their table having a row. The contact, agent and bot come from SetUp above,
    // the settings rows from the base set-up.
    const Case cases[] = {
        {"INSERT INTO app_settings (id) VALUES (2)", false},
        {"INSERT INTO software_update_state (id) VALUES (2)", false},
        {"INSERT INTO ai_settings (id) VALUES (2)", false},
        {"UPDATE app_settings SET language = 'en-GB'", false},
        {"UPDATE app_settings SET language = 'zh-CN'", true},
        {"UPDATE app_settings SET theme = 'system'", false},
        {"UPDATE app_settings SET enter_sends = 2", false},
        {"UPDATE software_update_state SET update_channel = 'nightly'", false},
        {"UPDATE software_update_state SET update_channel = 'internal'", true},
        {"INSERT INTO telegram_accounts (local_label, session_directory, account_uuid) VALUES ('B', '/a', 'ub')", false},
        {"INSERT INTO telegram_accounts (local_label, session_directory, account_uuid) VALUES ('B', '/b', 'ua')", false},
        {"INSERT INTO tags (name) VALUES ('VIP')", false},
        {"INSERT INTO suppression_list (recipient_identifier) VALUES ('@ANA')", false},
        {"UPDATE contacts SET consent_status = 'maybe'", false},
        {"INSERT INTO telegram_groups (account_id, telegram_chat_id, name, group_type) VALUES (1, '-100', 'X', 'g')",
         false},
        {"INSERT INTO telegram_group_members (group_id, telegram_user_id) VALUES (1, '7')", false},
        {"INSERT INTO template_categories (name) VALUES ('marketing')", false},
        {"INSERT INTO saved_replies (shortcut, title, content) VALUES ('Hi', 't', 'c'), ('hI', 't', 'c')", false},
        {"UPDATE ai_agents SET mode = 'auto'", false},
        {"INSERT INTO ai_chat_settings (account_id, chat_id, enabled_override) VALUES (1, 'c', NULL)", true},
        {"INSERT INTO ai_chat_settings (account_id, chat_id, enabled_override) VALUES (1, 'd', 2)", false},
        {"INSERT INTO ai_pending_replies (account_id, chat_id, incoming_message, suggested_reply, mode, status) "
         "VALUES (1, 'c', 'i', 's', 'suggest', 'done')",
         false},
        {"INSERT INTO ai_handoff_queue (source_type, source_id, chat_id, reason) VALUES ('email', 1, 'c', 'r')", false},
        {"UPDATE telegram_bots SET ai_mode = 'mixed'", false},
        {"INSERT INTO bot_auto_reply_rules (bot_id, name, trigger_type, response) VALUES (1, 'r', 'regex', 'x')", false},
        {"INSERT INTO bot_commands (bot_id, command, description) VALUES (1, 'start', 'a'), (1, 'start', 'b')", false},
        {"INSERT INTO telegram_bots (bot_uuid, token_reference, local_name, telegram_bot_id, display_name, username) "
         "VALUES ('b2', 'r2', 'Bot', '9', 'Bot', 'bot')",
         false},
    };
    // EXPECT lets the remaining cases run after a mismatch, and the streamed SQL tells which case
    // it was, as they all share one source line.
    for (const auto& c : cases) {
        EXPECT_EQ(run(c.sql).has_value(), c.accepted) << c.sql;
    }
}

TEST_F(SchemaRules, deleting_an_account_takes_its_rows_with_it) {
    ASSERT_TRUE(run("DELETE FROM telegram_accounts WHERE id = 1"));
    // Counts cannot be negative, so a sum of 0 means each table is empty. Group tags and members
    // were inserted with a group id and no account id, so they go by way of the deleted group.
    EXPECT_EQ(query_int("SELECT (SELECT COUNT(*) FROM telegram_groups) + (SELECT COUNT(*) FROM telegram_group_tags) + "
                        "(SELECT COUNT(*) FROM telegram_group_members) + (SELECT COUNT(*) FROM auto_reply_rules) + "
                        "(SELECT COUNT(*) FROM chat_metadata) + (SELECT COUNT(*) FROM ai_account_settings)"),
              0);
    // The history row is kept and only loses its account, so it still counts as 1 here.
    EXPECT_EQ(query_int("SELECT COUNT(*) FROM ai_reply_history WHERE account_id IS NULL"), 1);
}

// A campaign naming the account and a recipient naming the contact are enough to block both
// deletes. The account's cascading rows do not help: one refusing reference undoes the whole
// statement.
TEST_F(SchemaRules, references_without_a_delete_action_refuse_the_delete) {
    exec("INSERT INTO campaigns (id, name, account_id) VALUES (1, 'C', 1);"
         "INSERT INTO campaign_recipients (campaign_id, contact_id, recipient_identifier) VALUES (1, 1, '@ana');");
    // Matching on the text keeps a delete that fails for some other reason from passing as a
    // refusal.
    EXPECT_THAT(run("DELETE FROM telegram_accounts WHERE id = 1").error(), ::testing::HasSubstr("FOREIGN KEY"));
    EXPECT_THAT(run("DELETE FROM contacts WHERE id = 1").error(), ::testing::HasSubstr("FOREIGN KEY"));
    EXPECT_THAT(run("DELETE FROM ai_providers").error(), ::testing::HasSubstr("FOREIGN KEY"));
    // A campaign's recipients, logs and exports go with it; a log line outlives its recipient row.
    exec("INSERT INTO campaign_logs (campaign_id, event, message, recipient_id) VALUES (1, 'sent', 'ok', 1);"
         "INSERT INTO report_exports (campaign_id, format, file_path) VALUES (1, 'pdf', '/r.pdf');"
         "DELETE FROM campaign_recipients;");
    // The log named recipient 1, the id given to the first row of the table. A count of 1 shows
    // both that the log line survived and that its reference was cleared; failing either would
    // give 0.
    EXPECT_EQ(query_int("SELECT COUNT(*) FROM campaign_logs WHERE recipient_id IS NULL"), 1);
    ASSERT_TRUE(run("DELETE FROM campaigns"));
    EXPECT_EQ(query_int("SELECT (SELECT COUNT(*) FROM campaign_logs) + (SELECT COUNT(*) FROM report_exports)"), 0);
}

TEST_F(SchemaRules, deleting_an_agent_or_a_bot_clears_and_cascades) {
    // The agent goes before the bot so that the checks can see the bot outlive it with an empty
    // ai_agent_id.
    ASSERT_TRUE(run("DELETE FROM ai_agents"));
    EXPECT_EQ(query_int("SELECT COUNT(*) FROM ai_agent_knowledge"), 0);
    EXPECT_EQ(query_int("SELECT COUNT(*) FROM ai_account_settings WHERE agent_id IS NULL"), 1);
    EXPECT_EQ(query_int("SELECT COUNT(*) FROM telegram_bots WHERE ai_agent_id IS NULL"), 1);
    ASSERT_TRUE(run("DELETE FROM telegram_bots"));
    // The broadcast recipient names only its broadcast, so it takes two steps to reach it from the
    // bot.
    EXPECT_EQ(query_int("SELECT (SELECT COUNT(*) FROM bot_broadcasts) + (SELECT COUNT(*) FROM bot_broadcast_recipients) "
                        "+ (SELECT COUNT(*) FROM bot_callback_actions)"),
              0);
}

}  // namespace
}  // namespace qp::db::testing
