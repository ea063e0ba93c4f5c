// Saving, listing and counting broadcasts through the real dispatcher, on a real store.
#include <gmock/gmock.h>

#include <fstream>
#include <sstream>

#include "commands/bot_broadcast_commands.hpp"
#include "support/dispatcher_fixture.hpp"

namespace qp::commands {
namespace {

using ::testing::HasSubstr;

// Each test starts with two bots in the store. Saves, lists and counts go through the dispatcher
// with the base's ok() and error(), while exec() and text() work on the tables directly, for
// states that a save does not produce and for checking what was written.
class BotBroadcastCommands : public test::DispatcherTest {
protected:
    BotBroadcastCommands() : DispatcherTest("qp-bot-broadcasts") {}
    void register_commands(Dispatcher& dispatcher) override { register_bot_broadcast_commands(dispatcher); }
    // The base has to run first because exec() needs its database. A fatal failure in there
    // returns from the base function alone, so it is asked for here before the store is used.
    void SetUp() override {
        DispatcherTest::SetUp();
        if (HasFatalFailure()) return;
        // Bot 1 is enabled and bot 2 is not, which gives the analytics tests their 2 bots and 1
        // active bot.
        for (int id : {1, 2}) {
            const auto n = std::to_string(id);
            exec("INSERT INTO telegram_bots(id,bot_uuid,token_reference,local_name,telegram_bot_id,display_name,"
                 "username,enabled)VALUES(" + n + ",'u" + n + "','r" + n + "','Bot','" + n + "','Bot','bot'," +
                 (id == 1 ? "1" : "0") + ")");
        }
    }

    // The ASSERT macros return from this helper and not from the test, so a failed statement marks
    // the test as failed and the test carries on.
    void exec(const std::string& sql) {
        auto connection = database().connect();
        ASSERT_TRUE(connection) << connection.error();
        auto done = connection->exec(sql);
        ASSERT_TRUE(done) << sql << ": " << done.error();
    }
    // A failed connection or query reads as an empty string, which matches none of the values the
    // tests compare with.
    std::string text(const std::string& sql) {
        auto connection = database().connect();
        return connection ? connection->query_text(sql).value_or("") : "";
    }

    // A complete broadcast as a caller would send it. The save does not take over the id, status
    // and createdAt given here, and it trims the name to "Launch".
    static Json value(std::string message = "Hello", Json scheduled = nullptr, std::int64_t bot = 1) {
        return {{"id", 0},         {"botId", bot},          {"name", " Launch "},          {"message", std::move(message)},
                {"buttons", Json::array()}, {"status", "completed"}, {"scheduledAt", std::move(scheduled)},
                {"startedAt", nullptr}, {"completedAt", nullptr}, {"createdAt", "whenever"}};
    }
    // The id argument decides what happens: null inserts a row and a number updates that row. The
    // id inside the value stays 0 in both cases.
    Json save(Json id, Json broadcast) { return ok("save_bot_broadcast", {{"id", std::move(id)}, {"value", std::move(broadcast)}}); }
    std::string save_error(Json id, Json broadcast) {
        return error("save_bot_broadcast", {{"id", std::move(id)}, {"value", std::move(broadcast)}});
    }
};

TEST_F(BotBroadcastCommands, refused_saves_write_nothing) {
    Json blank_name = value();
    blank_name["name"] = " \n";
    Json no_created = value();
    no_created.erase("createdAt");
    struct Case {
        Json broadcast;
        const char* error;
    };
    // The message limit is 4096 and counts the text as given: 4096 letters plus one blank make
    // 4097 and are refused. Bot 7 passes the field checks and fails on the foreign key, and
    // createdAt has to be present although its value is not kept.
    const Case cases[] = {
        {value(std::string(4097, 'a')), "BOT_BROADCAST_INVALID"},
        {value(std::string(4096, 'a') + " "), "BOT_BROADCAST_INVALID"},
        {value("   "), "BOT_BROADCAST_INVALID"},
        {blank_name, "BOT_BROADCAST_INVALID"},
        {value("Hi", nullptr, 7), "FOREIGN KEY constraint failed"},
        {no_created, "createdAt"},
    };
    for (const auto& c : cases) {
        EXPECT_THAT(save_error(nullptr, c.broadcast), HasSubstr(c.error)) << c.broadcast.dump().substr(0, 120);
    }
    // This has to be read before the next save, which succeeds at exactly 4096 and writes the
    // first row.
    EXPECT_EQ(text("SELECT COUNT(*) FROM bot_broadcasts"), "0");
    EXPECT_EQ(save(nullptr, value(std::string(4096, 'a')))["message"].get<std::string>().size(), 4096u);
}

TEST_F(BotBroadcastCommands, status_follows_the_schedule_and_only_drafts_and_scheduled_change) {
    const auto created = save(nullptr, value());
    std::vector<std::string> members;
    for (const auto& [key, member] : created.items()) members.push_back(key);
    // The expected list is not alphabetical, so it fixes the order of the members as well as their
    // names.
    EXPECT_EQ(members, (std::vector<std::string>{"id", "botId", "name", "message", "buttons", "status", "scheduledAt",
                                                 "startedAt", "completedAt", "createdAt"}));
    EXPECT_EQ(created["name"], "Launch");
    EXPECT_EQ(created["status"], "draft");
    EXPECT_NE(created["createdAt"], "whenever");
    const auto id = created["id"].get<std::int64_t>();

    const auto scheduled = save(id, value("Hello", "2030-01-01T10:00:00.000Z"));
    EXPECT_EQ(scheduled["status"], "scheduled");
    EXPECT_EQ(scheduled["scheduledAt"], "2030-01-01T10:00:00.000Z");
    const auto back = save(id, value("Again"));
    EXPECT_EQ(back["status"], "draft");
    EXPECT_TRUE(back["scheduledAt"].is_null());
    EXPECT_EQ(back["message"], "Again");

    // Set by SQL because a save derives the status from scheduledAt and ignores the one it is
    // given.
    exec("UPDATE bot_broadcasts SET status='completed' WHERE id=" + std::to_string(id));
    // A save on a completed broadcast does not fail. It returns the stored row, still with "Again"
    // and without the new schedule.
    const auto kept = save(id, value("Changed", "2030-01-01T10:00:00.000Z"));
    EXPECT_EQ(kept["status"], "completed");
    EXPECT_EQ(kept["message"], "Again");

    EXPECT_EQ(save_error(99, value()), "Query returned no rows");
}

TEST_F(BotBroadcastCommands, an_update_registers_its_buttons_under_the_rows_bot) {
    const auto id = save(nullptr, value())["id"].get<std::int64_t>();
    // The value names bot 2 while the row belongs to bot 1. The row's bot wins, both in the answer
    // and for the registered callback action.
    Json with_button = value("Hello", nullptr, 2);
    with_button["buttons"] = Json::array(
        {Json::array({{{"text", "Talk"}, {"kind", "callback"}, {"action", {{"actionType", "human_handoff"}}}}})});
    const auto saved = save(id, with_button);
    EXPECT_EQ(saved["botId"], 1);
    const auto key = saved["buttons"][0][0]["callbackData"].get<std::string>();
    EXPECT_EQ(text("SELECT bot_id FROM bot_callback_actions WHERE callback_key='" + key + "'"), "1");

    // An unknown id registers nothing.
    EXPECT_EQ(save_error(99, with_button), "Query returned no rows");
    // The one action is from the successful save above.
    EXPECT_EQ(text("SELECT COUNT(*) FROM bot_callback_actions"), "1");
}

TEST_F(BotBroadcastCommands, lists_newest_first_per_bot_or_all_and_reads_damaged_keyboards_as_none) {
    save(nullptr, value("one"));
    save(nullptr, value("two", nullptr, 2));
    save(nullptr, value("three"));
    // Damages the keyboard of the newest row, which must still be listed, with an empty button
    // array.
    exec("UPDATE bot_broadcasts SET inline_keyboard_json='not json' WHERE message='three'");
    const auto all = ok("list_bot_broadcasts", {{"botId", nullptr}});
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0]["message"], "three");
    EXPECT_EQ(all[0]["buttons"], Json::array());
    EXPECT_EQ(all[2]["message"], "one");
    const auto first = ok("list_bot_broadcasts", {{"botId", 1}});
    ASSERT_EQ(first.size(), 2u);
    EXPECT_EQ(first[1]["message"], "one");
}

