// The data commands through the real dispatcher and runtime, on a real store in a temporary directory.
#include "commands/data_commands.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <future>
#include <stdexcept>

#include "app/commands.hpp"
#include "app/runtime.hpp"
#include "commands/args.hpp"
#include "commands/dispatcher.hpp"
#include "db/audit_log.hpp"
#include "platform/recording_desktop.hpp"
#include "support/temp_dir.hpp"
#include "state/app_state.hpp"

namespace qp::commands {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

class DataCommands : public ::testing::Test {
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
        dispatcher_ = std::make_unique<Dispatcher>(executor_, state_);
        register_data_commands(*dispatcher_);
    }

    void TearDown() override {
        set_data_command_fault(nullptr);
        runtime_.stop();
        dispatcher_.reset();
        state_.reset();
    }

    Result<Json> call(const std::string& name, const Json& args = Json::object()) {
        std::promise<Result<Json>> answer;
        auto future = answer.get_future();
        EXPECT_TRUE(dispatcher_->dispatch(name, args.dump(), [&answer](Result<Json> result) {
            answer.set_value(std::move(result));
        }));
        return future.get();
    }

    const db::Database& database() const { return state_->database; }

    test::TempDir temp_{"data-commands"};
    const std::filesystem::path root_ = temp_.path();
    platform::RecordingOpener opener_;
    platform::RecordingEvents events_;
    platform::Shell shell_;
    app::Runtime runtime_{2, 1};
    app::RuntimeExecutor executor_{runtime_};
    std::shared_ptr<const state::AppState> state_;
    std::unique_ptr<Dispatcher> dispatcher_;
};

TEST_F(DataCommands, open_local_data_folder_asks_the_opener) {
    auto opened = call("open_local_data_folder");
    ASSERT_TRUE(opened) << opened.error();
    EXPECT_TRUE(opened->is_null());
    EXPECT_THAT(opener_.opened(), ::testing::ElementsAre(HasSubstr((root_ / "data").string())));

    opener_.fail_with("no file manager");
    auto failed = call("open_local_data_folder");
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "OPEN_DATA_DIRECTORY_FAILED:no file manager");
}

TEST_F(DataCommands, list_audit_events_reads_its_query_strictly) {
    for (int i = 0; i < 12; ++i) ASSERT_TRUE(db::AuditLog(database()).write("contact_added", "{}"));
    auto page = call("list_audit_events", {{"query", Json::object()}});
    ASSERT_TRUE(page) << page.error();
    EXPECT_EQ((*page)["items"].size(), 10u);
    EXPECT_EQ((*page)["total"], 12);
    EXPECT_EQ((*page)["pageCount"], 2);

    auto second = call("list_audit_events", {{"query", {{"page", 2}, {"pageSize", 5}, {"search", " CONTACT "}}}});
    ASSERT_TRUE(second) << second.error();
    EXPECT_EQ((*second)["items"].size(), 2u);
    EXPECT_EQ((*second)["pageSize"], 10);

    const Json refused[] = {
        Json::object(),                                  // no query at all
        {{"query", {{"search", nullptr}}}},              // null is not a text
        {{"query", {{"eventType", 5}}}},
        {{"query", {{"page", 1.5}}}},
        {{"query", {{"pageSize", 18446744073709551615ull}}}},
        {{"query", "everything"}},
    };
    for (const auto& args : refused) {
        auto answer = call("list_audit_events", args);
        ASSERT_FALSE(answer) << args.dump();
        EXPECT_THAT(answer.error(), HasSubstr("`query`")) << args.dump();
        EXPECT_THAT(answer.error(), HasSubstr("list_audit_events")) << args.dump();
    }
    // A key given twice inside the query is refused as well.
    std::promise<Result<Json>> answer;
    dispatcher_->dispatch("list_audit_events", R"({"query":{"page":1,"page":2}})",
                          [&](Result<Json> result) { answer.set_value(std::move(result)); });
    auto duplicate = answer.get_future().get();
    ASSERT_FALSE(duplicate);
    EXPECT_THAT(duplicate.error(), HasSubstr("duplicate field `page`"));
}

TEST_F(DataCommands, backup_history_and_restore_round_trip) {
    const auto destination = root_ / "out" / "quillposter-backup.qpbbackup";
    auto created = call("create_database_backup", {{"path", destination.string()}});
    ASSERT_TRUE(created) << created.error();
    EXPECT_EQ((*created)["path"], destination.string());
    EXPECT_EQ((*created)["sizeBytes"], static_cast<std::int64_t>(std::filesystem::file_size(destination)));

    auto history = call("list_backup_history");
    ASSERT_TRUE(history) << history.error();
    ASSERT_EQ(history->size(), 1u);
    EXPECT_EQ((*history)[0]["filePath"], destination.string());
    EXPECT_EQ((*history)[0]["backupType"], "manual");

    auto restored = call("restore_database_backup", {{"path", destination.string()}});
    ASSERT_TRUE(restored) << restored.error();
    EXPECT_EQ((*restored)["restoredFrom"], destination.string());
    EXPECT_EQ((*restored)["requiresRestart"], true);
    EXPECT_TRUE(database().restored());
}

TEST_F(DataCommands, ordinary_failures_come_without_a_prefix) {
    auto live = call("create_database_backup", {{"path", database().path().string()}});
    ASSERT_FALSE(live);
    EXPECT_EQ(live.error(), "BACKUP_CANNOT_REPLACE_DATABASE");
    auto missing = call("restore_database_backup", {{"path", (root_ / "none.qpbbackup").string()}});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "BACKUP_FILE_NOT_FOUND");
    auto no_path = call("create_database_backup");
    ASSERT_FALSE(no_path);
    EXPECT_THAT(no_path.error(), HasSubstr("`path`"));
}

// A job that ends abnormally answers its command's own code, a colon and the reason.
TEST_F(DataCommands, a_job_that_fails_abnormally_answers_its_prefix) {
    set_data_command_fault([](std::string_view command) { throw std::runtime_error("worker lost during " + std::string(command)); });
    struct Case {
        const char* command;
        Json args;
        const char* prefix;
    };
    const Case cases[] = {
        {"list_audit_events", {{"query", Json::object()}}, "AUDIT_LIST_FAILED:"},
        {"list_backup_history", Json::object(), "BACKUP_HISTORY_FAILED:"},
        {"create_database_backup", {{"path", (root_ / "b.qpbbackup").string()}}, "BACKUP_CREATE_FAILED:"},
        {"restore_database_backup", {{"path", (root_ / "b.qpbbackup").string()}}, "BACKUP_RESTORE_FAILED:"},
    };
    for (const auto& c : cases) {
        auto answer = call(c.command, c.args);
        ASSERT_FALSE(answer) << c.command;
        EXPECT_EQ(answer.error(), std::string(c.prefix) + "worker lost during " + c.command);
    }
    EXPECT_FALSE(std::filesystem::exists(root_ / "b.qpbbackup"));
}

}  // namespace
}  // namespace qp::commands
