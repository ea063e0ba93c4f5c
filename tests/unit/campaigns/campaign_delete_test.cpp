// Deleting a long campaign beside another campaign's log, on a store as each route leaves it: a new
// file, a file an earlier release left at the same schema version, and such a file restored from a
// backup. The foreign key that clears a deleted recipient's log lines must find them through an index,
// never by scanning every line of every campaign once per recipient.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "campaigns/campaign_creation.hpp"
#include "db/connection_gate.hpp"
#include "db/database.hpp"
#include "db/migrations.hpp"
#include "db/restore.hpp"
#include "support/temp_dir.hpp"
#include "unit/campaigns/campaign_rows.hpp"

namespace qp::campaigns {
namespace {

constexpr int kRecipients = 200;
constexpr int kOtherLogLines = 2'000;

// The full-scan steps of each campaign DELETE that any connection of this process finishes, through an
// extension SQLite installs on each connection it opens. Foreign-key actions run inside the statement
// that sets them off, so their scans are counted with it.
class DeleteScanLog {
public:
    DeleteScanLog() {
        active_ = this;
        sqlite3_auto_extension(reinterpret_cast<void (*)()>(&install));
    }
    ~DeleteScanLog() {
        sqlite3_cancel_auto_extension(reinterpret_cast<void (*)()>(&install));
        active_ = nullptr;
    }
    std::vector<int> full_scan_steps;

private:
    static int install(sqlite3* db, char**, const sqlite3_api_routines*) {
        sqlite3_trace_v2(db, SQLITE_TRACE_PROFILE, &finished, nullptr);
        return SQLITE_OK;
    }
    static int finished(unsigned, void*, void* statement, void*) {
        auto* prepared = static_cast<sqlite3_stmt*>(statement);
        const char* sql = sqlite3_sql(prepared);
        if (active_ && sql && std::string_view(sql).starts_with("DELETE FROM campaigns ")) {
            active_->full_scan_steps.push_back(sqlite3_stmt_status(prepared, SQLITE_STMTSTATUS_FULLSCAN_STEP, 1));
        }
        return 0;
    }
    static inline DeleteScanLog* active_ = nullptr;
};

class CampaignDelete : public ::testing::Test {
protected:
    // A file as a release before the log index left it: every schema step, version 14, no index.
    std::filesystem::path earlier_release_file(const std::string& name) const {
        const auto directory = dir.path() / name;
        std::filesystem::create_directories(directory);
        db::Database file(directory / db::kDatabaseFileName);
        auto connection = file.connect();
        EXPECT_TRUE(connection) << connection.error();
        if (connection) {
            auto ran = db::run_migration_steps(*connection, 0, db::kMigrationStepCount - 1);
            EXPECT_TRUE(ran) << ran.error();
        }
        return directory;
    }

    static void exec(const db::Database& database, const std::string& sql) {
        auto connection = database.connect();
        ASSERT_TRUE(connection) << connection.error();
        auto done = connection->exec(sql);
        ASSERT_TRUE(done) << sql << ": " << done.error();
    }
    static std::int64_t count(const db::Database& database, const std::string& sql) {
        auto connection = database.connect();
        EXPECT_TRUE(connection) << connection.error();
        if (!connection) return -1;
        auto value = connection->query_int(sql);
        EXPECT_TRUE(value) << sql << ": " << value.error();
        return value.value_or(-1);
    }

    // Recipients prefix_1 .. prefix_n of the campaign, and lines_each log lines about each of them.
    static void fill(const db::Database& database, std::int64_t campaign, const std::string& prefix, int n,
                     int lines_each) {
        const auto id = std::to_string(campaign);
        exec(database, "WITH RECURSIVE k(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM k WHERE i < " +
                           std::to_string(n) +
                           ") INSERT INTO campaign_recipients (campaign_id, recipient_identifier, recipient_type) "
                           "SELECT " + id + ", '" + prefix + "' || i, 'username' FROM k");
        exec(database, "WITH RECURSIVE k(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM k WHERE i < " +
                           std::to_string(lines_each) +
                           ") INSERT INTO campaign_logs (campaign_id, event, message, recipient_id) "
                           "SELECT r.campaign_id, 'recipient_sent', 'Sent', r.id FROM campaign_recipients r, k "
                           "WHERE r.campaign_id = " + id);
    }

    qp::test::TempDir dir{"campaign-delete"};
};

TEST_F(CampaignDelete, a_long_campaign_goes_without_scanning_the_other_campaigns_log) {
    struct Case {
        const char* route;
        std::function<Result<db::Database>()> open;
    };
    const Case cases[] = {
        {"new file", [&] { return db::Database::initialize(dir.path() / "new"); }},
        {"file of an earlier release", [&] { return db::Database::initialize(earlier_release_file("earlier")); }},
        {"earlier release restored from a backup",
         [&]() -> Result<db::Database> {
             auto live = QP_TRY(db::Database::initialize(dir.path() / "live"));
             const auto backup = earlier_release_file("backup") / db::kDatabaseFileName;
             QP_TRY(reports::restore_backup(live, backup));
             return live;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.route);
        auto opened = c.open();
        ASSERT_TRUE(opened) << opened.error();
        const auto& database = *opened;
        EXPECT_EQ(database.schema_version().value_or(-1), db::kMigrationStepCount);
        EXPECT_EQ(count(database, "SELECT COUNT(*) FROM sqlite_master WHERE type = 'index' AND "
                                  "name = 'idx_campaign_logs_recipient' AND tbl_name = 'campaign_logs'"),
                  1);

        const auto account = test::insert_account(database, "Main");
        const auto gone = test::insert_campaign(database, account, "completed");
        const auto kept = test::insert_campaign(database, account, "running");
        fill(database, gone, "gone_", kRecipients, 1);
        fill(database, kept, "kept_", kRecipients, kOtherLogLines / kRecipients);

        DeleteScanLog log;
        // The extension reaches connections as they open; kept ones were opened before it.
        db::ConnectionGate::for_path(database.path())->close_kept();
        ASSERT_TRUE(delete_campaign(database, gone));
        ASSERT_EQ(log.full_scan_steps.size(), 1u);
        // Without the index each of the 200 recipients walks the whole log table, about 800,000 steps here.
        EXPECT_EQ(log.full_scan_steps[0], 0);

        EXPECT_EQ(count(database, "SELECT COUNT(*) FROM campaign_recipients WHERE campaign_id = " +
                                      std::to_string(gone)),
                  0);
        EXPECT_EQ(count(database, "SELECT COUNT(*) FROM campaign_logs"), kOtherLogLines);
        EXPECT_EQ(count(database, "SELECT COUNT(*) FROM campaign_logs l JOIN campaign_recipients r "
                                  "ON r.id = l.recipient_id AND r.campaign_id = l.campaign_id"),
                  kOtherLogLines);
    }
}

}  // namespace
}  // namespace qp::campaigns
