// The group commands through the real dispatcher and runtime, on a real store in a temporary directory,
// with rows put in by SQL as a sync would have left them.
#pragma once

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <string>
#include <vector>

#include "app/commands.hpp"
#include "app/runtime.hpp"
#include "commands/dispatcher.hpp"
#include "commands/group_commands.hpp"
#include "platform/recording_desktop.hpp"
#include "state/app_state.hpp"
#include "support/temp_dir.hpp"

namespace qp::groups::test {

class GroupCommands : public ::testing::Test {
public:
    Result<Json> call(const std::string& name, const Json& args = Json::object()) {
        std::promise<Result<Json>> answer;
        auto future = answer.get_future();
        EXPECT_TRUE(dispatcher_->dispatch(name, args.dump(), [&answer](Result<Json> result) {
            answer.set_value(std::move(result));
        }));
        return future.get();
    }

protected:
    void SetUp() override {
        shell_.data_directory = root_ / "data";
        shell_.opener = &opener_;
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
        dispatcher_ = std::make_unique<commands::Dispatcher>(executor_, state_);
        commands::register_group_commands(*dispatcher_);
    }

    void TearDown() override {
        runtime_.stop();
        dispatcher_.reset();
        state_.reset();
    }

    const db::Database& database() const { return state_->database; }

    void sql(const std::string& statement) const {
        auto connection = database().connect();
        ASSERT_TRUE(connection) << connection.error();
        ASSERT_TRUE(connection->exec(statement)) << statement << ": " << connection->last_error();
    }
    std::int64_t count(const std::string& statement) const {
        auto connection = database().connect();
        EXPECT_TRUE(connection) << connection.error();
        if (!connection) return -1;
        return connection->query_int(statement).value_or(-1);
    }

    // An account row; the label is what the group records show as accountLabel.
    std::int64_t add_account(const std::string& label, const std::string& state = "ready") {
        static int serial = 0;
        const auto n = std::to_string(++serial);
        sql("INSERT INTO telegram_accounts (local_label, session_directory, authorization_state) VALUES ('" + label +
            "', '/sessions/" + n + "', '" + state + "')");
        return count("SELECT MAX(id) FROM telegram_accounts");
    }

    // A group row with the given columns (SQL text, already quoted) and defaults for the rest.
    std::int64_t add_group(std::int64_t account, const std::string& name, const std::string& extra_columns = "",
                           const std::string& extra_values = "") {
        static int chat = 1000;
        // A type among the extra columns replaces the default one.
        const bool typed = extra_columns.find("group_type") != std::string::npos;
        sql("INSERT INTO telegram_groups (account_id, telegram_chat_id, name, user_role" +
            std::string(typed ? "" : ", group_type") + extra_columns + ") VALUES (" + std::to_string(account) + ", '-" +
            std::to_string(++chat) + "', '" + name + "', 'member'" + (typed ? "" : ", 'supergroup'") + extra_values + ")");
        return count("SELECT MAX(id) FROM telegram_groups");
    }

    // Members named by their display names; user ids count up from `first_user`.
    void add_members(std::int64_t group, const std::vector<std::string>& names, std::int64_t first_user = 100,
                     const std::string& role = "member") {
        std::string values;
        for (std::size_t i = 0; i < names.size(); ++i) {
            if (i > 0) values += ",";
            values += "(" + std::to_string(group) + ", '" + std::to_string(first_user + static_cast<std::int64_t>(i)) +
                      "', '" + names[i] + "', NULL, '" + role + "', 'recently')";
        }
        sql("INSERT INTO telegram_group_members (group_id, telegram_user_id, display_name, username, role, status) VALUES " +
            values);
    }

    std::int64_t add_tag(const std::string& name) {
        sql("INSERT INTO tags (name, color) VALUES ('" + name + "', '#112233')");
        return count("SELECT MAX(id) FROM tags");
    }

    std::vector<std::string> audit_types() const {
        std::vector<std::string> types;
        auto connection = database().connect();
        if (!connection) return types;
        auto statement = connection->prepare("SELECT event_type || ' ' || detail FROM audit_log ORDER BY id");
        if (!statement) return types;
        while (statement->step().value_or(false)) types.push_back(statement->text(0));
        return types;
    }

    qp::test::TempDir temp_{"groups"};
    const std::filesystem::path root_ = temp_.path();
    platform::RecordingOpener opener_;
    platform::RecordingEvents events_;
    platform::Shell shell_;
    app::Runtime runtime_{2, 1};
    app::RuntimeExecutor executor_{runtime_};
    std::shared_ptr<const state::AppState> state_;
    std::unique_ptr<commands::Dispatcher> dispatcher_;
};

// The display names of a page's items, in order.
inline std::vector<std::string> names_of(const Json& page, const char* key = "name") {
    std::vector<std::string> names;
    for (const auto& item : page["items"]) names.push_back(item[key].get<std::string>());
    return names;
}

}  // namespace qp::groups::test
