// Connections outlive their operations: what one operation left on its connection must not reach the
// next, and no connection of a file that a restore replaced may touch the restored one.
#include <gmock/gmock.h>
#include <sqlite3.h>

#include <functional>
#include <optional>
#include <thread>

#include "db/audit_log.hpp"
#include "db/backup.hpp"
#include "db/connection_gate.hpp"
#include "db/restore.hpp"
#include "support/store_fixture.hpp"

namespace qp::db::testing {
namespace {

using qp::test::StoreTest;
using qp::test::TempDir;

std::string joined(const std::vector<std::string>& texts) {
    std::string out;
    for (const auto& text : texts) out += (out.empty() ? "" : ",") + text;
    return out;
}

class KeptConnections : public StoreTest {
protected:
    std::shared_ptr<ConnectionGate> gate() const { return ConnectionGate::for_path(db().path()); }

    // A backup of another store that holds what sql writes; empty when it could not be made.
    std::filesystem::path backup_holding(const std::string& sql) const {
        auto other = Database::initialize(elsewhere.path() / "other");
        if (!other || !other->connect()->exec(sql)) return {};
        auto backup = elsewhere.path() / "chosen.qpbbackup";
        return reports::create_backup(*other, backup) ? backup : std::filesystem::path();
    }

    TempDir elsewhere;

