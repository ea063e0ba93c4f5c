/*
 * Writes rows to the audit log and reads them back in pages, comparing order, totals, JSON text
 * and error messages. The write tests go through AuditLog and check the table with plain SQL; the
 * page tests fill the table with plain INSERTs, so they do not depend on write. Exact ids and
 * totals are asserted, so a test must start from an empty log.
 */
#include "db/audit_log.hpp"

#include <gmock/gmock.h>

#include <limits>

#include "support/store_fixture.hpp"

namespace qp::db::testing {
namespace {

using qp::test::StoreTest;

using ::testing::ElementsAre;
using ::testing::StartsWith;

class AuditWrite : public StoreTest {};

TEST_F(AuditWrite, audit_rows_carry_type_and_detail_only) {
    ASSERT_TRUE(AuditLog(db()).write("settings_updated", "{}"));
    ASSERT_TRUE(AuditLog(db()).write("backup_created", R"({"sizeBytes":4096})"));
    // Joins both rows into one string for a single comparison. In "11 19" the two ones say that
    // entity_type and entity_id are NULL, and 19 is the length of a "YYYY-MM-DD HH:MM:SS" time.
    EXPECT_EQ(query_text("SELECT group_concat(event_type || ' ' || detail || ' ' || (entity_type IS NULL) || "
                         "(entity_id IS NULL) || ' ' || length(created_at), '; ') FROM audit_log ORDER BY id"),
              R"(settings_updated {} 11 19; backup_created {"sizeBytes":4096} 11 19)");
}

TEST_F(AuditWrite, audit_failure_has_its_own_message) {
    exec("DROP TABLE audit_log");
    auto written = AuditLog(db()).write("x", "{}");
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error(), "Unable to write the local audit log: no such table: audit_log");
}

class AuditList : public StoreTest {
protected:
    // Inserts one row at a time, so ids rise in call order. The type is pasted into the SQL
    // unescaped and must hold no single quote; a null entity_type becomes SQL NULL.
    void add(const std::string& type, int times, const char* entity_type = nullptr) const {
        for (int i = 0; i < times; ++i) {
            exec("INSERT INTO audit_log (event_type, entity_type) VALUES ('" + type + "', " +
                 (entity_type ? "'" + std::string(entity_type) + "'" : std::string("NULL")) + ")");
        }
    }
    std::vector<std::string> types_of(const AuditPage& page) const {
        std::vector<std::string> types;
        for (const auto& item : page.items) types.push_back(item.event_type);
        return types;
    }
};

TEST_F(AuditList, an_empty_log_is_an_empty_first_page) {
    auto page = AuditLog(db()).page({});
    ASSERT_TRUE(page) << page.error();
    EXPECT_EQ(to_json(*page).dump(),
              R"({"items":[],"total":0,"page":1,"pageSize":10,"pageCount":0,"eventTypes":[]})");
}

TEST_F(AuditList, newest_first_with_the_whole_logs_event_types) {
    add("contact_added", 8);
    add("backup_created", 3);
    add("settings_updated", 1);
    add("Backup_Restored", 1, "backup");
    // 8 + 3 + 1 + 1 = 13 rows, so ten fill the first page and three remain for a second. The row
    // added last has id 13 and leads.
    auto page = AuditLog(db()).page({});
    ASSERT_TRUE(page);
    EXPECT_EQ(page->total, 13);
    EXPECT_EQ(page->page_count, 2);
    ASSERT_EQ(page->items.size(), 10u);
    EXPECT_EQ(page->items[0].event_type, "Backup_Restored");
    EXPECT_EQ(page->items[0].id, 13);
    EXPECT_EQ(page->items[0].entity_type, "backup");
    EXPECT_EQ(page->items[1].entity_type, std::nullopt);
    // The order is by bytes, so a capital "B" sorts before "b".
    EXPECT_THAT(page->event_types, ElementsAre("Backup_Restored", "backup_created", "contact_added", "settings_updated"));
    const Json first = to_json(page->items[0]);
    std::vector<std::string> keys;
    // The keys keep the order in which to_json sets them; sorted, createdAt would come first.
    for (const auto& [key, value] : first.items()) keys.push_back(key);
    EXPECT_THAT(keys, ElementsAre("id", "eventType", "entityType", "entityId", "createdAt"));

    // The type list ignores the filter.
    auto filtered = AuditLog(db()).page({.event_type = "settings_updated"});
    EXPECT_EQ(filtered->total, 1);
    EXPECT_EQ(filtered->event_types.size(), 4u);
}

TEST_F(AuditList, paging_values_are_clamped) {
    add("contact_added", 23);
    struct Case {
        std::int64_t page, page_size;
        std::int64_t reported_page, reported_size, rows, page_count;
    };
    // A page below 1 becomes 1 and a size is held between 10 and 100, yet a page past the end is
    // reported as asked and comes back empty. Page 2 at size 11 holds rows 12 to 22, and 23 / 11
    // rounds up to 3 pages. The largest page number times 100 does not fit in 64 bits, so the row
    // offset must not wrap round.
    const Case cases[] = {
        {0, 0, 1, 10, 10, 3},      {-4, -9, 1, 10, 10, 3},   {1, 5, 1, 10, 10, 3},   {3, 10, 3, 10, 3, 3},
        {4, 10, 4, 10, 0, 3},      {1, 500, 1, 100, 23, 1},  {2, 11, 2, 11, 11, 3},
        {std::numeric_limits<std::int64_t>::max(), 100, std::numeric_limits<std::int64_t>::max(), 100, 0, 1},
    };
    for (const auto& c : cases) {
        auto page = AuditLog(db()).page({.page = c.page, .page_size = c.page_size});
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
    // "backup" finds two backup_created rows, one backup_restored and the contact_added row
    // through its entity type "Backups", which makes 4. "_" misses the row whose type is empty and
    // whose entity type is NULL.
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
        auto page = AuditLog(db()).page({.search = c.search, .event_type = c.event_type});
        ASSERT_TRUE(page) << page.error();
        EXPECT_EQ(page->total, c.total) << "'" << c.search << "' / '" << c.event_type << "'";
        EXPECT_EQ(static_cast<std::int64_t>(page->items.size()), c.total);
    }
}

TEST_F(AuditList, rows_that_cannot_be_read_fail_the_page) {
    add("ok", 1);
    // SQLite stores a blob unchanged even in a text column, so reading it as text fails. The
    // readable "ok" row does not save the page.
    exec("INSERT INTO audit_log (event_type) VALUES (X'00')");
    auto page = AuditLog(db()).page({});
    ASSERT_FALSE(page);
    EXPECT_THAT(page.error(), StartsWith("Unable to decode audit events: "));
    exec("DROP TABLE audit_log");
    // With the table gone the count is the step that fails, so it runs before the rows are read.
    EXPECT_EQ(AuditLog(db()).page({}).error(), "Unable to count audit events: no such table: audit_log");
}

}  // namespace
}  // namespace qp::db::testing
