// Campaign creation from 100,000 contacts through the bridge, as the page sends it, while an unrelated
// strand command (list_contact_tags) is sent again and again on a second connection: how long each waited
// beside the same command at rest, and the share of the create's time the strand stayed free (goal: the
// command answers within 200 ms throughout). Beside it, raw prepared inserts of the same recipient rows into
// an empty copy of the store taken before the create (goal: creation at least 0.3 x the raw rate), and the
// detail read of the campaign beside a bare SELECT of its rows (goal: at most 5 x). Each figure is the
// min/median of three runs; each create starts from the same empty recipient table.
#include <sqlite3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "bench_app.hpp"
#include "campaigns/campaign_queries.hpp"
#include "spread.hpp"
#include "sqlite_bench.hpp"

namespace {

using qp::bench::exec;
using qp::bench::seconds_since;
using qp::bench::Steady;
using qp::bench::connect_to;
using qp::bench::copy_of;
using qp::bench::spread_of;
using qp::bench::read_response;
constexpr int kContacts = 100'000;
constexpr int kRuns = 3;
constexpr double kHeld = 0.005;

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
    exec(db, "PRAGMA journal_mode = WAL; PRAGMA synchronous = FULL");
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

struct Client {
    int fd = -1;
    std::string buffer;
    bool call(const std::string& request, std::string* body = nullptr, std::string* status = nullptr) {
        return ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size()) &&
               read_response(fd, buffer, body, status);
    }
};

std::int64_t created_id(const std::string& body) {
    const auto at = body.find("\"id\":");
    return at == std::string::npos ? 0 : std::stoll(body.substr(at + 5));
}

}  // namespace

int main() {
    qp::bench::BenchApp app("campaign-create");
    if (!app.set_up(true)) return 1;
    const auto file = app.database().path();
    if (!fill(file)) return 1;
    // Taken before any campaign exists, so the raw inserts go into an empty recipient table as the create does.
    const auto empty_copy = app.root() / "empty.sqlite3";
    if (!copy_of(file, empty_copy)) return 1;
    if (!app.serve()) return 1;

    Client creator{connect_to(app.port())};
    Client other{connect_to(app.port())};
    const auto tags = app.ipc_request("list_contact_tags", "{}");
    std::vector<double> at_rest;
    for (int i = 0; i < 21; ++i) {
        const auto start = Steady::now();
        if (!other.call(tags)) return 1;
        at_rest.push_back(seconds_since(start));
    }
    const auto rest = spread_of(at_rest);

    const std::string input =
        R"({"input":{"name":"Benchmark","accountId":1,"audienceType":"local_contacts","audience":{"contactIds":[],)"
        R"("tagIds":[],"groupIds":[],"usernames":[],"includeAll":true,"savedAudienceId":null},)"
        R"("message":"Hello {{first_name}}","messageVariants":[],"attachments":[],"minDelaySeconds":0,)"
        R"("maxDelaySeconds":10,"notes":""}})";
    std::vector<double> create_rates, raw_rates, worst_waits, median_waits, free_shares, details_times, select_times;
    std::int64_t recipients = 0;
    std::size_t answer_bytes = 0;
    for (int run = 0; run < kRuns; ++run) {
        std::atomic<bool> creating{true};
        std::vector<double> waits;
        std::thread strand_user([&] {
            while (creating) {
                const auto start = Steady::now();
                if (!other.call(tags)) return;
                waits.push_back(seconds_since(start));
            }
        });
        std::string body, status;
        const auto start = Steady::now();
        const bool answered = creator.call(app.ipc_request("create_campaign", input), &body, &status);
        const double create_seconds = seconds_since(start);
        creating = false;
        strand_user.join();
        if (!answered || status.find(" 200 ") == std::string::npos) {
            std::fprintf(stderr, "create_campaign answered %s %s\n", status.c_str(), body.substr(0, 200).c_str());
            return 1;
        }
        const auto id = created_id(body);
        const auto rows = rows_of(file, id);
        recipients = static_cast<std::int64_t>(rows.size());
        create_rates.push_back(static_cast<double>(recipients) / create_seconds);
        // Each run inserts into a fresh copy of the empty store.
        const auto raw_file = app.root() / "raw.sqlite3";
        std::filesystem::remove(raw_file);
        std::filesystem::copy_file(empty_copy, raw_file);
        raw_rates.push_back(static_cast<double>(rows.size()) / raw_inserts(raw_file, rows));
        for (const auto& suffix : {"-wal", "-shm"}) std::filesystem::remove(raw_file.string() + suffix);

        // A call that waited longer than kHeld found the strand busy for that long; the rest of the
        // create's time the strand was free (a loaded machine's scheduling noise stays below kHeld).
        double held = 0;
        for (const auto wait : waits) {
            if (wait > kHeld) held += wait;
        }
        free_shares.push_back(std::max(0.0, 1.0 - held / create_seconds));
        if (waits.empty()) waits.push_back(create_seconds);
        worst_waits.push_back(*std::max_element(waits.begin(), waits.end()));
        median_waits.push_back(spread_of(waits).median);

        const auto details_start = Steady::now();
        auto details = qp::campaigns::campaign_details_text(app.database(), id);
        details_times.push_back(seconds_since(details_start));
        if (!details) {
            std::fprintf(stderr, "details: %s\n", details.error().c_str());
            return 1;
        }
        answer_bytes = details->size();
        select_times.push_back(bare_select(file, id));
        // The next create starts from an empty recipient table again.
        sqlite3* db = nullptr;
        sqlite3_open(file.c_str(), &db);
        sqlite3_busy_timeout(db, 5000);
        exec(db, "PRAGMA foreign_keys = ON; DELETE FROM campaigns WHERE id = " + std::to_string(id));
        sqlite3_close(db);
    }
    ::close(creator.fd);
    ::close(other.fd);

    const auto create = spread_of(create_rates);
    const auto raw = spread_of(raw_rates);
    const auto worst = spread_of(worst_waits);
    const auto typical = spread_of(median_waits);
    const auto free_share = spread_of(free_shares);
    const auto details = spread_of(details_times);
    const auto select = spread_of(select_times);
    std::printf("create_campaign  %lld recipients, %d runs, min/median %.0f/%.0f rows/s\n",
                static_cast<long long>(recipients), kRuns, create.min, create.median);
    std::printf("raw inserts into an empty copy, min/median %.0f/%.0f rows/s\n", raw.min, raw.median);
    std::printf("list_contact_tags at rest (21 calls) min/median %.2f/%.2f ms; during the create: longest wait "
                "min/median over runs %.1f/%.1f ms (goal < 200 ms), median wait %.2f/%.2f ms\n",
                rest.min * 1e3, rest.median * 1e3, worst.min * 1e3, worst.median * 1e3, typical.min * 1e3,
                typical.median * 1e3);
    std::printf("strand free during the create (calls answered within 5 ms), min/median %.1f%%/%.1f%% of its time\n",
                free_share.min * 100, free_share.median * 100);
    std::printf("get_campaign_details min/median %.3f/%.3f s, answer %.1f MB; bare SELECT min/median %.3f/%.3f s; "
                "ratio(median) %.2f (goal <= 5)\n",
                details.min, details.median, static_cast<double>(answer_bytes) / 1e6, select.min, select.median,
                details.median / select.median);
    std::printf("creation rate / raw rate (median): %.2f (goal >= 0.3)\n", create.median / raw.median);
    return 0;
}
