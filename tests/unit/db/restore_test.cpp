/*
 * Drives a restore against real stores on disk and checks what is left after success, refusal, a
 * busy database and sudden death of the process. The restore tests share one flow: a live store
 * holds the contact Old, a backup of a second store holds New, and the name read afterwards tells
 * which data is live. The gate tests work one level lower, on the object that holds back new
 * connections and waits for open ones while the database file is exchanged. Hooks stop or disturb
 * a restore at a chosen step, and the crash tests fork a child so that only the child dies.
 */
#include "db/restore.hpp"

#include <gmock/gmock.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <fstream>
#include <functional>
#include <memory>
#include <stdexcept>
#include <thread>

#include "common/manual_clock.hpp"
#include "common/random.hpp"
#include "db/backup.hpp"
#include "db/connection_gate.hpp"
#include "db/history.hpp"
#include "db/migrations.hpp"
#include "file_checks.hpp"
#include "support/fault_capture.hpp"
#include "support/store_fixture.hpp"

namespace qp::db::testing {
namespace {

using qp::test::StoreTest;
using qp::test::TempDir;
using qp::test::mode_of;

using reports::BackupStep;
using reports::restore_backup;
using reports::RestoreStep;
using ::testing::MatchesRegex;
using ::testing::StartsWith;

// Gives each restore test a live store with the contact Old and a finished backup with the contact
// New, so one query shows which data is in place.
class Restore : public StoreTest {
protected:
    void SetUp() override {
        StoreTest::SetUp();
        exec("INSERT INTO contacts (first_name) VALUES ('Old')");
        // The backup to restore: another store with other data.
        auto other = Database::initialize(dir.path() / "elsewhere");
        ASSERT_TRUE(other);
        auto connection = other->connect();
        // The history row travels inside the backup. A later test expects it to be the one row in
        // the restored history, which shows that the history came from the backup and not from the
        // replaced store.
        ASSERT_TRUE(connection->exec("INSERT INTO contacts (first_name) VALUES ('New');"
                                     "INSERT INTO backup_history (file_path, backup_type) VALUES ('/older', 'manual')"));
        // Assigning an empty Connection lets go of the one held here, so this function has none
        // open on the other store while it is backed up.
        connection = Connection();
        auto written = reports::create_backup(*other, backup_file());
        ASSERT_TRUE(written) << written.error();
    }

    std::filesystem::path backup_file() const { return dir.path() / "chosen.qpbbackup"; }
    std::filesystem::path data() const { return db().path().parent_path(); }
    // All first names are joined into one string, so a comparison with "New" also fails on a
    // mixture such as "Old,New" and on an empty table.
    std::string contact() const { return query_text("SELECT group_concat(first_name) FROM contacts"); }
    bool has_backups_directory() const { return std::filesystem::exists(data() / "backups"); }
};

TEST_F(Restore, replaces_the_data_and_keeps_a_private_safety_copy) {
    std::atomic<int> notified = 0;
    // Registered before the restore starts; the count is compared with exactly 1 below, so a
    // second call would fail as well as a missing one.
    db().on_restored([&] { ++notified; });

    auto result = restore_backup(db(), backup_file());
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->restored_from, backup_file().string());
    EXPECT_TRUE(result->requires_restart);
    const std::filesystem::path safety = result->safety_backup_path;
    EXPECT_EQ(safety.parent_path(), data() / "backups");
    // A name of this form is pre-restore-20240305-101500.qpbbackup. The pattern has no room for a
    // counter, because this is the first copy made in a fresh store.
    EXPECT_THAT(safety.filename().string(), MatchesRegex(R"(pre-restore-[0-9]{8}-[0-9]{6}\.qpbbackup)"));
    EXPECT_EQ(to_json(*result).dump(), Json({{"restoredFrom", result->restored_from},
                                             {"safetyBackupPath", result->safety_backup_path},
                                             {"requiresRestart", true}})
                                           .dump());

