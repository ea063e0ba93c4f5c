// Saved audiences on 200,000 contacts with mixed tags, countries and consent. Two figures, each beside
// its floor, the plain indexed SQL for the same answer run in the same process on one kept connection to
// the same file: each candidate plan written out by hand is first checked to give exactly the module's
// ids, and the fastest of them is the floor. Rounds alternate; min and median of each side.
//   get_saved_audience for a tag + country + consent rule, beside the matching ids read through the tag
//   index (goal: ratio at most 1.5);
//   list_saved_audience_contacts for 50,000 matches, beside one SELECT of the same rows in the list's
//   order (goal: at most 3).
#include <sqlite3.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "audiences/rules.hpp"
#include "audiences/saved_audience.hpp"
#include "db/database.hpp"
#include "spread.hpp"

namespace {

// The tag counts follow from this number: 200,000 / 4 gives the 50,000 contacts of tag 1, and the
// list check in main compares against that literal, so the two have to change together. The
// product i * 7919 in fill also has to fit an int; at 200,000 it reaches 1,583,800,000.
constexpr int kContacts = 200'000;

using Steady = std::chrono::steady_clock;

double seconds_since(Steady::time_point start) { return std::chrono::duration<double>(Steady::now() - start).count(); }

// Takes all three success codes, so one helper serves open and exec, which answer SQLITE_OK, as
// well as step, which answers SQLITE_DONE for an insert.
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
    // One transaction holds all the inserts; the COMMIT that ends it stands in the last script of
    // this function. Without it SQLite would commit each of the 200,000 rows separately.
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
        // 7919 shares no factor with 200,000, so the number differs for each contact and the names
        // do not arrive in sorted order. Contact 1 becomes "ben 7919", contact 2 "Chen 15838". The
        // mixed capitals give the NOCASE ordering something to do.
        auto name = std::string(names[i % names.size()]) + " " + std::to_string((i * 7919) % kContacts);
        auto phone = "+601" + std::to_string(10'000'000 + i);
        auto username = "user_" + std::to_string(i);
        // Integer division makes the runs: ids 3 to 5 give index 1 (consented), 6 to 8 index 2
        // (opted_out), 9 to 11 index 0 (unknown).
        const char* consent = consents[(i / 3) % consents.size()];
        sqlite3_bind_int64(insert, 1, i);
        sqlite3_bind_text(insert, 2, name.c_str(), -1, SQLITE_TRANSIENT);
        // A reset statement keeps its old bindings, so the empty case has to bind NULL explicitly
        // or the row would repeat the previous contact's phone. The same divisor picks the
        // country, so the contacts without a phone are exactly those with "+60".
        if (i % 5 == 0) sqlite3_bind_null(insert, 3);
        else sqlite3_bind_text(insert, 3, phone.c_str(), -1, SQLITE_TRANSIENT);
        // The literals outlive the statement, so SQLITE_STATIC avoids a copy; the strings built
        // inside the loop need SQLITE_TRANSIENT.
        sqlite3_bind_text(insert, 4, countries[i % countries.size()], -1, SQLITE_STATIC);
        if (i % 2 == 0) sqlite3_bind_null(insert, 5);
        else sqlite3_bind_text(insert, 5, username.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_null(insert, 6);
        sqlite3_bind_text(insert, 7, consent, -1, SQLITE_STATIC);
        // Index 2 is "opted_out", so the flag and the consent text agree on each row.
        sqlite3_bind_int(insert, 8, (i / 3) % consents.size() == 2 ? 1 : 0);
        if (!check(sqlite3_step(insert), db, "insert")) return false;
        // A statement that has been stepped must be reset before its parameters can be bound
        // again.
        sqlite3_reset(insert);
    }
    // Finalized before the close below, because sqlite3_close refuses a connection that still has
    // open statements.
    sqlite3_finalize(insert);
    // The tags go in before the rows that refer to them. ANALYZE runs after the COMMIT, over the
    // finished tables, so the planner has real row counts for the module and the baseline alike.
    // sqlite3_exec stops at the first failing statement, and its result becomes the result of
    // fill.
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

// Hand-written statements on one kept connection; every value bound. Integers bind first, then texts.
class Baseline {
public:
    // The plans of one list share their parameter numbers, since fastest binds the same integers
    // and texts to each of them. The label ends up in the printed floor line.
    struct Plan {
        const char* label;
        std::string sql;
    };

    explicit Baseline(const std::filesystem::path& file) { sqlite3_open(file.c_str(), &db_); }
    ~Baseline() { sqlite3_close(db_); }

