// list_contacts on a store of 100,000 contacts, each case beside its floor: the fastest correct way to
// get the same answer straight through SQLite's C API on one kept connection to the same file. Each case
// is timed as the domain call (contacts::list_contacts, its own connection) and through the bridge (cookie
// check, dispatcher, command strand, JSON answer); rounds of the three take turns, min and median of each.
//   default page (date added, newest first), and the same ascending: the floor is the plain indexed page
//   read, a COUNT(*) of the table, the page through the (date_added, id) index and the page's tags
//   (goal for the domain call: at most 1.5);
//   search "ann": the floor is still the Part's scan in the app's own statements; an indexed search
//   brings its own floor (the index narrowing, then the same predicate) as another case.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "bench_app.hpp"
#include "contacts/contact_store.hpp"
#include "spread.hpp"

namespace {

constexpr int kContacts = 100'000;
constexpr int kRounds = 7;

using Steady = std::chrono::steady_clock;

double seconds_since(Steady::time_point start) { return std::chrono::duration<double>(Steady::now() - start).count(); }

using qp::bench::connect_to;

// Reads one response from a keep-alive connection; answers its status line, empty when the connection broke.
std::string read_response(int fd, std::string& buffer) {
    std::string status;
    return qp::bench::read_response(fd, buffer, nullptr, &status) ? status : std::string();
}

bool check(int rc, sqlite3* db, const char* what) {
    if (rc == SQLITE_OK || rc == SQLITE_DONE || rc == SQLITE_ROW) return true;
    std::fprintf(stderr, "%s: %s\n", what, sqlite3_errmsg(db));
    return false;
}

// Names, phones, usernames and e-mails of a generated address book; a fifth of the contacts carry one of
// three tags. The contact indexes are dropped for the load and made again from their own SQL, which is
// much faster than keeping them up to date row by row and leaves the schema as it was.
bool fill(const std::filesystem::path& file) {
    sqlite3* db = nullptr;
    if (!check(sqlite3_open(file.c_str(), &db), db, "open")) return false;
    std::vector<std::pair<std::string, std::string>> indexes;  // name, SQL
    {
        sqlite3_stmt* statement = nullptr;
        sqlite3_prepare_v2(db, "SELECT name, sql FROM sqlite_schema WHERE type = 'index' AND tbl_name = 'contacts' "
                               "AND sql IS NOT NULL", -1, &statement, nullptr);
        while (sqlite3_step(statement) == SQLITE_ROW) {
            indexes.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)),
                                 reinterpret_cast<const char*>(sqlite3_column_text(statement, 1)));
        }
        sqlite3_finalize(statement);
    }
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    for (const auto& index : indexes) {
        if (!check(sqlite3_exec(db, ("DROP INDEX " + index.first).c_str(), nullptr, nullptr, nullptr), db, "drop index"))
            return false;
    }
    const std::array<const char*, 16> first = {"Ann", "Anna", "Joanne", "Hannah", "Ben", "Chen", "Dewi", "Farah",
                                               "Grace", "Hafiz", "Ivan", "Jia", "Kumar", "Lina", "Mei", "Nur"};
    const std::array<const char*, 16> last = {"Lee", "Tan", "Lim", "Wong", "Ng", "Abdullah", "Singh", "Rahman",
                                              "Ong", "Goh", "Chan", "Yap", "Teo", "Ismail", "Kaur", "Cheng"};
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db,
                       "INSERT INTO contacts (first_name, last_name, display_name, phone_number, country_code, "
                       "telegram_username, email, date_added, updated_at) VALUES (?1, ?2, ?1 || ' ' || ?2, ?3, '+60', "
                       "?4, ?4 || '@example.com', datetime('2024-01-01', '+' || ?5 || ' seconds'), "
                       "datetime('2024-01-01', '+' || ?5 || ' seconds'))",
                       -1, &insert, nullptr);
    for (int i = 0; i < kContacts; ++i) {
        // Spread the names so that neighbouring rows differ.
        const char* given = first[(i * 7) % first.size()];
        const char* family = last[(i / 16 * 5 + i) % last.size()];
        auto phone = "+601" + std::to_string(10'000'000 + i);
        auto username = std::string(given) + "_" + family + "_" + std::to_string(i);
        std::transform(username.begin(), username.end(), username.begin(), [](unsigned char c) { return std::tolower(c); });
        sqlite3_bind_text(insert, 1, given, -1, SQLITE_STATIC);
        sqlite3_bind_text(insert, 2, family, -1, SQLITE_STATIC);
        sqlite3_bind_text(insert, 3, phone.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(insert, 4, username.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int64(insert, 5, i);
        if (!check(sqlite3_step(insert), db, "insert")) return false;
        sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    bool filled = check(sqlite3_exec(db,
                                     "INSERT INTO tags (name) VALUES ('VIP'), ('Retail'), ('Lead');"
                                     "INSERT INTO contact_tags (contact_id, tag_id) "
                                     "SELECT id, 1 + (id / 5) % 3 FROM contacts WHERE id % 5 = 0;",
                                     nullptr, nullptr, nullptr),
                        db, "tags");
    for (const auto& index : indexes) {
        filled = filled && check(sqlite3_exec(db, index.second.c_str(), nullptr, nullptr, nullptr), db, "index");
    }
    filled = filled && check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db, "commit");
    sqlite3_close(db);
    return filled;
}

// Statements on one kept connection, each prepared once and kept for the next call (as the app's
// connections keep theirs): a count, one page, the page's tags.
class Baseline {
public:
    explicit Baseline(const std::filesystem::path& file) { sqlite3_open(file.c_str(), &db_); }
    ~Baseline() {
        for (auto& [sql, statement] : kept_) sqlite3_finalize(statement);
        sqlite3_close(db_);
    }

    // The plain indexed read of a page in the default order: the table's row count (SQLite takes it from
    // the smallest index) and the page's rows walked in the index order, no condition to test.
    int plain_page(const qp::contacts::ContactQuery& query) {
        const auto selection = qp::contacts::select_contacts(query);
        return run("SELECT COUNT(*) FROM contacts",
                   "SELECT " + std::string(qp::contacts::kContactColumns) + " FROM contacts c ORDER BY " +
                       selection.order_by + " LIMIT ?5 OFFSET ?6",
                   nullptr);
    }

    // The statements of the app's own selection, filter and all.
    int app_statements(const qp::contacts::ContactQuery& query) {
        const auto selection = qp::contacts::select_contacts(query);
        return run(qp::contacts::count_statement(selection), qp::contacts::page_statement(selection), &selection);
    }

private:
    // Runs one listing; answers the number of items, or -1.
    int run(const std::string& count_sql, const std::string& page_sql, const qp::contacts::ContactSelection* selection) {
        sqlite3_stmt* count = prepare(count_sql);
        if (selection != nullptr) bind(count, *selection);
        if (sqlite3_step(count) != SQLITE_ROW) return -1;
        volatile auto total = sqlite3_column_int64(count, 0);
        (void)total;
        sqlite3_reset(count);

        sqlite3_stmt* page = prepare(page_sql);
        if (selection != nullptr) bind(page, *selection);
        sqlite3_bind_int64(page, 5, 25);
        sqlite3_bind_int64(page, 6, 0);
        std::vector<std::int64_t> ids;
        std::size_t bytes = 0;
        while (sqlite3_step(page) == SQLITE_ROW) {
            ids.push_back(sqlite3_column_int64(page, 0));
            for (int column = 1; column < 19; ++column) {
                if (sqlite3_column_type(page, column) != SQLITE_NULL) bytes += sqlite3_column_bytes(page, column);
            }
        }
        sqlite3_reset(page);
        if (ids.empty()) return 0;

        auto tags_sql = "SELECT ct.contact_id, t.id, t.name, t.color FROM contact_tags ct JOIN tags t ON t.id = "
                        "ct.tag_id WHERE ct.contact_id IN (" +
                        qp::contacts::sql_placeholders(ids.size()) + ") ORDER BY t.name COLLATE NOCASE";
        sqlite3_stmt* tags = prepare(tags_sql);
        for (std::size_t i = 0; i < ids.size(); ++i) sqlite3_bind_int64(tags, static_cast<int>(i + 1), ids[i]);
        while (sqlite3_step(tags) == SQLITE_ROW) bytes += sqlite3_column_bytes(tags, 2);
        sqlite3_reset(tags);
        return bytes > 0 ? static_cast<int>(ids.size()) : -1;
    }

private:
    // The kept statement of the text, reset and without bindings.
    sqlite3_stmt* prepare(const std::string& sql) {
        auto& statement = kept_[sql];
        if (statement == nullptr) {
            sqlite3_prepare_v2(db_, sql.c_str(), static_cast<int>(sql.size()), &statement, nullptr);
        } else {
            sqlite3_reset(statement);
            sqlite3_clear_bindings(statement);
        }
        return statement;
    }
    static void bind(sqlite3_stmt* statement, const qp::contacts::ContactSelection& selection) {
        sqlite3_bind_text(statement, 1, selection.search.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int64(statement, 2, selection.tag_id);
        sqlite3_bind_text(statement, 3, selection.source.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(statement, 4, selection.consent_status.c_str(), -1, SQLITE_TRANSIENT);
    }
    sqlite3* db_ = nullptr;
    std::map<std::string, sqlite3_stmt*> kept_;
};

}  // namespace

int main() {
    using namespace qp;
    bench::BenchApp app("contacts");
    if (!app.set_up()) return 1;
    const auto file = app.database().path();
    auto fill_start = Steady::now();
    if (!fill(file)) return 1;
    std::printf("contacts_list: %d contacts generated in %.1f s; %d rounds per case\n", kContacts,
                seconds_since(fill_start), kRounds);

    if (!app.serve()) return 1;
    const auto port = app.port();
    Baseline baseline(file);

    // A case: the query, as the page sends it and as the domain takes it, and its floor. Another listing
    // (an indexed search, say) is one more row with its own floor.
    struct Case {
        const char* label;
        std::string body;
        contacts::ContactQuery query;
        std::function<int(const contacts::ContactQuery&)> floor;
        const char* floor_label;
        double goal;
        int calls;  // per round
    };
    contacts::ContactQuery search;
    search.search = "ann";
    contacts::ContactQuery oldest_first;
    oldest_first.sort_direction = "asc";
    const auto plain = [&](const contacts::ContactQuery& query) { return baseline.plain_page(query); };
    const auto scan = [&](const contacts::ContactQuery& query) { return baseline.app_statements(query); };
    const Case cases[] = {
        {"default page (newest first)", R"({"query":{}})", contacts::ContactQuery{}, plain, "plain indexed page read",
         1.5, 20},
        {"default order, oldest first", R"({"query":{"sortDirection":"asc"}})", oldest_first, plain,
         "plain indexed page read", 1.5, 20},
        {"search \"ann\"", R"({"query":{"search":"ann"}})", search, scan, "the same statements (a scan)", 1.5, 2},
    };

    const int fd = connect_to(port);
    std::string buffer;
    for (const auto& c : cases) {
        const auto request = app.ipc_request("list_contacts", c.body);
        // One of each first, so that every side meets the file in the operating system's cache.
        ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
        const auto direct = contacts::list_contacts(app.database(), c.query);
        if (read_response(fd, buffer).find(" 200 ") == std::string::npos || c.floor(c.query) != 25 || !direct ||
            direct->items.size() != 25) {
            std::fprintf(stderr, "%s: the listing failed\n", c.label);
            return 1;
        }
        const auto domain_round = [&] {
            for (int i = 0; i < c.calls; ++i) {
                if (!contacts::list_contacts(app.database(), c.query)) std::fprintf(stderr, "list_contacts failed\n");
            }
        };
        const auto bridge_round = [&] {
            for (int i = 0; i < c.calls; ++i) {
                ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
                read_response(fd, buffer);
            }
        };
        const auto floor_round = [&] {
            for (int i = 0; i < c.calls; ++i) c.floor(c.query);
        };
        std::vector<double> domain, bridge, floor;
        for (int round = 0; round < kRounds; ++round) {
            // The order turns each round, so that no side always runs right after another.
            for (int turn = 0; turn < 3; ++turn) {
                switch ((round + turn) % 3) {
                    case 0: floor.push_back(bench::timed(floor_round)); break;
                    case 1: domain.push_back(bench::timed(domain_round)); break;
                    case 2: bridge.push_back(bench::timed(bridge_round)); break;
                }
            }
        }
        const auto floor_spread = bench::spread_of(floor), domain_spread = bench::spread_of(domain),
                   bridge_spread = bench::spread_of(bridge);
        std::printf("  %s, %d calls per round, per call\n", c.label, c.calls);
        bench::print_time("contacts::list_contacts", domain_spread, c.calls);
        bench::print_time("list_contacts through the bridge", bridge_spread, c.calls);
        bench::print_time(c.floor_label, floor_spread, c.calls);
        bench::print_ratio("ratio list_contacts / floor", domain_spread, floor_spread, c.goal);
        // The bridge's own round trip (HTTP, cookie, strand, JSON) is measured by the bridge benchmark.
        bench::print_ratio("ratio through the bridge / floor", bridge_spread, floor_spread, 0);
    }
    ::close(fd);
    return 0;
}
