// The data commands through the real dispatcher and runtime, on a real store in a temporary directory.
#include "commands/data_commands.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <stdexcept>

#include "commands/args.hpp"
#include "db/audit_log.hpp"
#include "support/dispatcher_fixture.hpp"

namespace qp::commands {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// Fixture that sends the data commands through the dispatcher by name, as a client would, so that
// reading the arguments and wording the errors are tested along with the work.
class DataCommands : public test::DispatcherTest {
protected:
    DataCommands() : DispatcherTest("data-commands") {}

    // Only the data commands are registered, which is all these tests call.
    void register_commands(Dispatcher& dispatcher) override { register_data_commands(dispatcher); }

    // The fault is set through a free function and would outlive the test that set it. Clearing it
    // here works even when an assertion ended that test early, and comes before the base class
    // takes the runtime down.
    void TearDown() override {
        set_data_command_fault(nullptr);
        DispatcherTest::TearDown();
    }
};

TEST_F(DataCommands, open_local_data_folder_asks_the_opener) {
    auto opened = call("open_local_data_folder");
    ASSERT_TRUE(opened) << opened.error();
    EXPECT_TRUE(opened->is_null());
    // Exactly one path was handed over, and it is the data folder inside the test's own root.
    EXPECT_THAT(opener_.opened(), ::testing::ElementsAre(HasSubstr((root_ / "data").string())));

    // From here on the opener fails, and its reason must follow the command's code after a colon.
    opener_.fail_with("no file manager");
    auto failed = call("open_local_data_folder");
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "OPEN_DATA_DIRECTORY_FAILED:no file manager");
}

TEST_F(DataCommands, list_audit_events_reads_its_query_strictly) {
    // Twelve events are enough to spill over the default page of ten onto a second page.
    for (int i = 0; i < 12; ++i) ASSERT_TRUE(db::AuditLog(database()).write("contact_added", "{}"));
    // An empty query object is accepted and gets the defaults; leaving the query out is refused
    // further down.
    auto page = call("list_audit_events", {{"query", Json::object()}});
    ASSERT_TRUE(page) << page.error();
    EXPECT_EQ((*page)["items"].size(), 10u);
    EXPECT_EQ((*page)["total"], 12);
    EXPECT_EQ((*page)["pageCount"], 2);

    // A page size of 5 is answered as 10, so page 2 holds the last two of twelve. All twelve still
    // match, which shows that the search ignores letter case and the blanks around it.
    auto second = call("list_audit_events", {{"query", {{"page", 2}, {"pageSize", 5}, {"search", " CONTACT "}}}});
    ASSERT_TRUE(second) << second.error();
    EXPECT_EQ((*second)["items"].size(), 2u);
    EXPECT_EQ((*second)["pageSize"], 10);

    // Each of these is refused rather than replaced by a default. The huge pageSize is the largest
    // unsigned 64-bit number, which no signed 64-bit integer can hold.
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
        // The message must name both the argument and the command, whichever field inside the
        // query was wrong.
        EXPECT_THAT(answer.error(), HasSubstr("`query`")) << args.dump();
        EXPECT_THAT(answer.error(), HasSubstr("list_audit_events")) << args.dump();
    }
    // A key given twice inside the query is refused as well.
    std::promise<Result<Json>> answer;
    // Sent as raw text because a Json object holds a key only once, so the repeated page could not
    // be expressed through call().
    dispatcher_->dispatch("list_audit_events", R"({"query":{"page":1,"page":2}})",
                          [&](Result<Json> result) { answer.set_value(std::move(result)); });
    // Waits for the callback, which writes to the local promise by reference; returning earlier
    // would leave it with a dangling one.
    auto duplicate = answer.get_future().get();
    ASSERT_FALSE(duplicate);
    EXPECT_THAT(duplicate.error(), HasSubstr("duplicate field `page`"));
}

TEST_F(DataCommands, backup_history_and_restore_round_trip) {
    const auto destination = root_ / "out" / "quillposter-backup.qpbbackup";
    auto created = call("create_database_backup", {{"path", destination.string()}});
    ASSERT_TRUE(created) << created.error();
    EXPECT_EQ((*created)["path"], destination.string());
    // The size in the answer is checked against the file on disk, not just for being present.
    EXPECT_EQ((*created)["sizeBytes"], static_cast<std::int64_t>(std::filesystem::file_size(destination)));

    auto history = call("list_backup_history");
    ASSERT_TRUE(history) << history.error();
    // One backup, one entry; the entry carries the same path the command was given, and is marked
    // as made by hand.
    ASSERT_EQ(history->size(), 1u);
    EXPECT_EQ((*history)[0]["filePath"], destination.string());
    EXPECT_EQ((*history)[0]["backupType"], "manual");

    auto restored = call("restore_database_backup", {{"path", destination.string()}});
    ASSERT_TRUE(restored) << restored.error();
    EXPECT_EQ((*restored)["restoredFrom"], destination.string());
    EXPECT_EQ((*restored)["requiresRestart"], true);
    // The answer asks for a restart, and the open database must know of the restore too, not only
    // the client.
    EXPECT_TRUE(database().restored());
}

TEST_F(DataCommands, ordinary_failures_come_without_a_prefix) {
    // The destination is the live database file itself, which a backup would overwrite.
    auto live = call("create_database_backup", {{"path", database().path().string()}});
    ASSERT_FALSE(live);
    EXPECT_EQ(live.error(), "BACKUP_CANNOT_REPLACE_DATABASE");
    auto missing = call("restore_database_backup", {{"path", (root_ / "none.qpbbackup").string()}});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "BACKUP_FILE_NOT_FOUND");
    // Without arguments the call fails while they are being read, so the message names the missing
    // path instead of giving a backup code.
    auto no_path = call("create_database_backup");
    ASSERT_FALSE(no_path);
    EXPECT_THAT(no_path.error(), HasSubstr("`path`"));
}

// A job that ends abnormally answers its command's own code, a colon and the reason.
TEST_F(DataCommands, a_job_that_fails_abnormally_answers_its_prefix) {
    // The fault is given the command's name and puts it in the exception, which ties each answer
    // to the job that threw.
    set_data_command_fault([](std::string_view command) { throw std::runtime_error("worker lost during " + std::string(command)); });
    struct Case {
        const char* command;
        Json args;
        const char* prefix;
    };
    // The arguments are well formed, so each call gets past reading them and reaches the fault.
    const Case cases[] = {
        {"list_audit_events", {{"query", Json::object()}}, "AUDIT_LIST_FAILED:"},
        {"list_backup_history", Json::object(), "BACKUP_HISTORY_FAILED:"},
        {"create_database_backup", {{"path", (root_ / "b.qpbbackup").string()}}, "BACKUP_CREATE_FAILED:"},
        {"restore_database_backup", {{"path", (root_ / "b.qpbbackup").string()}}, "BACKUP_RESTORE_FAILED:"},
    };
    for (const auto& c : cases) {
        auto answer = call(c.command, c.args);
        ASSERT_FALSE(answer) << c.command;
        // For the first case the full text is "AUDIT_LIST_FAILED:worker lost during
        // list_audit_events". The restore names a file that does not exist, yet answers with its
        // prefix, so the fault comes before the file is looked for.
        EXPECT_EQ(answer.error(), std::string(c.prefix) + "worker lost during " + c.command);
    }
    // The create command was stopped before it put anything at the destination.
    EXPECT_FALSE(std::filesystem::exists(root_ / "b.qpbbackup"));
}

}  // namespace
}  // namespace qp::commands
