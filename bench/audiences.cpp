// Saved audiences on 200,000 contacts with mixed tags, countries and consent. Two figures, each beside
// a baseline run in the same process on one kept connection to the same file:
//   get_saved_audience for a tag + country + consent rule, beside the rule statement alone (goal: ratio
//   at most 1.5);
//   list_saved_audience_contacts for 50,000 matches, beside one SELECT of the same rows (goal: at most 3).
#include <sqlite3.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "audiences/rules.hpp"
#include "audiences/saved_audience.hpp"
#include "db/database.hpp"

namespace {

constexpr int kContacts = 200'000;

using Steady = std::chrono::steady_clock;

double seconds_since(Steady::time_point start) { return std::chrono::duration<double>(Steady::now() - start).count(); }

bool check(int rc, sqlite3* db, const char* what) {
    if (rc == SQLITE_OK || rc == SQLITE_DONE || rc == SQLITE_ROW) return true;
    std::fprintf(stderr, "%s: %s\n", what, sqlite3_errmsg(db));
    return false;
}

// Every fourth contact carries tag 1 (50,000), every third tag 2, every seventh tag 3. Countries cycle
// through five prefixes, one stored in small letters; consent cycles through the three values in runs of
// three, so that it does not go in step with the tags.
bool fill(const std::filesystem::path& file) {
    sqlite3* db = nullptr;
    if (!check(sqlite3_open(file.c_str(), &db), db, "open")) return false;
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    const std::array<const char*, 5> countries = {"+60", "+65", "+62", "+1", "my"};
    const std::array<const char*, 3> consents = {"unknown", "consented", "opted_out"};
    const std::array<const char*, 8> names = {"Ann", "ben", "Chen", "dewi", "Farah", "grace", "Hafiz", "ivan"};
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db,
                       "INSERT INTO contacts (id, display_name, phone_number, country_code, telegram_username, email, "
                       "company, consent_status, is_opted_out) VALUES (?1, ?2, ?3, ?4, ?5, ?6, 'Co', ?7, ?8)",
                       -1, &insert, nullptr);
    for (int i = 1; i <= kContacts; ++i) {
        auto name = std::string(names[i % names.size()]) + " " + std::to_string((i * 7919) % kContacts);
        auto phone = "+601" + std::to_string(10'000'000 + i);
        auto username = "user_" + std::to_string(i);
        const char* consent = consents[(i / 3) % consents.size()];
        sqlite3_bind_int64(insert, 1, i);
        sqlite3_bind_text(insert, 2, name.c_str(), -1, SQLITE_TRANSIENT);
        if (i % 5 == 0) sqlite3_bind_null(insert, 3);
        else sqlite3_bind_text(insert, 3, phone.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(insert, 4, countries[i % countries.size()], -1, SQLITE_STATIC);
        if (i % 2 == 0) sqlite3_bind_null(insert, 5);
        else sqlite3_bind_text(insert, 5, username.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_null(insert, 6);
        sqlite3_bind_text(insert, 7, consent, -1, SQLITE_STATIC);
        sqlite3_bind_int(insert, 8, (i / 3) % consents.size() == 2 ? 1 : 0);
        if (!check(sqlite3_step(insert), db, "insert")) return false;
        sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    bool filled = check(sqlite3_exec(db,
                                     "INSERT INTO tags (id, name) VALUES (1, 'VIP'), (2, 'Retail'), (3, 'Lead');"
                                     "INSERT INTO contact_tags (contact_id, tag_id) SELECT id, 1 FROM contacts WHERE id % 4 = 0;"
                                     "INSERT INTO contact_tags (contact_id, tag_id) SELECT id, 2 FROM contacts WHERE id % 3 = 0;"
                                     "INSERT INTO contact_tags (contact_id, tag_id) SELECT id, 3 FROM contacts WHERE id % 7 = 0;"
                                     "COMMIT; ANALYZE;",
                                     nullptr, nullptr, nullptr),
                        db, "tags");
    sqlite3_close(db);
    return filled;
}

class Baseline {
public:
    explicit Baseline(const std::filesystem::path& file) { sqlite3_open(file.c_str(), &db_); }
    ~Baseline() { sqlite3_close(db_); }

    // The rule statement alone; answers the number of ids.
    std::size_t rule(const qp::audiences::RuleQuery& query) {
        auto* statement = prepare(query.sql);
        bind(statement, query);
        std::vector<std::int64_t> ids;
        while (sqlite3_step(statement) == SQLITE_ROW) ids.push_back(sqlite3_column_int64(statement, 0));
        sqlite3_finalize(statement);
        return ids.size();
    }

    // The contact rows of the same selection in one statement, in the list's order.
    std::size_t rows(const qp::audiences::RuleQuery& query) {
        auto where = query.sql.substr(query.sql.find(" WHERE "));
        where = where.substr(0, where.rfind(" ORDER BY"));
        auto* statement = prepare("SELECT c.id, c.display_name, c.telegram_username, c.phone_number, c.email, c.company "
                                  "FROM contacts c" + where + " ORDER BY c.display_name COLLATE NOCASE, c.id");
        bind(statement, query);
        std::size_t count = 0, bytes = 0;
        while (sqlite3_step(statement) == SQLITE_ROW) {
            ++count;
            for (int column = 1; column < 6; ++column) bytes += sqlite3_column_bytes(statement, column);
        }
        sqlite3_finalize(statement);
        return bytes > 0 ? count : 0;
    }

private:
    sqlite3_stmt* prepare(const std::string& sql) {
        sqlite3_stmt* statement = nullptr;
        sqlite3_prepare_v2(db_, sql.c_str(), static_cast<int>(sql.size()), &statement, nullptr);
        return statement;
    }
    static void bind(sqlite3_stmt* statement, const qp::audiences::RuleQuery& query) {
        int index = 1;
        for (auto value : query.integers) sqlite3_bind_int64(statement, index++, value);
        for (const auto& value : query.texts) sqlite3_bind_text(statement, index++, value.c_str(), -1, SQLITE_TRANSIENT);
    }
    sqlite3* db_ = nullptr;
};

qp::audiences::SavedAudienceInput input(const char* name, qp::audiences::SavedAudienceRules rules) {
    return {name, "", std::move(rules)};
}

}  // namespace

int main() {
    using namespace qp;
    auto root = std::filesystem::temp_directory_path() / ("qp-bench-audiences-" + std::to_string(::getpid()));
    std::filesystem::remove_all(root);
    auto database = db::Database::initialize(root);
    if (!database) {
        std::fprintf(stderr, "database: %s\n", database.error().c_str());
        return 1;
    }
    auto fill_start = Steady::now();
    if (!fill(database->path())) return 1;
    std::printf("audiences: %d contacts generated in %.1f s\n", kContacts, seconds_since(fill_start));

    audiences::SavedAudienceRules mixed;
    mixed.tag_ids = {2};
    mixed.country_codes = {"+60", " my ", "+65"};
    mixed.consent_status = "consented";
    audiences::SavedAudienceRules vip;
    vip.tag_ids = {1};
    auto mixed_audience = audiences::create_saved_audience(*database, input("Mixed", mixed));
    auto vip_audience = audiences::create_saved_audience(*database, input("VIP", vip));
    if (!mixed_audience || !vip_audience) {
        std::fprintf(stderr, "create failed\n");
        return 1;
    }

    Baseline baseline(database->path());
    const auto mixed_query = audiences::build_rule_query(mixed, false);
    const auto vip_query = audiences::build_rule_query(vip, false);
    std::printf("  rule \"tag 2, +60/MY/+65, consented\" matches %lld contacts; \"tag 1\" matches %lld\n",
                static_cast<long long>(mixed_audience->match_count), static_cast<long long>(vip_audience->match_count));

    int status = 0;
    const auto report = [&](const char* label, int runs, double measured, double direct, double goal) {
        const double ratio = direct > 0 ? measured / direct : 0;
        std::printf("  %s, %d runs each\n", label, runs);
        std::printf("    through the audiences module: %8.2f ms\n", measured * 1000);
        std::printf("    baseline, one kept connection: %8.2f ms\n", direct * 1000);
        std::printf("    ratio: %.3f (goal at most %.1f)\n", ratio, goal);
    };

    {
        constexpr int runs = 20;
        // One of each first, so both sides meet the file in the operating system's cache.
        if (!audiences::get_saved_audience(*database, mixed_audience->id) ||
            baseline.rule(mixed_query) != static_cast<std::size_t>(mixed_audience->match_count)) {
            std::fprintf(stderr, "get_saved_audience and the baseline disagree\n");
            return 1;
        }
        double measured = 0, direct = 0;
        for (int i = 0; i < runs; ++i) {
            // The two sides take turns, so a neighbour's load on a shared machine falls on both alike.
            auto start = Steady::now();
            auto audience = audiences::get_saved_audience(*database, mixed_audience->id);
            measured += seconds_since(start) / runs;
            if (!audience) status = 1;
            start = Steady::now();
            baseline.rule(mixed_query);
            direct += seconds_since(start) / runs;
        }
        report("get_saved_audience (tag + country + consent)", runs, measured, direct, 1.5);
    }
    {
        constexpr int runs = 5;
        auto first = audiences::list_saved_audience_contacts(*database, vip_audience->id);
        if (!first || first->size() != 50'000 || baseline.rows(vip_query) != 50'000) {
            std::fprintf(stderr, "the contact list does not hold 50,000 rows\n");
            return 1;
        }
        double measured = 0, direct = 0;
        for (int i = 0; i < runs; ++i) {
            auto start = Steady::now();
            auto contacts = audiences::list_saved_audience_contacts(*database, vip_audience->id);
            measured += seconds_since(start) / runs;
            if (!contacts) status = 1;
            start = Steady::now();
            baseline.rows(vip_query);
            direct += seconds_since(start) / runs;
        }
        report("list_saved_audience_contacts (50,000 matches)", runs, measured, direct, 3.0);
    }
    std::filesystem::remove_all(root);
    return status;
}