    // The ids the statement answers, in its order.
    std::vector<std::int64_t> ids(const std::string& sql, const std::vector<std::int64_t>& integers,
                                  const std::vector<std::string>& texts) {
        // Prepared anew on each call, so a timed run covers preparing, binding, stepping and
        // finalizing, and only the connection is reused.
        auto* statement = prepare(sql, integers, texts);
        std::vector<std::int64_t> ids;
        std::size_t bytes = 0;
        while (sqlite3_step(statement) == SQLITE_ROW) {
            ids.push_back(sqlite3_column_int64(statement, 0));
            // Column 0 is the id; the lengths of the others are added up so that a wide SELECT
            // also has its values read. A statement that selects ids alone skips this loop.
            for (int column = 1; column < sqlite3_column_count(statement); ++column) {
                bytes += sqlite3_column_bytes(statement, column);
            }
        }
        sqlite3_finalize(statement);
        // The volatile store makes the sum count as used, so the compiler cannot drop the
        // additions above.
        volatile std::size_t read = bytes;
        (void)read;
        return ids;
    }

    // The fastest of the plans that answer exactly `expected`; gives up when none does.
    const Plan& fastest(const std::vector<Plan>& plans, const std::vector<std::int64_t>& integers,
                        const std::vector<std::string>& texts, const std::vector<std::int64_t>& expected) {
        const Plan* best = nullptr;
        double best_seconds = 1e300;
        for (const auto& plan : plans) {
            // Vectors compare element by element, so a plan with the right ids in another order is
            // left out too. This run also comes before the timed ones and warms the cache for
            // them.
            if (ids(plan.sql, integers, texts) != expected) {
                std::fprintf(stderr, "  plan \"%s\" answers other ids: left out\n", plan.label);
                continue;
            }
            double seconds = 1e300;
            for (int i = 0; i < 3; ++i) {
                // The smallest of three runs stands for the plan, which keeps a single disturbed
                // run from deciding the choice. The start value 1e300 loses to any real time.
                seconds = std::min(seconds, qp::bench::timed([&] { ids(plan.sql, integers, texts); }));
            }
            if (seconds < best_seconds) {
                best_seconds = seconds;
                best = &plan;
            }
        }
        if (best == nullptr) {
            std::fprintf(stderr, "no plan gives the module's answer\n");
            std::exit(1);
        }
        // The reference points into the caller's vector of plans, which must outlive its use.
        return *best;
    }

private:
    sqlite3_stmt* prepare(const std::string& sql, const std::vector<std::int64_t>& integers,
                          const std::vector<std::string>& texts) {
        sqlite3_stmt* statement = nullptr;
        sqlite3_prepare_v2(db_, sql.c_str(), static_cast<int>(sql.size()), &statement, nullptr);
        // One index runs on through both lists. With integers {2} and texts {"consented", "+60",
        // "MY", "+65"}, ?1 is the tag, ?2 the consent and ?3 to ?5 the countries, so the SQL has
        // to number its parameters in that order.
        int index = 1;
        for (auto value : integers) sqlite3_bind_int64(statement, index++, value);
        for (const auto& value : texts) sqlite3_bind_text(statement, index++, value.c_str(), -1, SQLITE_TRANSIENT);
        return statement;
    }
    sqlite3* db_ = nullptr;
};

// The rules come in by value and are moved on from that copy, so main can still pass its own mixed
// rules to matching_contact_ids later.
qp::audiences::SavedAudienceInput input(const char* name, qp::audiences::SavedAudienceRules rules) {
    return {name, "", std::move(rules)};
}

}  // namespace

