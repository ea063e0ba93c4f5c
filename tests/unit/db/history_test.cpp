#include "db/history.hpp"

#include <gmock/gmock.h>

#include "support/store_fixture.hpp"

namespace qp::db::testing {
namespace {

using qp::test::StoreTest;

using reports::AuditQuery;
using reports::list_audit_events;
using reports::list_backup_history;
using ::testing::ElementsAre;
using ::testing::StartsWith;

class AuditList : public StoreTest {
protected:
    void add(const std::string& type, int times, const char* entity_type = nullptr) const {
        for (int i = 0; i < times; ++i) {
            exec("INSERT INTO audit_log (event_type, entity_type) VALUES ('" + type + "', " +
                 (entity_type ? "'" + std::string(entity_type) + "'" : std::string("NULL")) + ")");
        }
    }
    std::vector<std::string> types_of(const reports::AuditPage& page) const {
        std::vector<std::string> types;
        for (const auto& item : page.items) types.push_back(item.event_type);
        return types;
    }
};

TEST_F(AuditList, an_empty_log_is_an_empty_first_page) {
    auto page = list_audit_events(db(), {});
    ASSERT_TRUE(page) << page.error();
    EXPECT_EQ(to_json(*page).dump(),
              R"({"items":[],"total":0,"page":1,"pageSize":10,"pageCount":0,"eventTypes":[]})");
}

TEST_F(AuditList, newest_first_with_the_whole_logs_event_types) {
    add("contact_added", 8);
    add("backup_created", 3);
    add("settings_updated", 1);
    add("Backup_Restored", 1, "backup");
    auto page = list_audit_events(db(), {});
    ASSERT_TRUE(page);
    EXPECT_EQ(page->total, 13);
    EXPECT_EQ(page->page_count, 2);
    ASSERT_EQ(page->items.size(), 10u);
    EXPECT_EQ(page->items[0].event_type, "Backup_Restored");
    EXPECT_EQ(page->items[0].id, 13);
    EXPECT_EQ(page->items[0].entity_type, "backup");
    EXPECT_EQ(page->items[1].entity_type, std::nullopt);
    EXPECT_THAT(page->event_types, ElementsAre("Backup_Restored", "backup_created", "contact_added", "settings_updated"));
    const Json first = to_json(page->items[0]);
    std::vector<std::string> keys;
    for (const auto& [key, value] : first.items()) keys.push_back(key);
    EXPECT_THAT(keys, ElementsAre("id", "eventType", "entityType", "entityId", "createdAt"));

    // The type list ignores the filter.
    auto filtered = list_audit_events(db(), {.event_type = "settings_updated"});
    EXPECT_EQ(filtered->total, 1);
    EXPECT_EQ(filtered->event_types.size(), 4u);
}

TEST_F(AuditList, paging_values_are_clamped) {
    add("contact_added", 23);
    struct Case {
        std::int64_t page, page_size;
        std::int64_t reported_page, reported_size, rows, page_count;
    };
    const Case cases[] = {
        {0, 0, 1, 10, 10, 3},      {-4, -9, 1, 10, 10, 3},   {1, 5, 1, 10, 10, 3},   {3, 10, 3, 10, 3, 3},
        {4, 10, 4, 10, 0, 3},      {1, 500, 1, 100, 23, 1},  {2, 11, 2, 11, 11, 3},
        {std::numeric_limits<std::int64_t>::max(), 100, std::numeric_limits<std::int64_t>::max(), 100, 0, 1},
    };
    for (const auto& c : cases) {
        auto page = list_audit_events(db(), {.page = c.page, .page_size = c.page_size});
        ASSERT_TRUE(page) << c.page << "/" << c.page_size << ": " << page.error();
        EXPECT_EQ(page->page, c.reported_page) << c.page;
        EXPECT_EQ(page->page_size, c.reported_size) << c.page_size;
        EXPECT_EQ(static_cast<std::int64_t>(page->items.size()), c.rows) << c.page << "/" << c.page_size;
        EXPECT_EQ(page->page_count, c.page_count) << c.page << "/" << c.page_size;
        EXPECT_EQ(page->total, 23);
    }
}

TEST_F(AuditList, search_and_type_filter) {
    add("backup_created", 2);
    add("backup_restored", 1);
    add("contact_added", 1, "Backups");
    add("settings_updated", 1);
    add("", 1);
    struct Case {
        std::string search, event_type;
        std::int64_t total;
    };
    const Case cases[] = {
        {"  BACKUP \t", "", 4},               // trimmed, substring, any ASCII case, entity type too
        {"\u3000backup\u00a0", "", 4},        // Unicode white space is trimmed as well
        {"_", "", 5},                         // a wildcard: any type of at least one character
        {"%", "", 6},
        {"", "backup_created", 2},
        {"", " backup_created ", 2},
        {"", "Backup_Created", 0},            // the type filter is exact
        {"created", "backup_created", 2},
        {"restored", "backup_created", 0},
        {"nothing", "", 0},
    };
    for (const auto& c : cases) {
        auto page = list_audit_events(db(), {.search = c.search, .event_type = c.event_type});
        ASSERT_TRUE(page) << page.error();
        EXPECT_EQ(page->total, c.total) << "'" << c.search << "' / '" << c.event_type << "'";
        EXPECT_EQ(static_cast<std::int64_t>(page->items.size()), c.total);
    }
}

TEST_F(AuditList, rows_that_cannot_be_read_fail_the_page) {
    add("ok", 1);
    exec("INSERT INTO audit_log (event_type) VALUES (X'00')");
    auto page = list_audit_events(db(), {});
    ASSERT_FALSE(page);
    EXPECT_THAT(page.error(), StartsWith("Unable to decode audit events: "));
    exec("DROP TABLE audit_log");
    EXPECT_EQ(list_audit_events(db(), {}).error(), "Unable to count audit events: no such table: audit_log");
}

class BackupHistory : public StoreTest {};

TEST_F(BackupHistory, lists_the_25_newest_rows) {
    exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 30) "
         "INSERT INTO backup_history (file_path, backup_type, size_bytes) SELECT '/b/' || i, 'manual', i * 100 FROM n");
    exec("UPDATE backup_history SET size_bytes = NULL WHERE id = 30");
    auto history = list_backup_history(db());
    ASSERT_TRUE(history) << history.error();
    ASSERT_EQ(history->size(), 25u);
    EXPECT_EQ(history->front().id, 30);
    EXPECT_EQ(history->front().size_bytes, 0);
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
