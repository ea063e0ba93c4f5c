// The chat commands through the real dispatcher and runtime, on a real store, with no TDLib loaded: what
// is checked here is decided before any request (decoding, the frame, the store commands).
#include <gtest/gtest.h>

#include <future>
#include <stdexcept>

#include "app/commands.hpp"
#include "app/runtime.hpp"
#include "commands/chat_commands.hpp"
#include "commands/dispatcher.hpp"
#include "platform/recording_desktop.hpp"
#include "state/app_state.hpp"
#include "support/temp_dir.hpp"

namespace qp::chats {
namespace {

// Each test gets a fresh data directory with a store, the services and a dispatcher that knows
// only the chat commands. Tests send JSON through call, which blocks until the command has
// answered, and look at the stored rows through text. A failed SetUp skips the test body but still
// runs TearDown, where resetting the empty pointers does no harm.
class ChatCommands : public ::testing::Test {
protected:
    void SetUp() override {
        shell_.data_directory = temp_.path() / "data";
        auto database = db::Database::initialize(shell_.data_directory);
        ASSERT_TRUE(database) << database.error();
        auto logger = logging::DiagnosticLogger::initialize(shell_.data_directory);
        ASSERT_TRUE(logger) << logger.error();
        auto ai = ai::AiService::initialize(shell_, *database, *logger, update_);
        ASSERT_TRUE(ai) << ai.error();
        telegram::ServiceOptions options;
        // This path lies in the temporary directory and is never created, so no library can be
        // found beside it.
        options.executable_path = temp_.path() / "no-tdlib-here" / "quillposter";
        auto telegram = telegram::TelegramService::initialize(shell_, *database, *logger, shell_.data_directory, options);
        auto campaigns = campaigns::CampaignService::initialize(shell_, *database, telegram, *logger, update_);
        ASSERT_TRUE(campaigns) << campaigns.error();
        auto bots = bots::BotService::initialize(shell_, *database, *logger, *ai, update_);
        ASSERT_TRUE(bots) << bots.error();
        // The state keeps the addresses of shell_ and runtime_, so both must outlive it.
        state_ = std::make_shared<const state::AppState>(
            state::AppState{*database, *logger, update_, *ai, telegram, *campaigns, *bots, &shell_, &runtime_});
        dispatcher_ = std::make_unique<commands::Dispatcher>(executor_, state_);
        commands::register_chat_commands(*dispatcher_);
        // Account 1 is the one the tests name. No session is started for it, so a well-formed
        // history request ends in the not-connected error.
        sql("INSERT INTO telegram_accounts (id, local_label, session_directory, authorization_state) "
            "VALUES (1, 'A', '/sessions/a', 'closed')");
    }

    void TearDown() override {
        // The runtime stops first, so that no worker can still be inside a command when the
        // dispatcher and the state go away.
        runtime_.stop();
        dispatcher_.reset();
        state_.reset();
    }

    // The callback writes to a promise on this stack frame, which stays valid because the function
    // waits for the answer. The wait has no timeout, so a command has to answer exactly once: a
    // second set_value would throw.
    Result<Json> call(const std::string& name, const Json& args) {
        std::promise<Result<Json>> answer;
        auto future = answer.get_future();
        EXPECT_TRUE(dispatcher_->dispatch(name, args.dump(), [&answer](Result<Json> result) {
            answer.set_value(std::move(result));
        }));
        return future.get();
    }

    void sql(const std::string& statement) {
        auto connection = state_->database.connect();
        ASSERT_TRUE(connection) << connection.error();
        ASSERT_TRUE(connection->exec(statement)) << statement;
    }
    // A failed connection or query gives an empty string, so the caller's comparison fails instead
    // of the test crashing.
    std::string text(const std::string& query) {
        auto connection = state_->database.connect();
        return connection ? connection->query_text(query).value_or("") : "";
    }

