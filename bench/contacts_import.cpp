// import_contacts of a 100,000-row CSV with the strategy "skip", once into an empty store and once into a
// store of 1,000,000 contacts, beside the baseline: the same rows as raw prepared inserts of the 15
// stored columns in one transaction, on a copy of the same store. Prints both times, their ratio (goal
// at least 0.3) and how long the import held the write lock.
// First, the memory the import leaves behind: the whole application set up headless in a child process
// of its own imports the file through the bridge; its resident memory 30 s after the answer, divided by
// the same before the import (after a small warm-up import), over three runs (goal at most 1.2).
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench_app.hpp"
#include "contacts/import_contacts.hpp"
#include "db/database.hpp"
#include "spread.hpp"

namespace {

constexpr int kRows = 100'000;
constexpr int kStoredContacts = 1'000'000;

using Steady = std::chrono::steady_clock;

double seconds_since(Steady::time_point start) { return std::chrono::duration<double>(Steady::now() - start).count(); }

struct Row {
    std::string first, last, display, phone, country, username, user_id, email, company, address, notes, consent;
    std::string region;
};

Row make_row(int i) {
    const auto n = std::to_string(i);
    return {"Given" + n, "Family", "Given" + n + " Family", "+6019" + std::to_string(1'000'000 + i), "+60",
            "user_" + n, std::to_string(5'000'000 + i), "person" + n + "@example.com", "Company " + n,
            "Street " + n, "Note " + n, "consented", "North"};
}

std::vector<Row> make_rows() {
    std::vector<Row> rows;
    rows.reserve(kRows);
    for (int i = 0; i < kRows; ++i) rows.push_back(make_row(i));
    return rows;
}

// Written row by row, so that no table of rows stays in this process's heap.
void write_csv(const std::filesystem::path& path, int count) {
    std::ofstream out(path, std::ios::binary);
    out << "First Name,Last Name,Display Name,Phone,Country Code,Username,Telegram ID,Email,Company,Address,Notes,"
           "Consent,Region\n";
    for (int i = 0; i < count; ++i) {
        const auto r = make_row(i);
        out << r.first << ',' << r.last << ',' << r.display << ',' << r.phone << ',' << r.country << ',' << r.username
            << ',' << r.user_id << ',' << r.email << ',' << r.company << ',' << r.address << ',' << r.notes << ','
            << r.consent << ',' << r.region << '\n';
    }
}

bool exec(sqlite3* db, const char* sql) {
    char* error = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &error) == SQLITE_OK) return true;
    std::fprintf(stderr, "%s: %s\n", sql, error != nullptr ? error : "?");
    sqlite3_free(error);
    return false;
}

// Stored contacts whose identifiers never meet the imported ones.
bool fill(const std::filesystem::path& file, int count) {
    sqlite3* db = nullptr;
    sqlite3_open(file.c_str(), &db);
    const auto sql = "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
                     std::to_string(count) +
                     ") INSERT INTO contacts (first_name, last_name, display_name, phone_number, telegram_username, "
                     "email) SELECT 'Stored', 'Contact', 'Stored ' || i, '+6011' || (10000000 + i), 'stored_' || i, "
                     "'stored' || i || '@example.com' FROM n";
    const bool ok = exec(db, "BEGIN") && exec(db, sql.c_str()) && exec(db, "COMMIT");
    sqlite3_close(db);
    return ok;
}

// The same rows as plain inserts of the 15 stored columns, one prepared statement, one transaction.
double baseline(const std::filesystem::path& file, const std::vector<Row>& rows) {
    sqlite3* db = nullptr;
    sqlite3_open(file.c_str(), &db);
    const auto start = Steady::now();
    exec(db, "BEGIN IMMEDIATE");
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db,
                       "INSERT INTO contacts (first_name, last_name, display_name, phone_number, country_code, "
                       "telegram_username, telegram_user_id, email, company, address, notes, source, custom_fields, "
                       "consent_status, is_opted_out) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, 'import', "
                       "?12, ?13, 0)",
                       -1, &insert, nullptr);
    for (const auto& r : rows) {
        int i = 0;
        for (const auto* value : {&r.first, &r.last, &r.display, &r.phone, &r.country, &r.username, &r.user_id,
                                  &r.email, &r.company, &r.address, &r.notes}) {
            sqlite3_bind_text(insert, ++i, value->c_str(), static_cast<int>(value->size()), SQLITE_STATIC);
        }
        const auto custom = "{\"Region\":\"" + r.region + "\"}";
        sqlite3_bind_text(insert, 12, custom.c_str(), static_cast<int>(custom.size()), SQLITE_TRANSIENT);
        sqlite3_bind_text(insert, 13, r.consent.c_str(), static_cast<int>(r.consent.size()), SQLITE_STATIC);
        if (sqlite3_step(insert) != SQLITE_DONE) std::fprintf(stderr, "baseline insert: %s\n", sqlite3_errmsg(db));
        sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    exec(db, "COMMIT");
    const double seconds = seconds_since(start);
    sqlite3_close(db);
    return seconds;
}

const std::vector<std::pair<std::string, std::string>>& mappings() {
    static const std::vector<std::pair<std::string, std::string>> list = {
        {"First Name", "first_name"}, {"Last Name", "last_name"}, {"Display Name", "display_name"},
        {"Phone", "phone_number"}, {"Country Code", "country_code"}, {"Username", "telegram_username"},
        {"Telegram ID", "telegram_user_id"}, {"Email", "email"}, {"Company", "company"}, {"Address", "address"},
        {"Notes", "notes"}, {"Consent", "consent_status"}, {"Region", "custom:Region"}};
    return list;
}

long resident_kib() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
    }
    return 0;
}