TEST_F(BotBroadcastCommands, analytics_counts_in_order) {
    // Chat 13 has opted out, so three rows count as two subscribers.
    exec("INSERT INTO bot_subscribers(bot_id,telegram_user_id,chat_id,opted_out)VALUES(1,'a','11',0),(1,'b','12',0),(1,'c','13',1)");
    const auto id = std::to_string(save(nullptr, value())["id"].get<std::int64_t>());
    // The "uncertain" recipient belongs to neither total: three rows give one sent and one failed.
    exec("INSERT INTO bot_broadcast_recipients(broadcast_id,chat_id,status)VALUES(" + id + ",'11','sent'),(" + id +
         ",'12','failed'),(" + id + ",'13','uncertain')");
    const auto totals = ok("get_bot_analytics");
    // Comparing the dumped text checks the order of the members along with the numbers.
    EXPECT_EQ(totals.dump(), R"({"bots":2,"activeBots":1,"subscribers":2,"conversations":0,"messages":0,)"
                             R"("broadcasts":1,"sentRecipients":1,"failedRecipients":1})");
}

}  // namespace
}  // namespace qp::commands

namespace qp::commands {
namespace {

TEST_F(BotBroadcastCommands, an_unreadable_count_is_zero_and_logged) {
    exec("INSERT INTO bot_subscribers(bot_id,telegram_user_id,chat_id)VALUES(1,'a','11')");
    save(nullptr, value());
    // Both recipient counts read this table, so both fail, while the other six counts must still
    // come out right in the same answer.
    exec("DROP TABLE bot_broadcast_recipients");
    const auto totals = ok("get_bot_analytics");
    EXPECT_EQ(totals.dump(), R"({"bots":2,"activeBots":1,"subscribers":1,"conversations":0,"messages":0,)"
                             R"("broadcasts":1,"sentRecipients":0,"failedRecipients":0})");
    std::ifstream log(state_->logger.path());
    std::stringstream lines;
    lines << log.rdbuf();
    EXPECT_THAT(lines.str(), HasSubstr("[WARN] bot_analytics_failed: sentRecipients"));
    EXPECT_THAT(lines.str(), HasSubstr("[WARN] bot_analytics_failed: failedRecipients"));
}

}  // namespace
}  // namespace qp::commands