    // Members are destroyed in reverse order, so the executor goes before the runtime it refers
    // to, and the folder is removed last.
    qp::test::TempDir temp_{"chat-commands"};
    update::UpdateRuntime update_ = update::UpdateRuntime::create();
    platform::Shell shell_;
    app::Runtime runtime_{2, 1};
    app::RuntimeExecutor executor_{runtime_};
    std::shared_ptr<const state::AppState> state_;
    std::unique_ptr<commands::Dispatcher> dispatcher_;
};

TEST_F(ChatCommands, arguments_are_decoded_strictly_and_name_the_key) {
    struct Case {
        const char* command;
        Json args;
        std::string contains;
    };
    // Numbers and strings are not converted into each other: chatId 42 and accountId "1" both
    // fail. For a nested object the message names the outer key and then the missing field, as
    // with `query` and `list`.
    const std::vector<Case> cases = {
        {"send_chat_text", {{"accountId", 1}, {"chatId", 42}, {"text", "hi"}, {"replyToMessageId", nullptr}},
         "invalid args `chatId` for command `send_chat_text`"},
        {"send_chat_text", {{"accountId", "1"}, {"chatId", "42"}, {"text", "hi"}}, "`accountId`"},
        {"list_workspace_chats",
         {{"query", {{"search", ""}, {"unreadOnly", false}, {"chatType", ""}, {"favouritesOnly", false}}}},
         "invalid args `query` for command `list_workspace_chats`: missing field `list`"},
        {"get_chat_history", {{"accountId", 1}, {"chatId", "42"}, {"fromMessageId", 5}, {"limit", 50}}, "`fromMessageId`"},
        {"search_chat_messages", {{"accountId", 1}, {"chatId", "42"}}, "`query`"},
        {"save_chat_metadata",
         {{"metadata", {{"accountId", 1}, {"chatId", "5"}, {"tags", Json::array()}, {"internalNotes", ""},
                        {"isFavourite", false}}}},
         "missing field `customerStatus`"},
    };
    for (const auto& c : cases) {
        const auto answer = call(c.command, c.args);
        ASSERT_FALSE(answer) << c.command;
        EXPECT_NE(answer.error().find(c.contains), std::string::npos) << c.command << ": " << answer.error();
    }
}

TEST_F(ChatCommands, operation_errors_pass_unchanged_and_only_a_broken_unit_gets_the_prefix) {
    // "abc" is a valid JSON string, so decoding accepts it and the refusal comes from the
    // operation, without the "invalid args" text.
    const auto invalid = call("get_chat_history", {{"accountId", 1}, {"chatId", "abc"}, {"fromMessageId", nullptr}, {"limit", 50}});
    EXPECT_EQ(invalid.error(), "CHAT_ID_INVALID");
    // Here fromMessageId is left out, where the call above sends null; both forms get past
    // decoding.
    const auto not_connected = call("get_chat_history", {{"accountId", 1}, {"chatId", "42"}, {"limit", 50}});
    EXPECT_EQ(not_connected.error(), "The Telegram account is not connected to TDLib. Reconnect it first.");

    const auto thrown = commands::run_chat_unit("CHAT_SEARCH_FAILED:", []() -> Result<Json> {
        throw std::runtime_error("the pool went away");
    });
    EXPECT_EQ(thrown.error(), "CHAT_SEARCH_FAILED:the pool went away");
    // An int has no what(), so the test only asks that some text follows the prefix.
    const auto odd = commands::run_chat_unit("CHAT_SEND_FAILED:", []() -> Result<Json> { throw 5; });
    EXPECT_TRUE(odd.error().starts_with("CHAT_SEND_FAILED:")) << odd.error();
    EXPECT_GT(odd.error().size(), std::string("CHAT_SEND_FAILED:").size());
    // A failure that is returned, not thrown, keeps its own text, so callers can compare error
    // codes exactly.
    EXPECT_EQ(commands::run_chat_unit("CHAT_SEND_FAILED:", [] { return Result<Json>(fail("CHAT_ID_INVALID")); }).error(),
              "CHAT_ID_INVALID");
}

TEST_F(ChatCommands, the_gate_answers_before_any_argument_is_parsed) {
    update_.set_required(true);
    // The chat id is malformed on purpose: an answer about the update and not about the id shows
    // which check runs first.
    const auto answer = call("send_chat_text", {{"accountId", 1}, {"chatId", "abc"}, {"text", "x"}});
    EXPECT_EQ(answer.error(),
              "A required QuillPoster update must be installed before sending or automation can continue.");
}

TEST_F(ChatCommands, metadata_is_saved_normalised_and_read_back_while_a_missing_row_stays_missing) {
    const auto fresh = call("get_chat_metadata", {{"accountId", 1}, {"chatId", "77"}});
    ASSERT_TRUE(fresh) << fresh.error();
    EXPECT_EQ(*fresh, (Json{{"accountId", 1}, {"chatId", "77"}, {"tags", Json::array()}, {"internalNotes", ""},
                            {"isFavourite", false}, {"customerStatus", ""}, {"followUpDate", nullptr}}));
    // Reading the defaults must not create a row.
    EXPECT_EQ(text("SELECT COUNT(*) FROM chat_metadata"), "0");

    // The input covers each rule: " VIP " is trimmed, the empty tag is dropped, the notes keep
    // their spaces, and the omitted followUpDate comes back as null.
    const auto saved = call("save_chat_metadata", {{"metadata",
                                                    {{"accountId", 1}, {"chatId", "-1001003"}, {"tags", {" VIP ", "", "x"}},
                                                     {"internalNotes", " n "}, {"isFavourite", true},
                                                     {"customerStatus", "Lead"}}}});
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_EQ((*saved)["tags"], (Json{"VIP", "x"}));
    EXPECT_EQ((*saved)["internalNotes"], " n ");
    EXPECT_TRUE((*saved)["followUpDate"].is_null());
    // The column itself holds the cleaned tags, so the clean-up happens before the write and not
    // only in the answer.
    EXPECT_EQ(text("SELECT tags_json FROM chat_metadata"), R"(["VIP","x"])");
    EXPECT_EQ(*call("get_chat_metadata", {{"accountId", 1}, {"chatId", "-1001003"}}), *saved);
}

}  // namespace
}  // namespace qp::chats