bool import_through_bridge(qp::bench::BenchApp& app, const std::filesystem::path& csv, int rows) {
    qp::Json request{{"path", csv.string()}, {"mappings", qp::Json::object()}, {"duplicateStrategy", "import_anyway"}};
    for (const auto& [header, target] : mappings()) request["mappings"][header] = target;
    const int fd = qp::bench::connect_to(app.port());
    const auto message = app.ipc_request("import_contacts", qp::Json{{"request", request}}.dump());
    ::send(fd, message.data(), message.size(), MSG_NOSIGNAL);
    std::string buffer, answer;
    const bool answered = qp::bench::read_response(fd, buffer, &answer);
    ::close(fd);
    if (!answered || answer.find("\"imported\":" + std::to_string(rows)) == std::string::npos) {
        std::fprintf(stderr, "import through the bridge failed: %s\n", answer.c_str());
        return false;
    }
    return true;
}

// Resident memory of a fresh headless application before and 30 s after a 100,000-row import, in kB;
// {0, 0} when something failed. Runs in a child so that each run starts from a clean process.
std::pair<long, long> resident_around_import(const std::filesystem::path& csv, const std::filesystem::path& warm_up) {
    int fds[2];
    if (::pipe(fds) != 0) return {};
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(fds[0]);
        long figures[2] = {0, 0};
        {
            qp::bench::BenchApp app("import-memory");
            if (app.start() && import_through_bridge(app, warm_up, 100)) {
                figures[0] = resident_kib();
                if (import_through_bridge(app, csv, kRows)) {
                    std::this_thread::sleep_for(std::chrono::seconds(30));
                    figures[1] = resident_kib();
                }
            }
        }
        (void)!::write(fds[1], figures, sizeof figures);
        ::_exit(0);
    }
    ::close(fds[1]);
    long figures[2] = {0, 0};
    if (::read(fds[0], figures, sizeof figures) != sizeof figures) figures[0] = figures[1] = 0;
    ::close(fds[0]);
    ::waitpid(child, nullptr, 0);
    return {figures[0], figures[1]};
}

// Before the file's rows exist in this process, so that the children inherit none of them.
bool memory_after_import(const std::filesystem::path& root) {
    const auto csv = root / "memory.csv";
    const auto warm_up = root / "warm-up.csv";
    write_csv(csv, kRows);
    write_csv(warm_up, 100);
    std::vector<double> before, after, ratios;
    for (int run = 0; run < 3; ++run) {
        const auto [rss_before, rss_after] = resident_around_import(csv, warm_up);
        if (rss_before <= 0 || rss_after <= 0) return false;
        before.push_back(rss_before / 1024.0);
        after.push_back(rss_after / 1024.0);
        ratios.push_back(static_cast<double>(rss_after) / static_cast<double>(rss_before));
    }
    const auto b = qp::bench::spread_of(before), a = qp::bench::spread_of(after), r = qp::bench::spread_of(ratios);
    std::printf("memory after a %d-row import, headless application, 3 runs (min / median)\n", kRows);
    std::printf("    RSS before %.1f / %.1f MiB, 30 s after %.1f / %.1f MiB\n", b.min, b.median, a.min, a.median);
    std::printf("    ratio after / before: min %.3f  median %.3f  (goal at most 1.20)\n", r.min, r.median);
    std::fflush(stdout);
    std::filesystem::remove(csv);
    return true;
}

bool run_case(const char* label, const std::filesystem::path& root, int stored, const std::vector<Row>& rows,
              const std::filesystem::path& csv) {
    const auto folder = root / label;
    auto database = qp::db::Database::initialize(folder);
    if (!database) {
        std::fprintf(stderr, "%s\n", database.error().c_str());
        return false;
    }
    if (stored > 0 && !fill(database->path(), stored)) return false;
    const auto copy = root / (std::string(label) + "-baseline.sqlite3");
    std::filesystem::copy_file(database->path(), copy);

    const double base = baseline(copy, rows);

    qp::contacts::ImportContactsRequest request;
    request.path = csv.string();
    request.duplicate_strategy = "skip";
    for (const auto& [header, target] : mappings()) request.mappings[header] = target;
    // The write lock is taken just before the first row is written and let go at the commit, shortly
    // before the import returns; the first progress call marks the start closely enough.
    Steady::time_point locked{};
    const auto start = Steady::now();
    const auto summary = qp::contacts::import_contacts(*database, request, {}, [&](std::uint64_t done, std::uint64_t) {
        if (done == 1) locked = Steady::now();
    });
    const double import_seconds = seconds_since(start);
    const double lock_seconds = seconds_since(locked);
    if (!summary || summary->imported != static_cast<std::uint64_t>(kRows)) {
        std::fprintf(stderr, "import failed: %s\n", summary ? "not every row imported" : summary.error().c_str());
        return false;
    }
    std::printf("%-26s import %.3f s, baseline %.3f s, ratio %.2f (goal >= 0.30), write lock held %.3f s\n", label,
                import_seconds, base, base / import_seconds, lock_seconds);
    return true;
}

}  // namespace

int main() {
    const auto root = std::filesystem::temp_directory_path() / ("qp-bench-import-" + std::to_string(::getpid()));
    std::filesystem::create_directories(root);
    if (!memory_after_import(root)) {
        std::fprintf(stderr, "the memory runs failed\n");
        std::filesystem::remove_all(root);
        return 1;
    }
    const auto rows = make_rows();
    const auto csv = root / "contacts.csv";
    write_csv(csv, kRows);
    const bool ok = run_case("into an empty store", root, 0, rows, csv) &&
                    run_case("into 1,000,000 contacts", root, kStoredContacts, rows, csv);
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
    return ok ? 0 : 1;
}
