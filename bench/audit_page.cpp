// The first page of the audit list at 1,000,000 audit rows, beside the page's own statement alone on a
// kept connection (prepared, run, and its ten rows read; no total, no event types), measured in
// alternating rounds of the same run.
// Also shows what the page cost when every call recounted the whole log and listed its event types with
// a DISTINCT over every row. Prints every figure, and the ratio of the page to its statement last.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "db/audit_log.hpp"
#include "db/database.hpp"
#include "db/sqlite.hpp"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kRows = 1'000'000;
constexpr int kRounds = 7;
constexpr int kCallsPerRound = 200;

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const auto n = values.size();
    return n == 0 ? 0 : n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Microseconds per call of body, over count calls; a failing call ends the benchmark.
template <class Body>
double microseconds_per_call(int count, Body body) {
    const auto start = Clock::now();
    for (int i = 0; i < count; ++i) {
        if (!body()) {
            std::fprintf(stderr, "a call failed\n");
            std::exit(1);
        }
    }
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count() / count;
}

// A log of the kinds of events the application writes, newest last.
bool fill(const qp::db::Database& database) {
    static const char* const kTypes[] = {
        "account_added",      "account_removed",   "ai_settings_updated", "auto_reply_sent",   "backup_created",
        "backup_restored",    "bot_connected",     "campaign_cancelled",  "campaign_completed", "campaign_created",
        "campaign_started",   "contact_added",     "contacts_imported",   "group_synced",       "settings_updated",
        "template_created",   "template_updated",  "update_ignored",      "username_validated", "workspace_opened",
    };
    auto connection = database.connect();
    if (!connection) return false;
    auto transaction = qp::db::write_transaction(*connection);
    if (!transaction) return false;
    auto insert = connection->prepare("INSERT INTO audit_log (event_type, entity_type, detail) VALUES (?1, ?2, '{}')");
    if (!insert) return false;
    for (int i = 0; i < kRows; ++i) {
        const char* type = kTypes[(i * 7 + i / 13) % std::size(kTypes)];
        insert->bind(1, type);
        if (i % 3 == 0) {
            insert->bind(2, "campaign");
        } else {
            insert->bind_null(2);
        }
        if (!insert->run() || !insert->reset()) return false;
    }
    return transaction->commit().has_value();
}

}  // namespace

int main() {
    using namespace qp;
    const auto root = std::filesystem::temp_directory_path() / ("qp-bench-audit-" + std::to_string(::getpid()));
    std::filesystem::remove_all(root);
    auto database = db::Database::initialize(root);
    if (!database || !fill(*database)) {
        std::fprintf(stderr, "could not build the audit log\n");
        return 1;
    }
    const db::AuditLog log(*database);
    const db::AuditQuery first_page{};

    // The first call after a start counts the log once.
    const auto started = Clock::now();
    auto first = log.page(first_page);
    const double first_call = std::chrono::duration<double, std::milli>(Clock::now() - started).count();
    if (!first || first->total != kRows) {
        std::fprintf(stderr, "the first page is wrong\n");
        return 1;
    }

    // The page's statement alone, on a connection kept for the whole run.
    auto kept = database->connect();
    if (!kept) return 1;
    auto statement_alone = [&] {
        auto rows = kept->prepare(
            "SELECT id, event_type, entity_type, entity_id, created_at FROM audit_log ORDER BY id DESC LIMIT ?3 OFFSET ?4");
        if (!rows) return false;
        rows->bind(3, 10).bind(4, 0);
        int count = 0;
        std::size_t read = 0;
        while (true) {
            auto row = rows->step();
            if (!row) return false;
            if (!*row) break;
            read += static_cast<std::size_t>(rows->int64(0)) + rows->text(1).size() +
                    rows->optional_text(2).value_or("").size() + rows->optional_text(3).value_or("").size() +
                    rows->text(4).size();
            ++count;
        }
        return count == 10 && read > 0;
    };
    auto page = [&] {
        auto listed = log.page(first_page);
        return listed && listed->items.size() == 10u && listed->total == kRows;
    };
    // What every call did before: a count over every row and a DISTINCT over the event-type index.
    auto former_page = [&] {
        auto count = kept->prepare(
            "SELECT COUNT(*) FROM audit_log WHERE (?1 = '' OR event_type LIKE '%' || ?1 || '%' OR "
            "COALESCE(entity_type, '') LIKE '%' || ?1 || '%') AND (?2 = '' OR event_type = ?2)");
        if (!count) return false;
        count->bind(1, "").bind(2, "");
        if (auto counted = count->step(); !counted || !*counted) return false;
        auto types = kept->prepare("SELECT DISTINCT event_type FROM audit_log ORDER BY event_type");
        if (!types) return false;
        while (true) {
            auto row = types->step();
            if (!row) return false;
            if (!*row) break;
        }
        return statement_alone();
    };

    std::vector<double> pages, statements;
    for (int round = 0; round < kRounds; ++round) {
        if (round % 2 == 0) {
            pages.push_back(microseconds_per_call(kCallsPerRound, page));
            statements.push_back(microseconds_per_call(kCallsPerRound, statement_alone));
        } else {
            statements.push_back(microseconds_per_call(kCallsPerRound, statement_alone));
            pages.push_back(microseconds_per_call(kCallsPerRound, page));
        }
    }
    const double former = microseconds_per_call(5, former_page);
    kept = db::Connection();

    const double page_us = median(pages), statement_us = median(statements);
    std::printf("audit page: %d rows, %d alternating rounds of %d calls, medians\n", kRows, kRounds, kCallsPerRound);
    std::printf("  first call after the start (counts the log once): %10.1f ms\n", first_call);
    std::printf("  list_audit_events, first page:                    %10.1f us\n", page_us);
    std::printf("  the page statement alone:                         %10.1f us\n", statement_us);
    std::printf("  former page (recount and DISTINCT on every call): %10.1f us\n", former);
    std::printf("  ratio page/statement: %.3f\n", statement_us > 0 ? page_us / statement_us : 0.0);
    std::filesystem::remove_all(root);
    return 0;
}
