// Saving and deleting slash commands: the checks of a name, the stored reply, and the menu each change
// publishes to Telegram for the bot that owns the command.
#include <future>

#include "bot_answers_fixture.hpp"
#include "bots/slash_commands.hpp"

namespace qp::bots::test {
namespace {

// Saves and deletes slash commands through the running service and compares three things: the
// answer, the stored row and the setMyCommands bodies the fake recorded. save() and remove() block
// until the service's callback, which comes after the publishing, so menus() can be read straight
// away. The order is check, store, publish: a bad name or a duplicate publishes nothing, while a
// menu that Telegram refuses leaves its row behind. The sample values carry blanks around the
// description and reply, so the stored forms also show the trimming.
BotCommand command(const std::string& name, std::int64_t bot = 1, bool enabled = true) {
    BotCommand value;
    value.bot_id = bot;
    value.command = name;
    value.description = " Begin ";
    value.response = " Welcome ";
    value.enabled = enabled;
    return value;
}

class CommandMenuTest : public BotAnswersTest {
protected:
    Result<BotCommand> save(std::optional<std::int64_t> id, BotCommand value) {
        std::promise<Result<BotCommand>> done;
        auto answer = done.get_future();
        // A null id inserts and a given id updates that row. The promise lives in this frame,
        // which get() keeps alive until the callback has run.
        service->save_command(id, std::move(value), [&done](Result<BotCommand> saved) { done.set_value(std::move(saved)); });
        return answer.get();
    }
    Status remove(std::int64_t id) {
        std::promise<Status> done;
        auto answer = done.get_future();
        service->delete_command(id, [&done](Status deleted) { done.set_value(std::move(deleted)); });
        return answer.get();
    }
    std::vector<std::string> menus(const std::string& token = kToken) const {
        std::vector<std::string> bodies;
        for (const auto& request : sent("setMyCommands")) {
            // Both bots talk to the same fake, so the token tells whose menu it is; back() is then
            // that bot's latest.
            if (request.token == token) bodies.push_back(request.body);
        }
        return bodies;
    }
};

TEST_F(CommandMenuTest, a_saved_command_is_stored_bare_and_published) {
    // Blanks, the slash and the capital all go: the stored name is start.
    auto saved = save(std::nullopt, command(" /Start "));
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_EQ(write_record(*saved).dump(),
              R"({"id":1,"botId":1,"command":"start","description":"Begin","response":"Welcome","buttons":[],"enabled":true})");
    EXPECT_EQ(query_text("SELECT responses_json FROM bot_commands"), R"({"buttons":[],"default":"Welcome"})");
    EXPECT_THAT(menus(), ::testing::ElementsAre(R"({"commands":[{"command":"start","description":"Begin"}]})"));
}

TEST_F(CommandMenuTest, invalid_names_and_blank_texts_are_refused_before_anything_happens) {
    auto blank_description = command("ok");
    blank_description.description = "  ";
    auto blank_response = command("ok");
    blank_response.response = "\n";
    // Two slashes alone leave no name, é is a letter outside ASCII, and a blank description or
    // reply is refused with the same code as a bad name.
    for (const auto& value : {command("a-b"), command("//"), command("é"), command(""), command("a b"),
                              blank_description, blank_response}) {
        const auto saved = save(std::nullopt, value);
        ASSERT_FALSE(saved) << value.command;
        EXPECT_EQ(saved.error(), kCommandInvalid) << value.command;
    }
    EXPECT_TRUE(fake.requests().empty());
    EXPECT_EQ(query_int("SELECT count(*) FROM bot_commands"), 0);
    auto long_name = save(std::nullopt, command(std::string(40, 'x')));
    EXPECT_TRUE(long_name) << long_name.error();
}

TEST_F(CommandMenuTest, a_second_command_of_the_same_name_is_refused_by_the_store_and_publishes_nothing) {
    ASSERT_TRUE(save(std::nullopt, command("start")));
    fake.reset();
    // Stripped of both slashes and lowered, this is start again. The table's unique constraint
    // finds the clash, and its message is passed on as the error.
    const auto again = save(std::nullopt, command("//START"));
    ASSERT_FALSE(again);
    EXPECT_THAT(again.error(), ::testing::HasSubstr("UNIQUE"));
    EXPECT_TRUE(fake.requests().empty());
}

TEST_F(CommandMenuTest, the_menu_holds_enabled_commands_in_byte_order) {
    ASSERT_TRUE(save(std::nullopt, command("b")));
    ASSERT_TRUE(save(std::nullopt, command("_x")));
    ASSERT_TRUE(save(std::nullopt, command("9", 1, false)));
    ASSERT_TRUE(save(std::nullopt, command("a")));
    // Byte order puts _ (0x5F) before a (0x61). The disabled 9 (0x39) is missing from the menu but
    // comes first in the list below.
    EXPECT_EQ(menus().back(),
              R"({"commands":[{"command":"_x","description":"Begin"},{"command":"a","description":"Begin"},)"
              R"({"command":"b","description":"Begin"}]})");
    std::vector<std::string> names;
    const auto listed = list_commands(db(), 1);
    ASSERT_TRUE(listed) << listed.error();
    for (const auto& each : *listed) names.push_back(each.command);
    EXPECT_THAT(names, ::testing::ElementsAre("9", "_x", "a", "b"));
}

TEST_F(CommandMenuTest, disabling_and_deleting_the_only_command_publishes_an_empty_menu) {
    const auto saved = save(std::nullopt, command("start"));
    ASSERT_TRUE(saved);
    ASSERT_TRUE(save(saved->id, command("start", 1, false)));
    EXPECT_EQ(menus().back(), R"({"commands":[]})");
    EXPECT_EQ(query_int("SELECT count(*) FROM bot_commands"), 1);
    ASSERT_TRUE(save(saved->id, command("start")));
    ASSERT_TRUE(remove(saved->id));
    EXPECT_EQ(menus().back(), R"({"commands":[]})");
    const auto unknown = remove(99);
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error(), "Query returned no rows");
    // Create, disable, enable and delete published one menu each; the failed delete added none.
    EXPECT_EQ(menus().size(), 4u);
}

TEST_F(CommandMenuTest, a_refused_menu_is_the_answer_and_the_row_stays) {
    fake.script(kToken, "setMyCommands",
                fake_bot_api::FakeBotApi::envelope({{"ok", false}, {"error_code", 400}, {"description", "bad"}}, 400));
    const auto saved = save(std::nullopt, command("start"));
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error(), "BOT_API_ERROR");
    // The row was written before the menu went out and is not taken back, so creating start again
    // would meet the unique constraint.
    EXPECT_EQ(query_text("SELECT command FROM bot_commands"), "start");
}

