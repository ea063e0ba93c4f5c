// Campaign creation from 100,000 contacts beside raw prepared inserts of the same recipient rows, and the
// detail read of that campaign beside a bare SELECT of its rows. Prints both rates and their ratio (goal:
// creation at least 0.3 x the raw rate), how long creation held the write lock (goal: under 1 s; every
// other writer waits at most 5 s), and the detail read's time and answer size beside the bare SELECT
// (goal: at most 5 x).
#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "campaigns/campaign_creation.hpp"
#include "campaigns/campaign_queries.hpp"
#include "db/database.hpp"
#include "sqlite_bench.hpp"

namespace {

using qp::bench::exec;
using qp::bench::seconds_since;
using qp::bench::Steady;
constexpr int kContacts = 100'000;

// A third of the contacts are reached by user id, a third by username and a third by phone.
bool fill(const std::filesystem::path& file) {
    sqlite3* db = nullptr;
    sqlite3_open(file.c_str(), &db);
    const auto n = std::to_string(kContacts);
    const bool ok = exec(
        db, "BEGIN; INSERT INTO telegram_accounts (account_uuid, api_id, local_label, session_directory) "
            "VALUES ('00000000-0000-4000-8000-000000000001', 1, 'Main', '/sessions/one'); "
            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " + n + ") "
            "INSERT INTO contacts (first_name, last_name, telegram_user_id, telegram_username, phone_number, email, "
            "company, custom_fields) SELECT 'Given' || i, 'Family', CASE WHEN i % 3 = 0 THEN 1000000 + i END, "
            "CASE WHEN i % 3 <> 2 THEN 'user_' || i END, '+601' || (10000000 + i), 'person' || i || '@example.com', "
            "'Acme', CASE WHEN i % 2 = 0 THEN '{\"city\":\"Ipoh\",\"tier\":2}' ELSE '{}' END FROM n; COMMIT;");
    sqlite3_close(db);
    return ok;
}

struct Row {
    std::int64_t contact_id;
    std::string identifier;
    std::string type;
    std::string data;
};

// The same rows inserted by hand into another campaign: one transaction, one prepared statement.
double raw_inserts(const std::filesystem::path& file, const std::vector<Row>& rows) {
    sqlite3* db = nullptr;
    sqlite3_open(file.c_str(), &db);
    exec(db, "INSERT INTO campaigns (name, account_id, message, status) VALUES ('Raw', 1, 'Hi', 'draft')");
    const auto campaign_id = sqlite3_last_insert_rowid(db);
    const auto start = Steady::now();
    exec(db, "BEGIN IMMEDIATE");
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db,
                       "INSERT OR IGNORE INTO campaign_recipients (campaign_id, contact_id, recipient_identifier, "
                       "recipient_type, telegram_chat_id, recipient_data) VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
                       -1, &insert, nullptr);
    for (const auto& row : rows) {
        sqlite3_reset(insert);
        sqlite3_bind_int64(insert, 1, campaign_id);
        sqlite3_bind_int64(insert, 2, row.contact_id);
        sqlite3_bind_text(insert, 3, row.identifier.data(), static_cast<int>(row.identifier.size()), SQLITE_STATIC);
        sqlite3_bind_text(insert, 4, row.type.data(), static_cast<int>(row.type.size()), SQLITE_STATIC);
        sqlite3_bind_null(insert, 5);
        sqlite3_bind_text(insert, 6, row.data.data(), static_cast<int>(row.data.size()), SQLITE_STATIC);
        if (sqlite3_step(insert) != SQLITE_DONE) std::fprintf(stderr, "raw insert: %s\n", sqlite3_errmsg(db));
    }
    sqlite3_finalize(insert);
    exec(db, "COMMIT");
    const double elapsed = seconds_since(start);
    sqlite3_close(db);
    return elapsed;
}

