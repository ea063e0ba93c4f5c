// The slash-command and inbox commands through the real dispatcher and runtime, with the fake Bot API
// over HTTPS on loopback.
#include <gmock/gmock.h>

#include "bot_token.hpp"
#include "commands/bot_answer_commands.hpp"
#include "commands/bot_commands.hpp"
#include "fakes/bot_api/fake_bot_api.hpp"
#include "secrets/backend.hpp"
#include "secrets/secret_store.hpp"
#include "support/dispatcher_fixture.hpp"

namespace qp::commands {
namespace {

using bots::test::kToken;

// Runs bridge commands against a connected bot whose Bot API is a local fake and whose secrets
// stay in memory. SetUp connects the bot and then clears the fake's record, so each test sees the
// requests its own commands cause. Tests call a command through ok or error, then compare both the
// JSON answer and the request body that reached the fake.
class BotAnswerCommands : public test::DispatcherTest {
protected:
    BotAnswerCommands() : DispatcherTest("qp-bot-answer-commands") {}
    void register_commands(Dispatcher& dispatcher) override {
        register_bot_commands(dispatcher);
        register_bot_answer_commands(dispatcher);
    }
    bots::BotOptions bot_options() override {
        bots::BotOptions options;
        options.base_url = fake.base();
        // The fake serves HTTPS with a certificate from the test authority, so the client needs
        // that authority's bundle to accept the connection.
        options.ca_bundle = fake_http::TestCertificateAuthority::shared().bundle();
        return options;
    }
    // The keychain and the fake's token are in place before the bot is connected, because
    // connecting uses both. A fatal failure in the base SetUp returns from that function alone,
    // hence the check before going on.
    void SetUp() override {
        secrets::use_backend(keychain);
        fake.add_token(kToken, {{"id", 777}, {"first_name", "Shop Bot"}, {"username", "shop_bot"}});
        DispatcherTest::SetUp();
        if (HasFatalFailure()) return;
        ok("connect_telegram_bot", {{"input", {{"token", kToken}, {"localName", "Shop"}}}});
        // Drops the requests made while connecting, so counts in the tests start from zero.
        fake.reset();
    }
    // The null outer id asks for a new command. The name is passed on unchanged, so tests can try
    // spaces, slashes and capitals.
    static Json start(const std::string& name) {
        return {{"id", nullptr},
                {"value",
                 {{"id", 0}, {"botId", 1}, {"command", name}, {"description", "Begin"}, {"response", "Welcome"},
                  {"buttons", Json::array()}, {"enabled", true}}}};
    }

    // The bot's worker polls meanwhile; only these methods count.
    std::vector<fake_bot_api::BotRequest> requests_of(const std::string& method) const {
        std::vector<fake_bot_api::BotRequest> found;
        for (const auto& request : fake.requests()) {
            if (request.method == method) found.push_back(request);
        }
        return found;
    }

    std::shared_ptr<secrets::MemoryBackend> keychain = std::make_shared<secrets::MemoryBackend>();
    fake_bot_api::FakeBotApi fake;
};

TEST_F(BotAnswerCommands, commands_are_saved_listed_and_deleted_through_the_bridge) {
    // Spaces, the slash and the capital are removed before saving, so " /Start " is stored as
    // "start".
    const auto saved = ok("save_bot_command", start(" /Start "));
    EXPECT_EQ(saved["command"], "start");
    ASSERT_EQ(requests_of("setMyCommands").size(), 1u);
    EXPECT_EQ(requests_of("setMyCommands")[0].body, R"({"commands":[{"command":"start","description":"Begin"}]})");
    EXPECT_EQ(error("save_bot_command", start("a-b")), "BOT_COMMAND_INVALID");
    // "START" is reduced to "start" as well, so it collides with the row saved above.
    EXPECT_THAT(error("save_bot_command", start("START")), ::testing::HasSubstr("UNIQUE"));
    auto without_buttons = start("help");
    without_buttons["value"].erase("buttons");
    EXPECT_EQ(ok("save_bot_command", without_buttons)["buttons"], Json::array());
    // The two rows are "start" and "help"; the refused saves left nothing behind.
    EXPECT_EQ(ok("list_bot_commands", {{"botId", 1}}).size(), 2u);
    EXPECT_EQ(ok("list_bot_commands", {{"botId", 9}}), Json::array());
    EXPECT_EQ(error("delete_bot_command", {{"id", 99}}), "Query returned no rows");
    EXPECT_EQ(ok("delete_bot_command", {{"id", saved["id"]}}), Json(nullptr));
}

TEST_F(BotAnswerCommands, send_bot_text_answers_the_stored_record) {
    const auto sent =
        ok("send_bot_text", {{"botId", 1}, {"chatId", "42"}, {"text", "Hello"}, {"buttons", Json::array()}});
    EXPECT_EQ(sent["sentBy"], "user");
    EXPECT_EQ(sent["text"], "Hello");
    ASSERT_EQ(requests_of("sendMessage").size(), 1u);
    // An empty button list leaves the keyboard out of the request altogether.
    EXPECT_EQ(requests_of("sendMessage")[0].body, R"({"chat_id":"42","text":"Hello"})");
    // A row without buttons is refused. The count below stays at one, which shows that the refusal
    // comes before any send.
    EXPECT_EQ(error("send_bot_text", {{"botId", 1}, {"chatId", "42"}, {"text", "Hi"}, {"buttons", Json::parse("[[]]")}}),
              "BOT_BUTTON_INVALID");
    EXPECT_EQ(requests_of("sendMessage").size(), 1u);
}

}  // namespace
}  // namespace qp::commands