    EXPECT_EQ(contact(), "New");
    EXPECT_EQ(db().schema_version().value(), 14);
    EXPECT_EQ(query_text("PRAGMA integrity_check"), "ok");
    // The query runs on the live store after the swap, so the audit row has to be written into the
    // restored data. It names the safety copy by file name, without its folder.
    EXPECT_EQ(query_text("SELECT detail FROM audit_log WHERE event_type = 'backup_restored'"),
              R"({"safetyBackup":")" + safety.filename().string() + "\"}");
    EXPECT_FALSE(std::filesystem::exists(data() / "restore-staging.sqlite3"));
    // Database, folder and safety copy are open to their owner alone, since each gives access to
    // the same contacts.
    EXPECT_EQ(mode_of(db().path()), 0600u);
    EXPECT_EQ(mode_of(data() / "backups"), 0700u);
    EXPECT_EQ(mode_of(safety), 0600u);
    EXPECT_EQ(notified.load(), 1);
    EXPECT_TRUE(db().restored());
    EXPECT_FALSE(db().restore_in_progress());

    // The safety copy holds the old data and its own history row stayed with it.
    auto old = Connection::open_read_only(safety);
    EXPECT_EQ(old->query_text("SELECT group_concat(first_name) FROM contacts").value(), "Old");
    auto history = reports::list_backup_history(db());
    ASSERT_TRUE(history);
    ASSERT_EQ(history->size(), 1u);
    EXPECT_EQ((*history)[0].file_path, "/older");
}

TEST_F(Restore, the_live_database_cannot_be_its_own_source) {
    // The folder has to exist, or the file system could not resolve the "logs/.." part of the
    // fourth source.
    std::filesystem::create_directory(data() / "logs");
    std::filesystem::create_symlink(db().path(), dir.path() / "link.qpbbackup");
    std::string upper = db().path().string();
    // toupper is undefined for negative values other than EOF, which a plain char above 127 can
    // be, hence the cast to unsigned char.
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    std::string backslashed = db().path().string();
    std::replace(backslashed.begin(), backslashed.end(), '/', '\\');
    // Where file names are case-sensitive, the upper-case and backslashed forms name no existing
    // file, yet they must give the same error. Comparing file identity alone would therefore not
    // be enough; the symbolic link is the opposite case, where the written name differs but the
    // file is the same.
    const std::filesystem::path sources[] = {db().path(), upper, backslashed, data() / "logs" / ".." / "quillpost.sqlite3",
                                             dir.path() / "link.qpbbackup"};
    for (const auto& source : sources) {
        auto result = restore_backup(db(), source);
        ASSERT_FALSE(result) << source;
        EXPECT_EQ(result.error(), "RESTORE_SOURCE_IS_CURRENT_DATABASE") << source;
    }
    // No backups folder means that the refusal came before a safety copy was made.
    EXPECT_FALSE(has_backups_directory());
    EXPECT_EQ(contact(), "Old");
}

TEST_F(Restore, an_invalid_source_is_refused_before_anything_is_written) {
    { std::ofstream text(dir.path() / "notes.qpbbackup"); text << std::string(300, 'n'); }
    // A running campaign would be refused with RESTORE_ACTIVE_CAMPAIGNS on its own. Expecting the
    // validation error instead fixes the order: the source is checked before the campaigns.
    exec("INSERT INTO campaigns (name, status) VALUES ('busy', 'running')");
    auto result = restore_backup(db(), dir.path() / "notes.qpbbackup");
    ASSERT_FALSE(result);
    EXPECT_THAT(result.error(), StartsWith("Unable to validate backup: "));
    EXPECT_FALSE(has_backups_directory());
}