    // The file as a connection opened now sees it, beside the connections the store keeps.
    std::string names_on_disk() const {
        auto raw = Connection::open(db().path());
        EXPECT_TRUE(raw) << raw.error();
        if (!raw) return {};
        return raw->query_text("SELECT COALESCE(group_concat(first_name), '') FROM (SELECT first_name FROM contacts ORDER BY id)")
            .value_or("?");
    }
};

TEST_F(KeptConnections, an_operation_gets_back_the_connection_the_last_one_gave_up) {
    gate()->close_kept();
    exec("INSERT INTO tags (name) VALUES ('a')");
    EXPECT_EQ(gate()->kept_count(), 1u);
    exec("INSERT INTO tags (name) VALUES ('b')");
    EXPECT_EQ(gate()->kept_count(), 1u) << "the second operation reused the first one's connection";
}

// Each case leaves something behind on its connection; the connection the next operation gets has the
// settings every connection starts with, and sees the rows others wrote.
TEST_F(KeptConnections, what_an_operation_changes_on_its_connection_never_reaches_the_next) {
    struct Case {
        const char* label;
        std::function<void(const Connection&, std::optional<Statement>&)> leave;
    };
    const Case cases[] = {
        {"foreign keys switched off", [](const Connection& c, auto&) { ASSERT_TRUE(c.exec("PRAGMA foreign_keys = OFF")); }},
        {"a transaction left open", [](const Connection& c, auto&) { ASSERT_TRUE(c.exec("BEGIN; SELECT 1 FROM tags")); }},
        {"a temporary table", [](const Connection& c, auto&) { ASSERT_TRUE(c.exec("CREATE TEMP TABLE scratch (x)")); }},
        {"an attached database", [](const Connection& c, auto&) { ASSERT_TRUE(c.exec("ATTACH ':memory:' AS other")); }},
        {"a pragma through a prepared statement",
         [](const Connection& c, auto&) { ASSERT_TRUE(c.query_text("PRAGMA journal_mode = DELETE")); }},
        {"a statement that outlives its connection, stopped inside a read",
         [](const Connection& c, std::optional<Statement>& out) {
             auto statement = c.prepare("SELECT name FROM tags");
             ASSERT_TRUE(statement);
             ASSERT_TRUE(statement->step());
             out = std::move(*statement);
         }},
        {"a setting made through the raw handle", [](const Connection& c, auto&) { sqlite3_busy_timeout(c.raw(), 1); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        std::optional<Statement> outliving;
        {
            auto connection = db().connect();
            ASSERT_TRUE(connection) << connection.error();
            c.leave(*connection, outliving);
        }
        std::thread writer([this] { exec("INSERT INTO tags (name) VALUES ('written meanwhile')"); });
        writer.join();
        auto next = db().connect();
        ASSERT_TRUE(next) << next.error();
        EXPECT_EQ(next->query_int("SELECT foreign_keys FROM pragma_foreign_keys").value_or(-1), 1);
        EXPECT_EQ(next->query_text("SELECT journal_mode FROM pragma_journal_mode").value_or("?"), "wal");
        EXPECT_EQ(next->query_int("SELECT COUNT(*) FROM pragma_database_list WHERE name NOT IN ('main', 'temp')").value_or(-1), 0);
        EXPECT_EQ(next->query_int("SELECT COUNT(*) FROM temp.sqlite_schema").value_or(-1), 0);
        EXPECT_EQ(next->query_int("SELECT COUNT(*) FROM tags WHERE name = 'written meanwhile'").value_or(-1), 1);
        EXPECT_EQ(next->query_int("PRAGMA busy_timeout").value_or(-1), 5000);
        EXPECT_TRUE(next->exec("BEGIN IMMEDIATE; DELETE FROM tags; COMMIT")) << "no transaction is left open";
        outliving.reset();
    }
}

// Kept connections of other threads, and one this thread holds across the restore, were all opened on
// the replaced file. None of them may write into the restored file or remove its journal when it ends.
TEST_F(KeptConnections, a_connection_opened_before_a_restore_never_writes_into_the_restored_file) {
    exec("INSERT INTO contacts (first_name) VALUES ('Old')");
    const auto backup = backup_holding("INSERT INTO contacts (first_name) VALUES ('New')");
    ASSERT_FALSE(backup.empty());

    // Several connections kept from before the restore, given up by threads of their own.
    std::vector<std::thread> users;
    for (int i = 0; i < 3; ++i) {
        users.emplace_back([this] {
            auto connection = db().connect();
            ASSERT_TRUE(connection);
            ASSERT_TRUE(connection->query_int("SELECT COUNT(*) FROM contacts"));
        });
    }
    for (auto& user : users) user.join();
    // The restoring thread itself still holds one.
    auto held = db().connect();
    ASSERT_TRUE(held);
    ASSERT_TRUE(held->query_int("SELECT COUNT(*) FROM contacts"));

    auto restored = reports::restore_backup(db(), backup);
    ASSERT_TRUE(restored) << restored.error();

    // The old connection writes and is given up; neither its write nor the connection reaches the
    // restored file.
    (void)held->exec("INSERT INTO contacts (first_name) VALUES ('Stale')");
    held = Connection();

    // Writes after the restore, from this thread and others, through whatever connections are handed out.
    for (int i = 0; i < 3; ++i) exec("INSERT INTO contacts (first_name) VALUES ('After')");
    std::thread later([this] { exec("INSERT INTO contacts (first_name) VALUES ('After')"); });
    later.join();

    EXPECT_EQ(names_on_disk(), "New,After,After,After,After");
    gate()->close_kept();
    EXPECT_EQ(names_on_disk(), "New,After,After,After,After");
}

// The audit page carries the log's total and event types forward between calls; they follow new rows,
// and a restored file is counted afresh.
TEST_F(KeptConnections, the_audit_summary_follows_new_rows_and_a_restored_file) {
    const auto expect_truth = [this](const char* label) {
        SCOPED_TRACE(label);
        auto page = AuditLog(db()).page({});
        ASSERT_TRUE(page) << page.error();
        EXPECT_EQ(page->total, query_int("SELECT COUNT(*) FROM audit_log"));
        EXPECT_EQ(joined(page->event_types), query_text("SELECT COALESCE(group_concat(event_type, ','), '') FROM "
                                                            "(SELECT DISTINCT event_type FROM audit_log ORDER BY event_type)"));
    };
    expect_truth("empty");
    exec("INSERT INTO audit_log (event_type) VALUES ('b'), ('a'), ('b')");
    expect_truth("first rows");
    ASSERT_TRUE(AuditLog(db()).write("c", "{}"));
    exec("INSERT INTO audit_log (event_type) VALUES ('a')");
    expect_truth("rows written since");
    auto filtered = AuditLog(db()).page({.event_type = "b"});
    ASSERT_TRUE(filtered);
    EXPECT_EQ(filtered->total, 2);

    const auto backup = backup_holding("INSERT INTO audit_log (event_type) VALUES ('x'), ('y'), ('x'), ('z'), ('x')");
    ASSERT_FALSE(backup.empty());
    ASSERT_TRUE(reports::restore_backup(db(), backup));
    expect_truth("after a restore");
}

}  // namespace
}  // namespace qp::db::testing
