// A failed write is told apart by what refused it: rows that break a rule of the schema meet the same
// refusal every time, while a busy or failing store may take the same rows later.
#include <gmock/gmock.h>
#include <sqlite3.h>

#include <functional>

#include "db/failure.hpp"
#include "db/sqlite.hpp"
#include "support/temp_dir.hpp"

namespace qp::db::testing {
namespace {

using qp::test::TempDir;

constexpr const char* kSchema =
    "PRAGMA foreign_keys=ON;"
    "CREATE TABLE owners(id INTEGER PRIMARY KEY);"
    "CREATE TABLE rows(id INTEGER PRIMARY KEY, name TEXT NOT NULL UNIQUE CHECK(name<>'bad'),"
    " owner INTEGER REFERENCES owners(id));"
    "CREATE TABLE refused(x);"
    "CREATE TRIGGER refuse BEFORE INSERT ON refused BEGIN SELECT RAISE(ABORT,'refused by trigger'); END;"
    "INSERT INTO owners VALUES (1); INSERT INTO rows(name) VALUES ('taken');";

TEST(WriteFailure, refused_rows_are_told_from_a_failing_store_after_statements_and_rollback) {
    TempDir dir("failure");
    const auto path = dir.path() / "store.sqlite3";
    auto connection = Connection::open(path);
    ASSERT_TRUE(connection) << connection.error();
    ASSERT_TRUE(connection->exec(kSchema));
    auto other = Connection::open(path);
    ASSERT_TRUE(other) << other.error();

    struct Case {
        const char* name;
        std::function<Status()> write;
        bool refused;
    };
    const auto insert = [&](const char* sql, std::string_view value) {
        return [&connection, sql, value]() -> Status {
            auto statement = QP_TRY(connection->prepare(sql));
            statement.bind(1, value);
            return statement.run();
        };
    };
    const std::vector<Case> cases = {
        {"unique", insert("INSERT INTO rows(name) VALUES (?1)", "taken"), true},
        {"error while running", insert("INSERT INTO rows(name) VALUES (json(?1))", "{"), false},
        {"not null", insert("INSERT INTO rows(name) VALUES (nullif(?1,'x'))", "x"), true},
        {"no such table", insert("INSERT INTO gone(name) VALUES (?1)", "x"), false},
        {"check", insert("INSERT INTO rows(name) VALUES (?1)", "bad"), true},
        {"foreign key", insert("INSERT INTO rows(name,owner) VALUES (?1,2)", "new"), true},
        {"locked by another writer",
         [&]() -> Status {
             QP_CHECK(other->exec("BEGIN IMMEDIATE"));
             auto written = connection->exec("INSERT INTO rows(name) VALUES ('other')");
             QP_CHECK(other->exec("ROLLBACK"));
             return written;
         },
         false},
        {"trigger", insert("INSERT INTO refused VALUES (?1)", "x"), true},
        {"too big",
         [&]() -> Status {
             sqlite3_limit(connection->raw(), SQLITE_LIMIT_LENGTH, 10);
             auto statement = QP_TRY(connection->prepare("INSERT INTO rows(name) VALUES (?1)"));
             statement.bind(1, std::string(20, 'x'));
             auto written = statement.run();
             sqlite3_limit(connection->raw(), SQLITE_LIMIT_LENGTH, 1000000);
             return written;
         },
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        {
            auto transaction = Transaction::begin(*connection);
            ASSERT_TRUE(transaction) << transaction.error();
            // A statement that ran well before the failure is put away after it, as in any write of
            // several rows; that and the rollback are SQLite calls that come after the failure.
            auto earlier = connection->prepare("SELECT count(*) FROM owners");
            ASSERT_TRUE(earlier && earlier->run());
            auto written = c.write();
            ASSERT_FALSE(written);
        }
        EXPECT_EQ(last_failure_refused_rows(), c.refused);
    }
}

}  // namespace
}  // namespace qp::db::testing