TEST_F(Restore, only_running_kinds_of_campaigns_block_it) {
    for (const char* status : {"queued", "running", "waiting", "rate_limited"}) {
        // Each pass clears the table first, so exactly one campaign exists and the refusal can be
        // put down to its status.
        exec(std::string("DELETE FROM campaigns; INSERT INTO campaigns (name, status) VALUES ('c', '") + status + "')");
        auto result = restore_backup(db(), backup_file());
        ASSERT_FALSE(result) << status;
        EXPECT_EQ(result.error(), "RESTORE_ACTIVE_CAMPAIGNS") << status;
    }
    EXPECT_FALSE(has_backups_directory());
    // The four statuses that do not block are present together; if one of them did, this single
    // restore would fail.
    exec("DELETE FROM campaigns; INSERT INTO campaigns (name, status) VALUES ('a', 'paused'), ('b', 'scheduled'), "
         "('c', 'completed'), ('d', 'draft')");
    auto result = restore_backup(db(), backup_file());
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(contact(), "New");
}

TEST_F(Restore, an_older_backup_is_migrated_to_the_current_schema) {
    const auto old_file = dir.path() / "v9.qpbbackup";
    {
        // The block closes this connection before the restore reads the file.
        auto connection = Connection::open(old_file);
        // Just the early migration steps are run here, while the restored store must report
        // version 14, so the restore has to run the rest.
        ASSERT_TRUE(run_migration_steps(*connection, 0, 8));
        ASSERT_TRUE(connection->exec("INSERT INTO contacts (first_name) VALUES ('Nine');"
                                     "INSERT INTO saved_replies (shortcut, title, content) VALUES ('t', 'T', 'C')"));
    }
    ::chmod(old_file.c_str(), 0644);
    auto result = restore_backup(db(), old_file);
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(db().schema_version().value(), 14);
    EXPECT_EQ(contact(), "Nine");
    EXPECT_EQ(query_int("SELECT COUNT(*) FROM saved_replies"), 1);
    EXPECT_EQ(query_int("SELECT COUNT(*) FROM software_update_state"), 1);
    // The source was set to 0644, so the private mode of the live file cannot have been carried
    // over from it.
    EXPECT_EQ(mode_of(db().path()), 0600u);
    EXPECT_EQ(mode_of(old_file), 0644u);  // the chosen file itself is only read
}

TEST_F(Restore, reply_totals_leave_the_backup_and_come_back_counted_in_the_restored_store) {
    const auto with_replies = dir.path() / "with-replies";
    const auto chosen = dir.path() / "replies.qpbbackup";
    {
        auto other = Database::initialize(with_replies);
        ASSERT_TRUE(other) << other.error();
        auto connection = other->connect();
        // Two of the three outcomes, replied and away_replied, count as replies; cooldown does
        // not. That is where the total of 2 below comes from, out of 3 activity rows.
        ASSERT_TRUE(connection->exec(
            "INSERT INTO telegram_accounts (id, account_uuid, local_label, session_directory) VALUES (1, 'u', 'A', '/a');"
            "INSERT INTO auto_reply_rules (id, name, account_id, trigger_type, trigger_text, reply_message) VALUES "
            "(1, 'one', 1, 'exact', 'a', 'b');"
            "INSERT INTO auto_reply_activity (rule_id, account_id, chat_id, incoming_message_id, outcome) VALUES "
            "(1, 1, 'c', 'm1', 'replied'), (1, 1, 'c', 'm2', 'away_replied'), (1, 1, 'c', 'm3', 'cooldown')"));
        connection = Connection();
        auto written = reports::create_backup(*other, chosen);
        ASSERT_TRUE(written) << written.error();
    }
    {
        // What a restore refuses (triggers) is not in the copy, and neither are totals nothing keeps.
        auto copy = Connection::open_read_only(chosen);
        ASSERT_TRUE(copy) << copy.error();
        // Counts triggers and the totals table in one query. A failed query becomes -1, so it
        // cannot pass for the expected 0.
        EXPECT_EQ(copy->query_int("SELECT COUNT(*) FROM sqlite_master WHERE type = 'trigger' OR name = "
                                  "'auto_reply_rule_totals'")
                      .value_or(-1),
                  0);
        // The activity rows themselves do travel with the backup, and they are what the totals can
        // be counted from again.
        EXPECT_EQ(copy->query_int("SELECT COUNT(*) FROM auto_reply_activity").value_or(-1), 3);
    }
    auto result = restore_backup(db(), chosen);
    ASSERT_TRUE(result) << result.error();
    // The text is the rule id, a colon and the count, so "1:2" is rule 1 with two replies.
    EXPECT_EQ(query_text("SELECT group_concat(rule_id || ':' || reply_count) FROM auto_reply_rule_totals"), "1:2");
    // One more reply on the restored store must move the total from 2 to 3; without a working
    // trigger it would stay at 2.
    exec("INSERT INTO auto_reply_activity (rule_id, account_id, chat_id, incoming_message_id, outcome) VALUES "
         "(1, 1, 'c', 'm4', 'replied')");
    EXPECT_EQ(query_int("SELECT reply_count FROM auto_reply_rule_totals WHERE rule_id = 1"), 3);
    // The restore made the totals' triggers again, as every start does.
    EXPECT_EQ(query_int("SELECT COUNT(*) FROM sqlite_master WHERE type = 'trigger' AND tbl_name = 'auto_reply_activity'"),
              3);
}

