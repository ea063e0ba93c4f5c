// Contact search as the page sends it while the operator types, through the bridge with the command
// strand on the bridge's threads as in the application.
// At 100,000 contacts: six keystrokes 80 ms apart, each a list_contacts of the text typed so far, and a
// list_contact_tags in the middle of the burst. The last keystroke's answer (from its send) beside the
// same search asked alone, and the tag list's answer time.
// At 1,000,000 contacts: searches of three characters or more through the bridge, beside the floor (the
// same indexed statements straight through SQLite's C API on one kept connection), each checked against
// the plain scan of the six searched texts: same total, same ids in the same order.
// Every figure is the minimum and median of several runs.
#include <sqlite3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "bench_app.hpp"
#include "contacts/contact_store.hpp"
#include "db/search_index.hpp"
#include "spread.hpp"

namespace {

using Steady = std::chrono::steady_clock;
using qp::bench::connect_to;

constexpr int kRuns = 5;

double ms_since(Steady::time_point start) { return std::chrono::duration<double, std::milli>(Steady::now() - start).count(); }

struct Figure {
    std::vector<double> runs;
    double min() const { return qp::bench::spread_of(runs).min; }
    double median() const { return qp::bench::spread_of(runs).median; }
};

bool check(int rc, sqlite3* db, const char* what) {
    if (rc == SQLITE_OK || rc == SQLITE_DONE || rc == SQLITE_ROW) return true;
    std::fprintf(stderr, "%s: %s\n", what, sqlite3_errmsg(db));
    return false;
}

// Adds contacts up to `until` (ids from+1 .. until) with generated names, phones, usernames and e-mails.
// The search index is dropped for the load and built again from the whole table, as a file from an
// earlier release gets it at start; the other contact indexes stay.
bool grow(const qp::db::Database& database, const std::filesystem::path& file, int from, int until) {
    {
        auto connection = database.connect();
        if (!connection || !qp::db::drop_contact_search_index(*connection)) return false;
    }
    sqlite3* db = nullptr;
    if (!check(sqlite3_open(file.c_str(), &db), db, "open")) return false;
    const std::array<const char*, 16> first = {"Ann", "Anna", "Joanne", "Hannah", "Ben", "Chen", "Dewi", "Farah",
                                               "Grace", "Hafiz", "Ivan", "Jia", "Kumar", "Lina", "Mei", "Nur"};
    const std::array<const char*, 16> last = {"Lee", "Tan", "Lim", "Wong", "Ng", "Abdullah", "Singh", "Rahman",
                                              "Ong", "Goh", "Chan", "Yap", "Teo", "Ismail", "Kaur", "Cheng"};
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db,
                       "INSERT INTO contacts (first_name, last_name, display_name, phone_number, country_code, "
                       "telegram_username, email, company, date_added, updated_at) VALUES (?1, ?2, ?1 || ' ' || ?2, ?3, "
                       "'+60', ?4, ?4 || '@example.com', ?6, datetime('2024-01-01', '+' || (?5 / 3) || ' seconds'), "
                       "datetime('2024-01-01', '+' || ?5 || ' seconds'))",
                       -1, &insert, nullptr);
    for (int i = from; i < until; ++i) {
        const char* given = first[(i * 7) % first.size()];
        const char* family = last[(i / 16 * 5 + i) % last.size()];
        auto phone = "+601" + std::to_string(10'000'000 + i);
        auto username = std::string(given) + "_" + family + "_" + std::to_string(i);
        std::transform(username.begin(), username.end(), username.begin(), [](unsigned char c) { return std::tolower(c); });
        const std::string company = i % 3 == 0 ? "" : "Kedai " + std::to_string(i % 997);
        sqlite3_bind_text(insert, 1, given, -1, SQLITE_STATIC);
        sqlite3_bind_text(insert, 2, family, -1, SQLITE_STATIC);
        sqlite3_bind_text(insert, 3, phone.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(insert, 4, username.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int64(insert, 5, i);
        sqlite3_bind_text(insert, 6, company.c_str(), -1, SQLITE_TRANSIENT);
        if (!check(sqlite3_step(insert), db, "insert")) return false;
        sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    const bool done = check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db, "commit");
    sqlite3_close(db);
    auto connection = database.connect();
    return done && connection && qp::db::ensure_contact_search_index(*connection);
}

// One request on a fresh connection, as the page's concurrent requests each take one.
struct Request {
    std::string text;
    double answered_ms = -1;  // from the request's own send
    std::string status, body;
};

void run_request(std::uint16_t port, Request& request, Steady::time_point at) {
    const int fd = connect_to(port);
    std::this_thread::sleep_until(at);
    const auto start = Steady::now();
    ::send(fd, request.text.data(), request.text.size(), MSG_NOSIGNAL);
    std::string buffer;
    if (qp::bench::read_response(fd, buffer, &request.body, &request.status)) request.answered_ms = ms_since(start);
    ::close(fd);
}

std::string search_body(const std::string& term) { return qp::Json{{"query", {{"search", term}}}}.dump(); }

// The searched texts tried one by one on every contact, with no index: the answer the index must match.
constexpr const char* kScanWhere =
    "lower(c.display_name) LIKE '%' || ?1 || '%' OR lower(c.first_name || ' ' || c.last_name) LIKE '%' || ?1 || '%' "
    "OR lower(COALESCE(c.phone_number, '')) LIKE '%' || ?1 || '%' "
    "OR lower(COALESCE(c.telegram_username, '')) LIKE '%' || ?1 || '%' "
    "OR lower(COALESCE(c.email, '')) LIKE '%' || ?1 || '%' OR lower(c.company) LIKE '%' || ?1 || '%'";

std::vector<std::int64_t> ids_of(sqlite3* db, const std::string& sql, const std::string& term) {
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr);
    sqlite3_bind_text(statement, 1, term.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int64(statement, 2, 0);
    sqlite3_bind_text(statement, 3, "", -1, SQLITE_STATIC);
    sqlite3_bind_text(statement, 4, "", -1, SQLITE_STATIC);
    std::vector<std::int64_t> ids;
    while (sqlite3_step(statement) == SQLITE_ROW) ids.push_back(sqlite3_column_int64(statement, 0));
    sqlite3_finalize(statement);
    return ids;
}

// The count and page of a search on one kept connection, each the fastest of the correct ways to get
// it: the floor of a search, whichever plan the list picked. The count is taken from the index's
// candidates tested against the filter, and from the index's matches alone. The page is read by sorting
// the candidates, by walking the sort's index keeping them, and by walking it testing only the filter.
double floor_query(sqlite3* db, const qp::contacts::ContactSelection& selection) {
    const auto fastest = [&](const std::vector<std::string>& statements) {
        double best = 1e300;
        for (const auto& sql : statements) {
            const auto start = Steady::now();
            (void)ids_of(db, sql, selection.search);
            best = std::min(best, ms_since(start));
        }
        return best;
    };
    std::vector<std::string> counts = {"SELECT COUNT(*) FROM contacts c WHERE " + selection.where};
    std::vector<std::string> pages;
    const auto page_of = [&](const std::string& where) {
        return "SELECT " + std::string(qp::contacts::kContactColumns) + " FROM contacts c WHERE " + where +
               " ORDER BY " + selection.order_by + " LIMIT 25";
    };
    pages.push_back(page_of(selection.where));
    if (selection.narrowed) {
        counts.push_back(
            "SELECT COUNT(*) FROM contact_search WHERE contact_search MATCH '\"' || replace(?1, '\"', '\"\"') || '\"'");
        pages.push_back(page_of("+" + selection.where));
        // The condition after the index's candidates, "c.id IN (...) AND ".
        const auto filter = selection.where.find("') AND ");
        if (filter != std::string::npos) pages.push_back(page_of(selection.where.substr(filter + 7)));
    }
    return fastest(counts) + fastest(pages);
}

bool searches_at_a_million(qp::bench::BenchApp& app, const std::filesystem::path& file) {
    sqlite3* db = nullptr;
    sqlite3_open(file.c_str(), &db);
    const int fd = connect_to(app.port());
    std::string buffer;
    bool all_fine = true;
    std::printf("  search at 1,000,000 contacts, %d runs each (ms, min / median)\n", kRuns);
    for (const char* term : {"ann", "hannah", "ismail", "1234567", "kedai 99", "zzz"}) {
        qp::contacts::ContactQuery query;
        query.search = term;
        const auto selection = qp::contacts::select_contacts(query);
        // Same contacts, same order as the scan: the whole ordered list, not only the first page.
        const auto indexed = ids_of(db, "SELECT c.id FROM contacts c WHERE " + selection.where + " ORDER BY " +
                                            selection.order_by, selection.search);
        const auto scanned = ids_of(db, std::string("SELECT c.id FROM contacts c WHERE ") + kScanWhere + " ORDER BY " +
                                            selection.order_by, selection.search);
        const bool same = indexed == scanned;
        all_fine = all_fine && same;
        const auto request = app.ipc_request("list_contacts", search_body(term));
        Figure bridge, floor, scan;
        for (int run = 0; run < kRuns; ++run) {
            auto start = Steady::now();
            ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
            std::string body, status;
            qp::bench::read_response(fd, buffer, &body, &status);
            bridge.runs.push_back(ms_since(start));
            if (status.find(" 200 ") == std::string::npos ||
                qp::Json::parse(body)["total"].get<std::size_t>() != scanned.size()) {
                all_fine = false;
            }
            floor.runs.push_back(floor_query(db, selection));
            if (run < 3) {
                start = Steady::now();
                (void)ids_of(db, std::string("SELECT COUNT(*) FROM contacts c WHERE ") + kScanWhere, selection.search);
                scan.runs.push_back(ms_since(start));
            }
        }
        std::printf("    \"%s\" (%zu found, %s the scan): list_contacts %7.1f / %7.1f, floor %7.1f / %7.1f, "
                    "scan's count alone %7.1f / %7.1f; goal at most 300 ms\n",
                    term, scanned.size(), same ? "same as" : "DIFFERENT FROM", bridge.min(), bridge.median(),
                    floor.min(), floor.median(), scan.min(), scan.median());
    }
    ::close(fd);
    sqlite3_close(db);
    return all_fine;
}

}  // namespace

int main() {
    using namespace qp;
    bench::BenchApp app("contacts_search");
    if (!app.set_up(true)) return 1;
    const auto file = app.database().path();
    auto fill_start = Steady::now();
    if (!grow(app.database(), file, 0, 100'000)) return 1;
    std::printf("contacts_search: 100,000 contacts generated and indexed in %.1f s\n", ms_since(fill_start) / 1000);
    if (!app.serve()) return 1;
    const auto port = app.port();

    const std::array<const char*, 6> keystrokes = {"h", "ha", "han", "hann", "hanna", "hannah"};
    const auto last = app.ipc_request("list_contacts", search_body(keystrokes.back()));
    Figure alone, burst_last, tags_during;
    bool answered = true;
    for (int run = 0; run < kRuns; ++run) {
        Request single{last};
        run_request(port, single, Steady::now());
        alone.runs.push_back(single.answered_ms);

        std::vector<Request> requests;
        for (const auto* term : keystrokes) requests.push_back({app.ipc_request("list_contacts", search_body(term))});
        requests.push_back({app.ipc_request("list_contact_tags", "{}")});
        std::vector<std::thread> threads;
        const auto begin = Steady::now() + std::chrono::milliseconds(20);
        for (std::size_t i = 0; i < keystrokes.size(); ++i) {
            threads.emplace_back(run_request, port, std::ref(requests[i]), begin + std::chrono::milliseconds(80 * i));
        }
        // In the thick of the burst: after the third keystroke.
        threads.emplace_back(run_request, port, std::ref(requests.back()), begin + std::chrono::milliseconds(200));
        for (auto& thread : threads) thread.join();
        const auto& newest = requests[keystrokes.size() - 1];
        answered = answered && newest.status.find(" 200 ") != std::string::npos && requests.back().answered_ms >= 0;
        burst_last.runs.push_back(newest.answered_ms);
        tags_during.runs.push_back(requests.back().answered_ms);
    }
    std::printf("  search burst at 100,000 contacts (\"h\" ... \"hannah\", 80 ms apart), %d runs (ms, min / median)\n",
                kRuns);
    std::printf("    \"hannah\" alone:                     %7.1f / %7.1f\n", alone.min(), alone.median());
    std::printf("    \"hannah\" as the burst's last key:   %7.1f / %7.1f\n", burst_last.min(), burst_last.median());
    std::printf("    ratio last/alone (medians): %.2f (goal at most 1.5)\n", burst_last.median() / alone.median());
    std::printf("    list_contact_tags during the burst: %7.1f / %7.1f (goal at most 50 ms)\n", tags_during.min(),
                tags_during.median());
    if (!answered) {
        std::fprintf(stderr, "the burst's last search or the tag list failed\n");
        return 1;
    }

    fill_start = Steady::now();
    if (!grow(app.database(), file, 100'000, 1'000'000)) return 1;
    std::printf("  grown to 1,000,000 contacts and indexed in %.1f s\n", ms_since(fill_start) / 1000);
    if (!searches_at_a_million(app, file)) {
        std::fprintf(stderr, "an indexed search differed from the scan\n");
        return 1;
    }
    return 0;
}
