// export_contacts as CSV and XLSX, and validate_contacts, on stores of 100,000 and 1,000,000 contacts.
// Each run happens in a child process of its own so that its peak resident memory can be read alone, and
// each is repeated three times per size. Prints the min and median of every time and peak, and for each
// operation the ratio of the time at 1 M to the time at 100 k (goal at most 12: the work grows in
// proportion to the count) beside the ratio of the peaks (which should stay near 1 for the exports:
// memory does not grow with the count; at most 4 for the validation, which keeps a few bytes per phone
// and username).
#include <sqlite3.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>

#include "contacts/export_contacts.hpp"
#include "contacts/validation_contacts.hpp"
#include "child_measure.hpp"
#include "db/database.hpp"
#include "spread.hpp"

namespace {

using qp::bench::in_child;
using qp::bench::Measure;
using qp::bench::Spread;

constexpr int kRepeats = 3;

// Repeated runs of one operation at one size; failed when any run failed.
struct Figures {
    Spread seconds;
    Spread peak_mib;
    bool ok = false;
};

Figures repeated(const std::function<Measure()>& run) {
    std::vector<double> seconds, peaks;
    bool ok = true;
    for (int i = 0; i < kRepeats; ++i) {
        const auto measure = run();
        ok = ok && measure.seconds > 0;
        seconds.push_back(measure.seconds);
        peaks.push_back(static_cast<double>(measure.peak_kib) / 1024);
    }
    return {qp::bench::spread_of(seconds), qp::bench::spread_of(peaks), ok};
}

bool fill(const std::filesystem::path& file, int count) {
    sqlite3* db = nullptr;
    sqlite3_open(file.c_str(), &db);
    const auto n = std::to_string(count);
    const auto sql =
        "BEGIN; WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " + n +
        ") INSERT INTO contacts (first_name, last_name, display_name, phone_number, country_code, telegram_username, "
        "email, notes, date_added) SELECT 'Given' || i, 'Family', 'Given' || i || ' Family', "
        "'+601' || (10000000 + i % (" + n + " - 50)), '+60', 'user_' || i, 'person' || i || '@example.com', "
        "'note, \"quoted\" ' || i, datetime('2024-01-01', '+' || i || ' seconds') FROM n; "
        "INSERT INTO tags (name, color) VALUES ('VIP', '#112233'), ('Lead', '#445566'); "
        "INSERT INTO contact_tags (contact_id, tag_id) SELECT id, 1 + id % 2 FROM contacts WHERE id % 5 = 0; COMMIT;";
    char* error = nullptr;
    const bool ok = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error) == SQLITE_OK;
    if (!ok) std::fprintf(stderr, "fill: %s\n", error != nullptr ? error : "?");
    sqlite3_free(error);
    sqlite3_close(db);
    return ok;
}

struct Sizes {
    Figures csv, xlsx, validation;
};

Sizes run_size(const std::filesystem::path& root, int count) {
    const auto folder = root / std::to_string(count);
    auto database = qp::db::Database::initialize(folder);
    if (!database || !fill(database->path(), count)) return {};
    const std::vector<std::string> fields = {"first_name", "last_name", "phone_number", "email", "notes", "tags"};
    const auto export_as = [&](const char* format) {
        // Beside the data folder, not in it: an export into the application's own folder is refused.
        const auto out = root / ("out-" + std::to_string(count) + "." + format);
        return repeated([&] {
            const auto measure = in_child([&] {
                qp::contacts::ExportContactsRequest request{out.string(), format, fields, {}, {}};
                auto summary = qp::contacts::export_contacts(*database, request);
                if (!summary) std::fprintf(stderr, "export: %s\n", summary.error().c_str());
                return summary && summary->exported == static_cast<std::uint64_t>(count);
            });
            // Every run writes a new file, as the first did.
            std::error_code ignored;
            std::filesystem::remove(out, ignored);
            return measure;
        });
    };
    Sizes sizes;
    sizes.csv = export_as("csv");
    sizes.xlsx = export_as("xlsx");
    sizes.validation = repeated([&] {
        return in_child([&] {
            auto report = qp::contacts::validate_contacts(*database);
            if (!report) std::fprintf(stderr, "validation: %s\n", report.error().c_str());
            return report && report->checked == static_cast<std::uint64_t>(count);
        });
    });
    return sizes;
}

void print(const char* what, const Figures& small, const Figures& large, double peak_goal = 0) {
    std::printf("%s, %d runs per size (min / median)\n", what, kRepeats);
    std::printf("    100k: %.2f / %.2f s, peak %.0f / %.0f MiB\n", small.seconds.min, small.seconds.median,
                small.peak_mib.min, small.peak_mib.median);
    std::printf("    1M:   %.2f / %.2f s, peak %.0f / %.0f MiB\n", large.seconds.min, large.seconds.median,
                large.peak_mib.min, large.peak_mib.median);
    qp::bench::print_ratio("time ratio 1M / 100k", large.seconds, small.seconds, 12);
    qp::bench::print_ratio("peak ratio 1M / 100k", large.peak_mib, small.peak_mib, peak_goal);
}

}  // namespace

int main() {
    const auto root = std::filesystem::temp_directory_path() / ("qp-bench-export-" + std::to_string(::getpid()));
    std::filesystem::create_directories(root);
    const auto small = run_size(root, 100'000);
    const auto large = run_size(root, 1'000'000);
    print("csv", small.csv, large.csv);
    print("xlsx", small.xlsx, large.xlsx);
    print("validation", small.validation, large.validation, 4);
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
    const bool ok = small.csv.ok && small.xlsx.ok && small.validation.ok && large.csv.ok && large.xlsx.ok &&
                    large.validation.ok;
    return ok ? 0 : 1;
}