TEST_F(Restore, safety_copies_never_replace_each_other) {
    auto first = restore_backup(db(), backup_file());
    auto second = restore_backup(db(), backup_file());
    auto third = restore_backup(db(), backup_file());
    ASSERT_TRUE(first && second && third);
    // The set drops duplicates, so three entries mean three different paths.
    std::set<std::string> names{first->safety_backup_path, second->safety_backup_path, third->safety_backup_path};
    EXPECT_EQ(names.size(), 3u);
    for (const auto& name : names) EXPECT_TRUE(std::filesystem::exists(name)) << name;
    // Within one second the later copies count up before the extension.
    const auto stamp = [](const std::string& path) { return std::filesystem::path(path).filename().string().substr(0, 27); };
    // The first 27 characters are "pre-restore-" (12), the date (8), a dash and the time (6). If
    // the first and third copies share them, so does the second, made in between. When a second
    // boundary falls among the three, the counters differ and the check is skipped.
    if (stamp(first->safety_backup_path) == stamp(third->safety_backup_path)) {
        EXPECT_THAT(second->safety_backup_path, ::testing::EndsWith("-2.qpbbackup"));
        EXPECT_THAT(third->safety_backup_path, ::testing::EndsWith("-3.qpbbackup"));
    }
}

// Another thread keeps a connection open: the restore gives up before touching the live file.
TEST_F(Restore, a_connection_that_stays_open_stops_the_swap) {
    // The second value limits the wait for open connections to 50 ms, so the failure comes
    // quickly; the first is how long a new connection waits at a closed gate.
    ConnectionGate::for_path(db().path())->set_timeouts(std::chrono::milliseconds(2000), std::chrono::milliseconds(50));
    std::atomic<bool> release = false, holding = false;
    std::thread holder([&] {
        auto connection = db().connect();
        ASSERT_TRUE(connection);
        // Set after the connection is open. The main thread waits for it, or the restore could
        // finish before there was anything to block it.
        holding = true;
        while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    while (!holding) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    auto result = restore_backup(db(), backup_file());
    // The holder loops until this flag is set, so it must come before the join.
    release = true;
    holder.join();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "Unable to checkpoint database before restore: database is busy");
    EXPECT_FALSE(db().restore_in_progress());
    EXPECT_FALSE(db().restored());
    // The thread that closed a gate may pass it even while it is closed, so a query from here
    // would prove little. Another thread gets through only if the failed restore opened the gate
    // again.
    std::thread other([&] { EXPECT_EQ(contact(), "Old"); });
    other.join();
}

TEST_F(Restore, a_campaign_started_before_the_swap_is_caught_by_the_second_check) {
    // StagedMigrated lies after the first campaign check, which finds nothing, and before the
    // swap, so the row added here can be seen by the second check alone.
    reports::set_restore_hook([this](RestoreStep step) {
        if (step != RestoreStep::StagedMigrated) return;
        // A worker starts between the first check and the swap.
        std::thread worker([this] { exec("INSERT INTO campaigns (name, status) VALUES ('late', 'running')"); });
        // Joining makes sure the campaign row is written before the restore goes on.
        worker.join();
    });
    auto result = restore_backup(db(), backup_file());
    // The hook is not tied to one store and captures this fixture, so it is cleared before another
    // test can run a restore.
    reports::set_restore_hook(nullptr);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "RESTORE_ACTIVE_CAMPAIGNS");
    EXPECT_EQ(contact(), "Old");
    EXPECT_FALSE(db().restore_in_progress());
}

