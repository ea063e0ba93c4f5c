/*
 * Calls the restart, credentials, AI usage, custom action and update commands by name and compares
 * their JSON answers. Rows are put straight into the database with exec(), or through
 * offer_update(), before the command that reads them is called. Commands that answer null are
 * judged by their effect instead: a call noted by a fake, or the rows that remain.
 */
#include <gtest/gtest.h>

#include "commands/shell_commands.hpp"
#include "unit/commands/shell_fixture.hpp"
#include "update/status.hpp"

namespace qp::commands {
namespace {

using ShellCommands = test::ShellFixture;

TEST_F(ShellCommands, restart_and_credentials_go_through_the_shell) {
    EXPECT_TRUE(call("restart_app")->is_null());
    EXPECT_EQ(control_.calls, std::vector<std::string>{"restart"});
    EXPECT_TRUE(call("open_telegram_api_credentials")->is_null());
    EXPECT_EQ(opener_.opened(), std::vector<std::string>{"https://my.telegram.org/apps"});
}

TEST_F(ShellCommands, ai_usage_counts_by_period) {
    // The token counts make each sum tell which rows were counted: input 11 is the first two, 111
    // the first three, 1111 all four. The row with success 0 counts as a request, with its tokens,
    // as well as a failure.
    exec("INSERT INTO ai_usage_stats (provider, model, operation, input_tokens, output_tokens, success, created_at) VALUES "
         "('openai','m','reply',10,20,1,datetime('now')),"
         "('openai','m','reply',1,2,0,datetime('now','-3 days')),"
         "('openai','m','reply',100,200,1,datetime('now','-20 days')),"
         "('openai','m','reply',1000,2000,1,datetime('now','-5 years'))");
    // The draft counts as a generated reply but not as a sent one, and at ten days old it appears
    // for the month but not for the week.
    exec("INSERT INTO ai_reply_history (operation, provider, model, status, sent, created_at) VALUES "
         "('reply','openai','m','sent',1,datetime('now')),('reply','openai','m','draft',0,datetime('now','-10 days'))");
    exec("INSERT INTO ai_handoff_queue (source_type, source_id, chat_id, reason, created_at) VALUES "
         "('telegram',1,'5','asked',datetime('now','-40 days'))");
    struct Case {
        const char* period;
        Json expected;
    };
    auto figures = [](int r, int in, int out, int f, int g, int s, int h) {
        return Json{{"requests", r}, {"inputTokens", in}, {"outputTokens", out}, {"failures", f},
                    {"generatedReplies", g}, {"sentReplies", s}, {"handoffs", h}};
    };
    // Of the periods tried here only the exact "week" and "month" narrow the range. "Month", the
    // empty text and "year" all count everything, even the row from five years ago.
    const Case cases[] = {
        {"week", figures(2, 11, 22, 1, 1, 1, 0)},     {"month", figures(3, 111, 222, 1, 2, 1, 0)},
        {"Month", figures(4, 1111, 2222, 1, 2, 1, 1)}, {"", figures(4, 1111, 2222, 1, 2, 1, 1)},
        {"year", figures(4, 1111, 2222, 1, 2, 1, 1)},
    };
    for (const auto& c : cases) EXPECT_EQ(*call("get_ai_usage", Json{{"period", c.period}}.dump()), c.expected) << c.period;
}

TEST_F(ShellCommands, ai_usage_fails_when_any_count_fails) {
    // With no rows the token sums must still come out as 0, although SQL's SUM gives null there.
    EXPECT_EQ(*call("get_ai_usage", R"({"period":"today"})"),
              (Json{{"requests", 0}, {"inputTokens", 0}, {"outputTokens", 0}, {"failures", 0}, {"generatedReplies", 0},
                    {"sentReplies", 0}, {"handoffs", 0}}));
    // With foreign keys on, SQLite deletes a table's rows before dropping it and checks references
    // to them, so they go off first. One missing table then fails the whole answer rather than
    // giving handoffs as 0.
    exec("PRAGMA foreign_keys=OFF; DROP TABLE ai_handoff_queue");
    auto answer = call("get_ai_usage", R"({"period":"today"})");
    ASSERT_FALSE(answer);
    EXPECT_NE(answer.error().find("no such table: ai_handoff_queue"), std::string::npos) << answer.error();
}

TEST_F(ShellCommands, custom_actions_list_favourites_first_then_by_name_ignoring_case) {
    exec("INSERT INTO ai_custom_actions (name, prompt, favourite) VALUES ('Zeta','p',0),('alpha','p',0),"
         "('Beta','p',0),('omega','p',1)");
    auto listed = call("list_ai_custom_actions");
    ASSERT_TRUE(listed) << listed.error();
    std::vector<std::string> names;
    for (const auto& action : *listed) names.push_back(action["name"]);
    // Plain byte order would put Zeta before alpha; ignoring case gives alpha, Beta, Zeta, with
    // the one favourite ahead of them.
    EXPECT_EQ(names, (std::vector<std::string>{"omega", "alpha", "Beta", "Zeta"}));
    std::vector<std::string> keys;
    for (const auto& [key, value] : (*listed)[0].items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "name", "prompt", "favourite", "createdAt", "updatedAt"}));
    EXPECT_EQ((*listed)[0]["favourite"], true);

