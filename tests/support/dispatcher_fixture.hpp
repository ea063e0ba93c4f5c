// Commands through the real dispatcher and runtime, on a real store in a private temporary directory, with the
// services built as the application builds them. Telegram points at a missing executable so no client starts.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <utility>

#include "app/commands.hpp"
#include "app/runtime.hpp"
#include "commands/dispatcher.hpp"
#include "platform/recording_desktop.hpp"
#include "state/app_state.hpp"
#include "support/store_template.hpp"
#include "support/temp_dir.hpp"

namespace qp::test {

class DispatcherTest : public ::testing::Test {
public:
    // Sends the body as the page would send it, unparsed, so malformed bodies reach the dispatcher too.
    Result<Json> call_text(const std::string& name, const std::string& body) {
        std::promise<Result<Json>> answer;
        auto future = answer.get_future();
        EXPECT_TRUE(dispatcher_->dispatch(name, body, [&answer](Result<Json> result) {
            answer.set_value(std::move(result));
        }));
        return future.get();
    }
    Result<Json> call(const std::string& name, const Json& args = Json::object()) { return call_text(name, args.dump()); }

    // The answer of a call that must succeed; a failure fails the test and yields null.
    Json ok_text(const std::string& name, const std::string& body) {
        auto answer = call_text(name, body);
        EXPECT_TRUE(answer) << name << " " << body << ": " << answer.error();
        return answer.value_or(Json());
    }
    Json ok(const std::string& name, const Json& args = Json::object()) { return ok_text(name, args.dump()); }

    // The error code of a call that must fail; a success fails the test and yields an empty text.
    std::string error_text(const std::string& name, const std::string& body) {
        auto answer = call_text(name, body);
        EXPECT_FALSE(answer) << name << " " << body << " answered " << answer.value_or(Json()).dump();
        return answer ? std::string() : answer.error();
    }
    std::string error(const std::string& name, const Json& args = Json::object()) {
        return error_text(name, args.dump());
    }

protected:
    explicit DispatcherTest(const std::string& directory_name) : temp_(directory_name) {}

    // Each suite registers the commands it reaches, either its own group or the application's whole set.
    virtual void register_commands(commands::Dispatcher& dispatcher) = 0;
    // Where the bots' Bot API calls go; Telegram's server unless a suite points them at its fake.
    virtual bots::BotOptions bot_options() { return {}; }
    // How campaign workers start and keep time; the operating system's thread and clock unless a suite
    // records the workers instead.
    virtual campaigns::EngineOptions engine_options() { return {}; }

    void SetUp() override {
        shell_.data_directory = root_ / "data";
        shell_.opener = &opener_;
        shell_.events = &events_;
        seed_migrated_store(shell_.data_directory);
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
        auto campaigns = campaigns::CampaignService::initialize(shell_, *database, telegram, *logger, update, engine_options());
        ASSERT_TRUE(campaigns) << campaigns.error();
        auto bots = bots::BotService::initialize(shell_, *database, *logger, *ai, update, bot_options());
        ASSERT_TRUE(bots) << bots.error();
        state_ = std::make_shared<const state::AppState>(
            state::AppState{*database, *logger, update, *ai, telegram, *campaigns, *bots, &shell_, &runtime_});
        dispatcher_ = std::make_unique<commands::Dispatcher>(executor_, state_);
        register_commands(*dispatcher_);
    }

    // The runtime stops first so no queued command still holds the state when it goes.
    void TearDown() override {
        runtime_.stop();
        dispatcher_.reset();
        state_.reset();
    }

    const db::Database& database() const { return state_->database; }

    TempDir temp_;
    const std::filesystem::path root_ = temp_.path();
    platform::RecordingOpener opener_;
    platform::RecordingEvents events_;
    platform::Shell shell_;
    app::Runtime runtime_{2, 1};
    app::RuntimeExecutor executor_{runtime_};
    std::shared_ptr<const state::AppState> state_;
    std::unique_ptr<commands::Dispatcher> dispatcher_;
};

}  // namespace qp::test