int main() {
    using namespace qp;
    // The process id keeps runs at the same time apart; whatever an earlier process with the same
    // id left there is removed first.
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
    // The spaces and small letters are deliberate input: the hand-written statement binds "MY", so
    // the two sides agree only if the module matches " my " to the same contacts.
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
    std::printf("  rule \"tag 2, +60/MY/+65, consented\" matches %lld contacts; \"tag 1\" matches %lld\n",
                static_cast<long long>(mixed_audience->match_count), static_cast<long long>(vip_audience->match_count));

    constexpr int kRounds = 7;
    // Set to 1 by a failed module call inside a timed round; the rounds go on, and main returns it
    // at the end. A ratio above its goal does not change it.
    int status = 0;
    const auto report = [&](const char* label, const char* floor_label, int calls, bench::Spread measured,
                            bench::Spread floor, double goal) {
        std::printf("  %s, %d rounds of %d calls, per call\n", label, kRounds, calls);
        bench::print_time("through the audiences module", measured, calls);
        bench::print_time(floor_label, floor, calls);
        bench::print_ratio("ratio module / floor", measured, floor, goal);
    };

    {
        // The ids of the rule, read the plain ways: from the tag's index entries (already in id order),
        // or as the planner likes it.
        const std::vector<std::int64_t> integers = {2};
        const std::vector<std::string> texts = {"consented", "+60", "MY", "+65"};
        // UPPER lets the stored "my" meet the bound "MY". By the fill, ids with remainder 3 after
        // division by 9 carry tag 2 and consent, and three of each five of those have a listed
        // country: 21, 30 and 39 in the first 45, 13,332 in all.
        const std::string where = "ct.tag_id = ?1 AND c.consent_status = ?2 AND UPPER(COALESCE(c.country_code, '')) "
                                  "IN (?3, ?4, ?5)";
        // SQLite keeps the written table order for a CROSS JOIN, so the first plan is forced to
        // start from contact_tags. The second has a plain JOIN and leaves the order to the
        // planner.
        const std::vector<Baseline::Plan> plans = {
            {"tag index, then each contact",
             "SELECT ct.contact_id FROM contact_tags ct CROSS JOIN contacts c ON c.id = ct.contact_id WHERE " + where +
                 " ORDER BY ct.contact_id"},
            {"the planner's join", "SELECT c.id FROM contact_tags ct JOIN contacts c ON c.id = ct.contact_id WHERE " +
                                       where + " ORDER BY c.id"},
        };
        const auto expected = audiences::matching_contact_ids(*database, mixed, false);
        // Compares two answers of the module itself, the ids and the count returned at creation,
        // before the ids become the yardstick for the plans.
        if (!expected || expected->size() != static_cast<std::size_t>(mixed_audience->match_count)) {
            std::fprintf(stderr, "the module's ids are not its count\n");
            return 1;
        }
        const auto& plan = baseline.fastest(plans, integers, texts, *expected);
        constexpr int calls = 10;
        const auto [measured, floor] = bench::alternate(
            kRounds,
            [&] {
                for (int i = 0; i < calls; ++i) {
                    if (!audiences::get_saved_audience(*database, mixed_audience->id)) status = 1;
                }
            },
            [&] {
                for (int i = 0; i < calls; ++i) baseline.ids(plan.sql, integers, texts);
            });
        const std::string floor_label = std::string("floor: ") + plan.label;
        report("get_saved_audience (tag + country + consent)", floor_label.c_str(), calls, measured, floor, 1.5);
    }
    {
        const std::vector<std::int64_t> integers = {1};
        const std::string columns = "c.id, c.display_name, c.telegram_username, c.phone_number, c.email, c.company";
        // Both plans sort by name without regard to case, then by id, so equal names would still
        // have one fixed order. The first is driven from the tag entries by CROSS JOIN; the second
        // asks for each contact whether the tag exists.
        const std::vector<Baseline::Plan> plans = {
            {"tag index, then each contact, one sort",
             "SELECT " + columns + " FROM contact_tags ct CROSS JOIN contacts c ON c.id = ct.contact_id WHERE "
             "ct.tag_id = ?1 ORDER BY c.display_name COLLATE NOCASE, c.id"},
            {"the planner's choice", "SELECT " + columns + " FROM contacts c WHERE EXISTS (SELECT 1 FROM contact_tags ct "
                                     "WHERE ct.contact_id = c.id AND ct.tag_id = ?1) ORDER BY c.display_name COLLATE "
                                     "NOCASE, c.id"},
        };
        const auto listed = audiences::list_saved_audience_contacts(*database, vip_audience->id);
        if (!listed || listed->size() != 50'000) {
            std::fprintf(stderr, "the contact list does not hold 50,000 rows\n");
            return 1;
        }
        std::vector<std::int64_t> expected;
        // The list's own order is kept here, so fastest checks the sorting as well as the set of
        // ids. The other columns are not compared.
        for (const auto& contact : *listed) expected.push_back(contact.id);
        const auto& plan = baseline.fastest(plans, integers, {}, expected);
        // One call already reads 50,000 rows, so a round needs no repeats.
        constexpr int calls = 1;
        const auto [measured, floor] = bench::alternate(
            kRounds,
            [&] {
                if (!audiences::list_saved_audience_contacts(*database, vip_audience->id)) status = 1;
            },
            [&] { baseline.ids(plan.sql, integers, {}); });
        const std::string floor_label = std::string("floor: ") + plan.label;
        report("list_saved_audience_contacts (50,000 matches)", floor_label.c_str(), calls, measured, floor, 3.0);
    }
    std::filesystem::remove_all(root);
    return status;
}