    auto id = (*listed)[0]["id"].get<std::int64_t>();
    // The second delete finds no row and still answers null. Three of the four actions remain.
    for (int i = 0; i < 2; ++i) EXPECT_TRUE(call("delete_ai_custom_action", Json{{"id", id}}.dump())->is_null());
    EXPECT_EQ(count("SELECT COUNT(*) FROM ai_custom_actions"), 3);
}

// Stores a check's outcome that offers latest as an optional update.
void offer_update(const db::Database& database, const std::string& latest) {
    auto status = update::UpdateStatus::initial("stable", std::nullopt);
    status.state = "available";
    status.latest_version = latest;
    status.update_available = true;
    // A failed assertion here leaves only this helper; the calling test goes on.
    ASSERT_TRUE(update::persist_status(database, status));
}

TEST_F(ShellCommands, update_status_starts_not_checked) {
    auto status = call("get_update_status");
    ASSERT_TRUE(status) << status.error();
    EXPECT_EQ((*status)["state"], "not_checked");
    EXPECT_EQ((*status)["channel"], "stable");
    EXPECT_EQ((*status)["ignored"], false);
    EXPECT_EQ(status->size(), 17u);
}

// The rule itself is tested with the update status; here, that the command decodes, answers the
// status and passes a refusal on as it is.
TEST_F(ShellCommands, ignoring_an_update_answers_the_status_or_the_refusal) {
    EXPECT_EQ(call("ignore_update_version", "{}").error(),
              "invalid args `version` for command `ignore_update_version`: command ignore_update_version missing "
              "required key version");
    EXPECT_EQ(call("ignore_update_version", R"({"version":"1.2.0"})").error(),
              "Only the currently offered optional update can be ignored.")
        << "nothing offered";
    offer_update(database(), "1.2.3.4");
    // The version asked for is the one offered, so this refusal is about its four-part form and
    // not about a mismatch.
    EXPECT_EQ(call("ignore_update_version", R"({"version":"1.2.3.4"})").error(), "The update version is invalid.");
    offer_update(database(), "1.2.0");
    auto ignored = call("ignore_update_version", R"({"version":"1.2.0"})");
    ASSERT_TRUE(ignored) << ignored.error();
    EXPECT_EQ((*ignored)["ignored"], true);
    EXPECT_EQ((*ignored)["latestVersion"], "1.2.0");
    EXPECT_EQ(ignored->size(), 17u);
    EXPECT_EQ((*call("get_update_status"))["ignored"], true);
    EXPECT_EQ(count("SELECT COUNT(*) FROM software_update_state WHERE ignored_optional_version = '1.2.0'"), 1);
}

}  // namespace
}  // namespace qp::commands