TEST_F(CommandMenuTest, an_update_publishes_for_the_bot_that_owns_the_row) {
    insert_bot(2, kOtherToken);
    const auto theirs = save(std::nullopt, command("help", 2));
    ASSERT_TRUE(theirs) << theirs.error();
    ASSERT_TRUE(save(std::nullopt, command("start", 1)));
    fake.reset();
    // The value claims bot 1, but the row's own bot 2 wins: it stays the owner and its token
    // publishes.
    const auto updated = save(theirs->id, command("info", 1));
    ASSERT_TRUE(updated) << updated.error();
    EXPECT_EQ(updated->bot_id, 2);
    EXPECT_TRUE(menus(kToken).empty());
    EXPECT_THAT(menus(kOtherToken), ::testing::ElementsAre(R"({"commands":[{"command":"info","description":"Begin"}]})"));

    fake.reset();
    const auto unknown = save(99, command("x"));
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error(), "Query returned no rows");
    EXPECT_TRUE(fake.requests().empty());
}

TEST_F(CommandMenuTest, a_stored_reply_that_does_not_read_lists_empty) {
    // An object without a default reply and a text that is not JSON both read as empty, so one bad
    // row does not hide the others.
    add_command("a", "{}");
    add_command("b", "not json");
    const auto listed = list_commands(db(), 1);
    ASSERT_TRUE(listed) << listed.error();
    ASSERT_EQ(listed->size(), 2u);
    for (const auto& each : *listed) {
        EXPECT_EQ(each.response, "");
        EXPECT_TRUE(each.buttons.empty());
    }
}

}  // namespace
}  // namespace qp::bots::test
