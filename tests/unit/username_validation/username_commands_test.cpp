// The username commands through the real dispatcher and runtime.
#include "commands/username_commands.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <stdexcept>

#include "app/runtime.hpp"
#include "app/commands.hpp"
#include "commands/dispatcher.hpp"
#include "platform/recording_desktop.hpp"
#include "state/app_state.hpp"
#include "support/temp_dir.hpp"
#include "telegram/account_store.hpp"

namespace qp::commands {
namespace {

using ::testing::HasSubstr;

class UsernameCommands : public ::testing::Test {
protected:
    void SetUp() override {
        shell_.data_directory = root_ / "data";
        shell_.events = &events_;
        auto database = db::Database::initialize(shell_.data_directory);
        ASSERT_TRUE(database) << database.error();
        auto logger = logging::DiagnosticLogger::initialize(shell_.data_directory);
        ASSERT_TRUE(logger) << logger.error();
        auto update = update::UpdateRuntime::create();
        auto ai = ai::AiService::initialize(shell_, *database, *logger, update);
        ASSERT_TRUE(ai) << ai.error();
        telegram::ServiceOptions options;
        options.executable_path = root_ / "no-tdlib-here" / "quillposter";
        auto telegram = telegram::TelegramService::initialize(shell_, *database, *logger, shell_.data_directory, options);
        auto campaigns = campaigns::CampaignService::initialize(shell_, *database, telegram, *logger, update);
        ASSERT_TRUE(campaigns) << campaigns.error();
        auto bots = bots::BotService::initialize(shell_, *database, *logger, *ai, update);
        ASSERT_TRUE(bots) << bots.error();
        state_ = std::make_shared<const state::AppState>(
            state::AppState{*database, *logger, update, *ai, telegram, *campaigns, *bots, &shell_, &runtime_});
        dispatcher_ = std::make_unique<Dispatcher>(executor_, state_);
        register_username_commands(*dispatcher_);
    }

    void TearDown() override {
        set_username_command_fault(nullptr);
        runtime_.stop();
        dispatcher_.reset();
        state_.reset();
    }

    Result<Json> call(const std::string& name, const Json& args) {
        std::promise<Result<Json>> answer;
        auto future = answer.get_future();
        EXPECT_TRUE(dispatcher_->dispatch(name, args.dump(), [&answer](Result<Json> result) { answer.set_value(std::move(result)); }));
        return future.get();
    }

    test::TempDir temp_{"username-commands"};
    const std::filesystem::path root_ = temp_.path();
    platform::RecordingEvents events_;
    platform::Shell shell_;
    app::Runtime runtime_{2, 1};
    app::RuntimeExecutor executor_{runtime_};
    std::shared_ptr<const state::AppState> state_;
    std::unique_ptr<Dispatcher> dispatcher_;
};

TEST_F(UsernameCommands, validate_username_file_answers_the_report_or_the_checks_error) {
    const auto path = root_ / "list.txt";
    std::ofstream(path) << "Username\n@alice_01\nab\n";
    auto report = call("validate_username_file", {{"path", path.string()}});
    ASSERT_TRUE(report) << report.error();
    EXPECT_EQ((*report)["fileName"], "list.txt");
    EXPECT_EQ((*report)["checked"], 2);
    EXPECT_EQ((*report)["items"][0]["username"], "alice_01");

    auto unsupported = call("validate_username_file", {{"path", (root_ / "data").string()}});
    ASSERT_FALSE(unsupported);
    EXPECT_EQ(unsupported.error(), "USERNAME_FILE_TYPE_UNSUPPORTED");

    auto no_path = call("validate_username_file", Json::object());
    ASSERT_FALSE(no_path);
    EXPECT_THAT(no_path.error(), HasSubstr("`path`"));
}

// The name is judged before the account is read; only a valid name can find an account missing, and
// an account that is not online is answered without asking Telegram.
TEST_F(UsernameCommands, resolve_telegram_username_decides_before_telegram_is_asked) {
    auto invalid = call("resolve_telegram_username", {{"accountId", 999}, {"username", "ab"}});
    ASSERT_TRUE(invalid) << invalid.error();
    EXPECT_EQ(invalid->dump(), R"({"username":"ab","status":"invalid","detailCode":"invalid_format"})");

    auto missing = call("resolve_telegram_username", {{"accountId", 999}, {"username", "https://t.me/valid_name"}});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "Telegram account was not found.");

    telegram::AccountStore accounts(state_->database);
    auto account = accounts.create("00000000-0000-4000-8000-000000000001", 12345, "Desk", (root_ / "telegram").string());
    ASSERT_TRUE(account) << account.error();
    ASSERT_TRUE(accounts.update_state(account->id, std::string("ready"), std::string("disconnected"), std::nullopt, std::nullopt));
    auto offline = call("resolve_telegram_username", {{"accountId", account->id}, {"username", "@Valid_Name"}});
    ASSERT_TRUE(offline) << offline.error();
    EXPECT_EQ(offline->dump(), R"({"username":"Valid_Name","status":"error","detailCode":"account_unavailable"})");
}

TEST_F(UsernameCommands, a_job_that_fails_abnormally_answers_its_prefix) {
    set_username_command_fault([](std::string_view command) { throw std::runtime_error("worker lost during " + std::string(command)); });
    const auto path = root_ / "list.txt";
    std::ofstream(path) << "alice_01\n";
    auto validation = call("validate_username_file", {{"path", path.string()}});
    ASSERT_FALSE(validation);
    EXPECT_EQ(validation.error(), "USERNAME_VALIDATION_FAILED:worker lost during validate_username_file");
    auto resolution = call("resolve_telegram_username", {{"accountId", 1}, {"username", "alice_01"}});
    ASSERT_FALSE(resolution);
    EXPECT_EQ(resolution.error(), "USERNAME_RESOLUTION_FAILED:worker lost during resolve_telegram_username");
}

}  // namespace
}  // namespace qp::commands
