/*
 * Fills the backup_history table through SQL and checks what list_backup_history makes of it:
 * newest row first, no more than 25 rows, an empty list for an empty table, and an error that
 * names the stage that failed.
 */
#include "db/history.hpp"

#include <gtest/gtest.h>

#include "support/store_fixture.hpp"

namespace qp::db::testing {
namespace {

using qp::test::StoreTest;

using reports::list_backup_history;

class BackupHistory : public StoreTest {};

TEST_F(BackupHistory, lists_the_25_newest_rows) {
    exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 30) "
         "INSERT INTO backup_history (file_path, backup_type, size_bytes) SELECT '/b/' || i, 'manual', i * 100 FROM n");
    // A row without a size must still be listed, and reads as 0 bytes.
    exec("UPDATE backup_history SET size_bytes = NULL WHERE id = 30");
    auto history = list_backup_history(db());
    ASSERT_TRUE(history) << history.error();
    ASSERT_EQ(history->size(), 25u);
    EXPECT_EQ(history->front().id, 30);
    EXPECT_EQ(history->front().size_bytes, 0);
    // Ids run from 1 to 30, so the newest 25 are 30 down to 6, and row 6 was given 6 * 100 bytes.
    EXPECT_EQ(history->back().id, 6);
    EXPECT_EQ(history->back().size_bytes, 600);
    const Json json = to_json(*history);
    EXPECT_EQ(json[1].dump(), R"({"id":29,"filePath":"/b/29","backupType":"manual","sizeBytes":2900,"createdAt":")" +
                                  (*history)[1].created_at + "\"}");
}

TEST_F(BackupHistory, failures_name_their_stage) {
    EXPECT_TRUE(list_backup_history(db())->empty());
    exec("DROP TABLE backup_history");
    EXPECT_EQ(list_backup_history(db()).error(), "Unable to prepare backup history: no such table: backup_history");
}

}  // namespace
}  // namespace qp::db::testing