// Gives the tests the gate that belongs to the fixture's own database, found by path, so closing
// it acts on the connections that db() hands out.
class Gate : public StoreTest {
protected:
    std::shared_ptr<ConnectionGate> gate() const { return ConnectionGate::for_path(db().path()); }
};

TEST_F(Gate, one_gate_per_file_whatever_the_written_form) {
    std::filesystem::create_directory(db().path().parent_path() / "logs");
    // Comparing shared pointers compares the objects, so this asks for the very same gate. Two
    // gates for one file would let connections in through one while the other was closed.
    EXPECT_EQ(gate(), ConnectionGate::for_path(db().path().parent_path() / "logs" / ".." / "quillpost.sqlite3"));
    EXPECT_NE(gate(), ConnectionGate::for_path(dir.path() / "other.sqlite3"));
}

TEST_F(Gate, a_closed_gate_holds_new_connections_until_it_opens) {
    using std::chrono::milliseconds;
    // Time-outs at the gate are measured on this clock, which moves only through advance(), so the
    // test can place a thread just before or on its limit without real waiting.
    auto clock = std::make_shared<ManualClock>();
    gate()->set_clock(clock);
    gate()->set_timeouts(milliseconds(50), milliseconds(1000));
    ASSERT_TRUE(gate()->close_and_drain());
    EXPECT_TRUE(db().restore_in_progress());
    // The closing thread passes.
    EXPECT_TRUE(db().connect());

    // Another thread waits out the admission time-out and is refused.
    std::string refused = "not run";
    std::thread late([&] {
        auto connection = db().connect();
        refused = connection ? "" : connection.error();
    });
    // Time may move only once the thread is waiting. Advancing earlier would start its 50 ms after
    // the jump, and it would then wait for time that does not come.
    ASSERT_TRUE(clock->wait_for_waiters(1));
    clock->advance(milliseconds(50));
    late.join();
    EXPECT_EQ(refused, "Unable to open the local database: a database restore is in progress and did not finish in time");

    // The gate is still closed from above; only the admission limit changes, to 10000 ms, so that
    // 9999 ms leaves the thread one short of it.
    gate()->set_timeouts(milliseconds(10000), milliseconds(1000));
    std::atomic<bool> admitted = false;
    std::thread waiting([&] { admitted = db().connect().has_value(); });
    ASSERT_TRUE(clock->wait_for_waiters(1));
    // Just short of its time-out the thread still waits; advance() returns only after any wait that
    // ended has seen it, so this is not a race.
    clock->advance(milliseconds(9999));
    EXPECT_EQ(clock->waiters(), 1u);
    EXPECT_FALSE(admitted);
    // Opening the gate lets it in at once, without time moving.
    const auto now = clock->steady_now();
    // The argument says whether a restore was completed. With false the waiting thread is let in,
    // but restored() stays false, as checked below.
    gate()->reopen(false);
    waiting.join();
    EXPECT_TRUE(admitted);
    EXPECT_EQ(clock->steady_now(), now);
    EXPECT_FALSE(db().restored());
}

// A listener that throws after a completed restore neither stops the others nor vanishes: it leaves its line.
TEST_F(Gate, a_failing_restore_listener_is_logged_and_the_others_still_run) {
    test::FaultCapture faults;
    // The listener holds its own share of the counter, so it stays valid however long the store
    // keeps the listener.
    auto later = std::make_shared<std::atomic<int>>(0);
    // The throwing listener is registered ahead of the counting one, so the count shows that the
    // exception did not end the round.
    db().on_restored([] { throw std::runtime_error("the window is gone"); });
    db().on_restored([later] { ++*later; });
    // Passing true reports a completed restore without running one, which is enough to call the
    // listeners.
    gate()->reopen(true);
    EXPECT_EQ(*later, 1);
    EXPECT_TRUE(db().restored());
    const auto lines = faults.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].event, "job_failed");
    EXPECT_EQ(lines[0].message, "A listener of the restored database: the window is gone");
}