std::vector<Row> rows_of(const std::filesystem::path& file, std::int64_t campaign_id) {
    sqlite3* db = nullptr;
    sqlite3_open(file.c_str(), &db);
    sqlite3_stmt* select = nullptr;
    sqlite3_prepare_v2(db,
                       "SELECT contact_id, recipient_identifier, recipient_type, recipient_data FROM campaign_recipients "
                       "WHERE campaign_id = ?1 ORDER BY id",
                       -1, &select, nullptr);
    sqlite3_bind_int64(select, 1, campaign_id);
    std::vector<Row> rows;
    while (sqlite3_step(select) == SQLITE_ROW) {
        rows.push_back(Row{sqlite3_column_int64(select, 0),
                           reinterpret_cast<const char*>(sqlite3_column_text(select, 1)),
                           reinterpret_cast<const char*>(sqlite3_column_text(select, 2)),
                           reinterpret_cast<const char*>(sqlite3_column_text(select, 3))});
    }
    sqlite3_finalize(select);
    sqlite3_close(db);
    return rows;
}

// The detail read's recipient statement, every column read and nothing built.
double bare_select(const std::filesystem::path& file, std::int64_t campaign_id) {
    sqlite3* db = nullptr;
    sqlite3_open(file.c_str(), &db);
    const auto start = Steady::now();
    sqlite3_stmt* select = nullptr;
    sqlite3_prepare_v2(db,
                       "SELECT id, recipient_identifier, recipient_type, recipient_data, status, status_updated_at, "
                       "error_message, retry_count, last_attempt_at FROM campaign_recipients WHERE campaign_id = ?1 "
                       "ORDER BY id",
                       -1, &select, nullptr);
    sqlite3_bind_int64(select, 1, campaign_id);
    std::size_t bytes = 0;
    while (sqlite3_step(select) == SQLITE_ROW) {
        for (int column = 0; column < 9; ++column) {
            (void)sqlite3_column_text(select, column);
            bytes += static_cast<std::size_t>(sqlite3_column_bytes(select, column));
        }
    }
    sqlite3_finalize(select);
    const double elapsed = seconds_since(start);
    sqlite3_close(db);
    if (bytes == 0) std::fprintf(stderr, "bare select read nothing\n");
    return elapsed;
}

}  // namespace

int main() {
    const auto root = std::filesystem::temp_directory_path() / ("qp-bench-campaign-" + std::to_string(::getpid()));
    auto database = qp::db::Database::initialize(root);
    if (!database) {
        std::fprintf(stderr, "%s\n", database.error().c_str());
        return 1;
    }
    if (!fill(database->path())) return 1;

    qp::campaigns::CampaignInput input;
    input.name = "Benchmark";
    input.account_id = 1;
    input.audience_type = "local_contacts";
    input.audience.include_all = true;
    input.message = "Hello {{first_name}}";
    input.max_delay_seconds = 10;
    std::chrono::nanoseconds locked{};
    auto start = Steady::now();
    auto created = qp::campaigns::create_campaign(*database, input, &locked);
    const double create_seconds = seconds_since(start);
    if (!created) {
        std::fprintf(stderr, "create: %s\n", created.error().c_str());
        return 1;
    }
    const auto rows = rows_of(database->path(), created->id);
    const double raw_seconds = raw_inserts(database->path(), rows);
    const double create_rate = static_cast<double>(created->total_recipients) / create_seconds;
    const double raw_rate = static_cast<double>(rows.size()) / raw_seconds;
    std::printf("create_campaign  %lld recipients in %.3f s (%.0f rows/s); write lock held %.3f s (goal < 1 s)\n",
                static_cast<long long>(created->total_recipients), create_seconds, create_rate,
                std::chrono::duration<double>(locked).count());
    std::printf("raw inserts      %zu rows in %.3f s (%.0f rows/s)\n", rows.size(), raw_seconds, raw_rate);
    std::printf("creation rate / raw rate: %.2f (goal >= 0.3)\n", create_rate / raw_rate);

    start = Steady::now();
    auto details = qp::campaigns::campaign_details_text(*database, created->id);
    const double details_seconds = seconds_since(start);
    if (!details) {
        std::fprintf(stderr, "details: %s\n", details.error().c_str());
        return 1;
    }
    const double select_seconds = bare_select(database->path(), created->id);
    std::printf("get_campaign_details %.3f s, answer %.1f MB; bare SELECT %.3f s; ratio %.2f (goal <= 5)\n",
                details_seconds, static_cast<double>(details->size()) / 1e6, select_seconds,
                details_seconds / select_seconds);

    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
    return 0;
}
