// The campaign report export as CSV, PDF and XLSX on campaigns of 10,000 and 100,000 recipients, against
// the plain recipient CSV report of the same campaign as the baseline. Each run happens in a child process
// of its own so that its peak resident memory can be read alone.
// Goals: at 100,000 recipients the PDF takes at most 4 times and the XLSX at most 12 times the baseline's
// time; for every format the peak at 100,000 is at most 1.5 times the peak at 10,000 (memory does not grow
// with the list).
#include <sqlite3.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>

#include "campaigns/recipient_report.hpp"
#include "commands/report_export.hpp"
#include "child_measure.hpp"
#include "db/database.hpp"

namespace {

using qp::bench::in_child;
using qp::bench::Measure;

// One finished campaign of `count` recipients, a third of them usernames with an error each.
bool fill(const std::filesystem::path& file, int count) {
    sqlite3* db = nullptr;
    sqlite3_open(file.c_str(), &db);
    const auto n = std::to_string(count);
    const auto sql =
        "BEGIN; INSERT INTO campaigns (id, name, status, total_recipients, sent_count, failed_count, started_at, "
        "completed_at) VALUES (1, 'Spring (bench) Sale', 'partially_completed', " + n + ", " + n + " - " + n +
        " / 3, " + n + " / 3, '2026-03-01 10:00:00', '2026-03-02 11:22:33'); "
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " + n +
        ") INSERT INTO campaign_recipients (campaign_id, recipient_identifier, recipient_type, recipient_data, status, "
        "status_updated_at, error_message) SELECT 1, CASE WHEN i % 3 = 0 THEN 'user_' || i ELSE '' || (1000000 + i) END, "
        "CASE WHEN i % 3 = 0 THEN 'username' ELSE 'user_id' END, json_object('name', 'Recipient number ' || i), "
        "CASE WHEN i % 3 = 0 THEN 'failed' ELSE 'sent' END, datetime('2026-03-01 10:00:00', '+' || i || ' seconds'), "
        "CASE WHEN i % 3 = 0 THEN 'PEER_ID_INVALID, \"quoted\"' END FROM n; COMMIT;";
    char* error = nullptr;
    const bool ok = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error) == SQLITE_OK;
    if (!ok) std::fprintf(stderr, "fill: %s\n", error != nullptr ? error : "?");
    sqlite3_free(error);
    sqlite3_close(db);
    return ok;
}

struct Sizes {
    Measure baseline, csv, pdf, xlsx;
};

Sizes run_size(const std::filesystem::path& root, int count) {
    const auto folder = root / std::to_string(count);
    // Reports go beside the data folder: the application refuses to write into its own.
    const auto reports = root / (std::to_string(count) + "-reports");
    std::filesystem::create_directories(reports);
    auto database = qp::db::Database::initialize(folder);
    if (!database || !fill(database->path(), count)) return {};
    Sizes sizes;
    sizes.baseline = in_child([&] {
        auto written = qp::campaigns::export_campaign_report(*database, 1, reports / "baseline.csv");
        if (!written) std::fprintf(stderr, "baseline: %s\n", written.error().c_str());
        return written && *written == count;
    });
    const auto export_as = [&](const char* format) {
        return in_child([&] {
            auto result = qp::reports::export_report(*database, 1, (reports / (std::string("report.") + format)).string(),
                                                     format);
            if (!result) std::fprintf(stderr, "%s: %s\n", format, result.error().c_str());
            return result && result->recipient_count == count;
        });
    };
    sizes.csv = export_as("csv");
    sizes.pdf = export_as("pdf");
    sizes.xlsx = export_as("xlsx");
    return sizes;
}

void print(const char* what, const Measure& small, const Measure& large, const Measure& baseline, double goal) {
    std::printf("%-8s 10k %.2f s (peak %ld MiB)   100k %.2f s (peak %ld MiB)   ", what, small.seconds,
                small.peak_kib / 1024, large.seconds, large.peak_kib / 1024);
    if (goal > 0) {
        std::printf("time / baseline %.1f (goal <= %.0f), ", large.seconds / baseline.seconds, goal);
    }
    std::printf("peak ratio 100k/10k %.2f (goal <= 1.5)\n",
                static_cast<double>(large.peak_kib) / static_cast<double>(small.peak_kib));
}

}  // namespace

int main() {
    const auto root = std::filesystem::temp_directory_path() / ("qp-bench-report-" + std::to_string(::getpid()));
    std::filesystem::create_directories(root);
    const auto small = run_size(root, 10'000);
    const auto large = run_size(root, 100'000);
    print("baseline", small.baseline, large.baseline, large.baseline, 0);
    print("csv", small.csv, large.csv, large.baseline, 0);
    print("pdf", small.pdf, large.pdf, large.baseline, 4);
    print("xlsx", small.xlsx, large.xlsx, large.baseline, 12);
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
    bool ok = true;
    for (const auto* sizes : {&small, &large}) {
        for (const auto* m : {&sizes->baseline, &sizes->csv, &sizes->pdf, &sizes->xlsx}) ok = ok && m->seconds > 0;
    }
    return ok ? 0 : 1;
}