// A thread inside an operation may open a second connection while a drain waits for it, or it would
// deadlock against the drain.
TEST_F(Gate, a_thread_that_holds_a_connection_may_open_another) {
    // New connections get just 50 ms at the closed gate, while the drain may take 5000 ms. If the
    // second connect were treated as a newcomer's, it would be refused long before the drain gave
    // up, and the error text would show it.
    gate()->set_timeouts(std::chrono::milliseconds(50), std::chrono::milliseconds(5000));
    std::atomic<bool> holding = false, closed = false;
    std::string second_error = "not run";
    std::thread operation([&] {
        auto first = db().connect();
        holding = true;
        while (!db().restore_in_progress()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // Reached only after the gate has closed, so this connect really happens during the drain.
        // Both connections end with the lambda, which lets the drain finish.
        auto second = db().connect();
        second_error = second ? "" : second.error();
    });
    while (!holding) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::thread restorer([&] {
        closed = gate()->close_and_drain().has_value();
    });
    operation.join();
    restorer.join();
    EXPECT_EQ(second_error, "");
    EXPECT_TRUE(closed);
    // A successful drain leaves the gate closed, so it is opened by hand here.
    gate()->reopen(false);
}

// The process dies at each step of a restore, or inside the backup that makes its safety copy; the store
// that remains opens and holds either the old or the new data, whole, and the next start leaves no
// temporary file behind.
TEST_F(Restore, a_crash_at_any_step_leaves_old_or_new_data) {
    // One row per point of death. The loop below runs each in a forked child and compares what is
    // left on disk with the two flags.
    struct Case {
        std::string label;
        std::function<void()> arm;  // run in the child: makes it end at its point
        bool swapped;               // the restored data went live before the end
        bool leaves_files;          // the kill leaves a temporary file or record to clean up
    };
    std::vector<Case> cases;
    for (RestoreStep step : {RestoreStep::SafetyCopyWritten, RestoreStep::Staged, RestoreStep::StagedMigrated,
                             RestoreStep::Drained, RestoreStep::Checkpointed, RestoreStep::JournalsRemoved,
                             RestoreStep::Swapped}) {
        // Dying right after the safety copy leaves nothing, as staging has not begun, and dying
        // after the swap leaves nothing, as the staged file has become the live one. The five
        // steps in between leave files behind. Only Swapped expects the new data.
        cases.push_back({"restore step " + std::to_string(static_cast<int>(step)),
                         [step] {
                             // The step is captured by value because the hook runs after the loop
                             // variable is gone. _exit skips destructors and exit handlers, so no
                             // clean-up code runs, much as in a crash.
                             reports::set_restore_hook([step](RestoreStep at) {
                                 if (at == step) ::_exit(42);
                             });
                         },
                         step == RestoreStep::Swapped,
                         step != RestoreStep::SafetyCopyWritten && step != RestoreStep::Swapped});
    }
    for (BackupStep step : {BackupStep::TemporaryCreated, BackupStep::Written, BackupStep::Validated,
                            BackupStep::Renamed}) {
        // These points lie inside the making of the safety copy, before the live file is touched,
        // so the old data must remain in each case.
        cases.push_back({"safety copy step " + std::to_string(static_cast<int>(step)),
                         [step] {
                             reports::set_backup_hook([step](BackupStep at) {
                                 if (at == step) ::_exit(42);
                             });
                         },
                         false, true});
    }

    for (const auto& crash : cases) {
        SCOPED_TRACE(crash.label);
        TempDir scratch;
        auto live = Database::initialize(scratch.path() / "data");
        ASSERT_TRUE(live);
        {
            // The connection is closed before the fork, since an SQLite connection must not be
            // carried into a child process.
            auto connection = live->connect();
            ASSERT_TRUE(connection->exec("INSERT INTO contacts (first_name) VALUES ('Old')"));
        }
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // Armed in the child alone, so the restore that the parent runs further down is not
            // cut short.
            crash.arm();
            (void)restore_backup(*live, backup_file());
            ::_exit(0);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        // The child ends with 0 if its hook was not reached, so 42 proves that it died at the
        // intended point.
        EXPECT_EQ(WEXITSTATUS(status), 42);
        // Read before the store is opened again, because the next start is what clears these files
        // away.
        const bool left_something = !leftovers_under(scratch.path()).empty();

        // The next start, in the order the setup step takes.
        auto reopened = Database::initialize(scratch.path() / "data");
        ASSERT_TRUE(reopened) << reopened.error();
        reports::remove_interrupted_files(scratch.path() / "data");
        EXPECT_THAT(leftovers_under(scratch.path()), ::testing::IsEmpty());
        // Checked in both directions: a case marked as leaving nothing fails if it does leave a
        // file.
        EXPECT_EQ(left_something, crash.leaves_files);

        auto connection = reopened->connect();
        ASSERT_TRUE(connection);
        EXPECT_EQ(connection->query_text("PRAGMA integrity_check").value(), "ok");
        const std::string names = connection->query_text("SELECT group_concat(first_name) FROM contacts").value();
        EXPECT_EQ(names, crash.swapped ? "New" : "Old");
        // The next restore succeeds.
        connection = Connection();
        // A second, undisturbed restore shows that the crash left no state that blocks later ones.
        auto again = restore_backup(*reopened, backup_file());
        ASSERT_TRUE(again) << again.error();
        EXPECT_EQ(reopened->connect()->query_text("SELECT group_concat(first_name) FROM contacts").value(), "New");
        EXPECT_THAT(leftovers_under(scratch.path()), ::testing::IsEmpty());
    }
}

// Backups and restores run back to back until the process is killed at a moment no hook marks; whatever
// the moment, the next start finds a store that opens and removes every temporary file.
TEST_F(Restore, backups_and_restores_killed_at_random_moments_leave_no_temporary_file) {
    // The fixed seed gives the same row of delays in each run, though where a kill lands still
    // depends on the speed of the machine.
    SeededRandom random(20240305);
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        TempDir scratch;
        const auto data_folder = scratch.path() / "data";
        // The backup goes outside the data folder but stays under scratch, so the search for
        // leftovers covers its folder too.
        const auto chosen = scratch.path() / "chosen" / "backup.qpbbackup";
        auto live = Database::initialize(data_folder);
        ASSERT_TRUE(live);
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // Every other round starts with the restore, so that early kills land in both.
            for (bool backup_first = round % 2 == 0;; backup_first = true) {
                // Round 0 starts with a backup and round 1 with a restore; after the first pass
                // the loop sets the flag to true, so both run from then on.
                if (backup_first) (void)reports::create_backup(*live, chosen);
                (void)restore_backup(*live, backup_file());
            }
        }
        // A backup and a restore take some tens of milliseconds each with their flushes to disk.
        std::this_thread::sleep_for(std::chrono::microseconds(random.uniform(0, 400000)));
        // SIGKILL cannot be caught, so the child gets no chance to tidy up. It is also the planned
        // end of the child, whose loop has no exit.
        ASSERT_EQ(::kill(child, SIGKILL), 0);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status));

        auto reopened = Database::initialize(data_folder);
        ASSERT_TRUE(reopened) << reopened.error();
        // Only the data folder is passed, yet the next check looks through all of scratch, so
        // temporary files beside a backup written elsewhere have to be found from here as well.
        reports::remove_interrupted_files(data_folder);
        EXPECT_THAT(leftovers_under(scratch.path()), ::testing::IsEmpty());
        // The moment of the kill is unknown, so the test asks for a sound database and not for
        // particular contacts.
        EXPECT_EQ(reopened->connect()->query_text("PRAGMA integrity_check").value(), "ok");
    }
}

}  // namespace
}  // namespace qp::db::testing
