// The contact search through the trigram index gives exactly the contacts, in exactly the order, of the
// plain scan of the six searched texts, for every kind of term, and the triggers keep the index in step.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "contacts/contact_store.hpp"
#include "db/backup.hpp"
#include "db/restore.hpp"
#include "db/search_index.hpp"
#include "support/store_fixture.hpp"

namespace qp::contacts {
namespace {

// The search condition written out as the scan: every contact, each of the six lowered texts tried with
// LIKE and no escape, then the consent when ?2 names one. The term is bound already trimmed and fully
// lowered.
constexpr const char* kScan =
    "SELECT c.id FROM contacts c WHERE (lower(c.display_name) LIKE '%' || ?1 || '%' "
    "OR lower(c.first_name || ' ' || c.last_name) LIKE '%' || ?1 || '%' "
    "OR lower(COALESCE(c.phone_number, '')) LIKE '%' || ?1 || '%' "
    "OR lower(COALESCE(c.telegram_username, '')) LIKE '%' || ?1 || '%' "
    "OR lower(COALESCE(c.email, '')) LIKE '%' || ?1 || '%' "
    "OR lower(c.company) LIKE '%' || ?1 || '%') AND (?2 = '' OR c.consent_status = ?2) ORDER BY ";

struct Term {
    std::string typed;    // as the operator types it
    std::string lowered;  // trimmed and lowered by the full Unicode mapping
    bool indexed;         // long enough and free of wildcards for the index to narrow it
};

const std::vector<Term> kTerms = {
    {"ann lee", "ann lee", true},  {"ANN", "ann", true},       {"émile", "émile", true},
    {"Émile", "émile", true},      {"ÉMILE", "émile", true},   {"5%", "5%", false},
    {"_", "_", false},             {"60 12", "60 12", true},   {"@x.com", "@x.com", true},
    {"李", "李", false},           {"李氏集", "李氏集", true}, {"  ab  ", "ab", false},
    {"abc", "abc", true},          {"u x", "u x", true},       {"bin", "bin", true},
    {"zoë", "zoë", true},          {"a_n", "a_n", false},      {"%ee", "%ee", false},
    {"ann\"", "ann\"", true},      {"nur", "nur", true},       {"012", "012", true},
    {"SITI", "siti", true},        {"co", "co", false},        {"ltd", "ltd", true},
    // Shared by most contacts: their first pages walk the sort's index, their last ones sort.
    {"ser", "ser", true},          {"mail", "mail", true},     {"+60", "+60", true},
};

struct Sort {
    const char* by;
    const char* direction;
    const char* order;
};
const std::vector<Sort> kSorts = {
    {"date_added", "desc", "c.date_added DESC, c.id DESC"},
    {"display_name", "asc", "c.display_name COLLATE NOCASE ASC, c.id ASC"},
    {"company", "desc", "c.company COLLATE NOCASE DESC, c.id DESC"},
    {"last_contacted_at", "asc", "c.last_contacted_at ASC, c.id ASC"},
};

class ContactSearch : public test::StoreTest {
protected:
    void SetUp() override {
        StoreTest::SetUp();
        if (HasFatalFailure()) return;
        for (int i = 0; i < 200; ++i) insert(i);
        exec("UPDATE contacts SET consent_status = 'consented' WHERE id % 3 = 1");
    }

    // Contact i of a fixture mixing Latin, accented Latin, Malay and Chinese names, with and without
    // phones, usernames and e-mail addresses, some written in capitals.
    void insert(int i) {
        static const char* const first[] = {"Ann", "Émile", "émile", "Ahmad", "Siti", "李", "王", "José", "Zoë", "Nur",
                                             "Joann", "Qiu"};
        static const char* const last[] = {"Lee", "Zola", "bin Abdullah", "binti Tarudin", "小龙", "伟", "Álvarez",
                                           "Tan", "Aisyah", "Xyz"};
        static const char* const company[] = {"", "Émile & Co", "5% Solutions", "Under_score Ltd", "ABC Trading",
                                               "李氏集团", "Kedai Runcit", "abc"};
        const std::string f = first[i % 12];
        const std::string l = last[(i / 3) % 10];
        // The display name mostly differs from the joined name, so a few contacts are found by that alone.
        const std::string display = i % 4 == 0 ? f + " " + l : (i % 4 == 1 ? "Boss " + std::to_string(i) : f);
        const std::string phone = i % 5 == 0 ? "NULL" : "'+60 12-" + std::to_string(1000 + i * 7) + "'";
        const std::string username = i % 3 == 0 ? "NULL" : "'User_" + std::to_string(i) + "'";
        const std::string email =
            i % 6 == 0 ? "NULL" : (i % 6 == 1 ? "'ANN." + std::to_string(i) + "@X.COM'" : "'p" + std::to_string(i) + "@mail.my'");
        exec("INSERT INTO contacts (first_name, last_name, display_name, phone_number, telegram_username, email, "
             "company, date_added, last_contacted_at) VALUES ('" + f + "', '" + l + "', '" + display + "', " + phone +
             ", " + username + ", " + email + ", '" + company[i % 8] + "', '2026-01-0" + std::to_string(1 + i % 7) +
             " 10:00:00', " + (i % 4 == 3 ? "NULL" : "'2026-02-0" + std::to_string(1 + i % 5) + "'") + ")");
    }

    std::vector<std::int64_t> ids(db::Statement& statement) {
        std::vector<std::int64_t> found;
        while (true) {
            auto row = statement.step();
            EXPECT_TRUE(row) << row.error();
            if (!row || !*row) return found;
            found.push_back(statement.int64(0));
        }
    }

    // The scan, of the contacts with the given consent when one is given.
    std::vector<std::int64_t> scan(const Term& term, const Sort& sort, const std::string& consent = "") {
        auto connection = db().connect();
        EXPECT_TRUE(connection) << connection.error();
        auto statement = connection->prepare(std::string(kScan) + sort.order);
        EXPECT_TRUE(statement) << statement.error();
        if (!statement) return {};
        statement->bind(1, term.lowered).bind(2, consent);
        return ids(*statement);
    }

    // Every page of list_contacts, in order; each page's total must be the number of contacts found.
    std::vector<std::int64_t> listed(const Term& term, const Sort& sort, const std::string& consent = "") {
        std::vector<std::int64_t> found;
        std::vector<std::int64_t> totals;
        ContactQuery query;
        query.search = term.typed;
        query.sort_by = sort.by;
        query.sort_direction = sort.direction;
        query.consent_status = consent;
        query.page_size = 10;
        for (query.page = 1;; ++query.page) {
            auto page = list_contacts(db(), query);
            EXPECT_TRUE(page) << page.error();
            if (!page) break;
            for (const auto& contact : page->items) found.push_back(contact.id);
            totals.push_back(page->total);
            if (query.page >= page->page_count) break;
        }
        for (const auto total : totals) {
            EXPECT_EQ(total, static_cast<std::int64_t>(found.size())) << "\"" << term.typed << "\" by " << sort.by;
        }
        return found;
    }

    // The index's own candidates for a term: for a term without wildcards exactly the scan's contacts.
    std::vector<std::int64_t> candidates(const Term& term) {
        auto connection = db().connect();
        EXPECT_TRUE(connection) << connection.error();
        auto statement = connection->prepare(
            "SELECT rowid FROM contact_search WHERE contact_search MATCH '\"' || replace(?1, '\"', '\"\"') || '\"' "
            "ORDER BY rowid DESC");
        EXPECT_TRUE(statement) << statement.error();
        if (!statement) return {};
        statement->bind(1, term.lowered);
        return ids(*statement);
    }

    void expect_same_as_scan(const std::string& stage) {
        for (const auto& term : kTerms) {
            for (const auto& sort : kSorts) {
                EXPECT_EQ(listed(term, sort), scan(term, sort)) << stage << ": \"" << term.typed << "\" by " << sort.by;
                // Another filter beside the search: the index gives the candidates, and the filter decides.
                EXPECT_EQ(listed(term, sort, "consented"), scan(term, sort, "consented"))
                    << stage << ": \"" << term.typed << "\" by " << sort.by << ", consented only";
            }
            if (term.indexed) {
                EXPECT_EQ(candidates(term), scan(term, {"id", "desc", "c.id DESC"}))
                    << stage << ": the index for \"" << term.typed << "\"";
            }
        }
    }
};

TEST_F(ContactSearch, every_term_finds_what_the_scan_finds_in_the_same_order) {
    // The fixture really exercises the terms: each of these finds someone, and not everyone.
    for (const char* typed : {"ann lee", "émile", "60 12", "@x.com", "李", "u x", "5%", "李氏集"}) {
        const Term term{typed, typed, false};
        const auto found = scan(term, kSorts[0]);
        EXPECT_FALSE(found.empty()) << typed;
        EXPECT_LT(found.size(), 200u) << typed;
    }
    // "u x" is only ever the joined first and last name ("Qiu" and "Xyz").
    EXPECT_EQ(query_int("SELECT COUNT(*) FROM contacts WHERE lower(display_name) LIKE '%u x%'"), 0);
    EXPECT_EQ(scan({"_", "_", false}, kSorts[0]).size(), 200u);
    expect_same_as_scan("fresh");
}

TEST_F(ContactSearch, the_triggers_keep_the_index_through_inserts_updates_and_deletes) {
    for (int i = 200; i < 230; ++i) insert(i);
    exec("UPDATE contacts SET display_name = 'Émile Ann Lee', company = 'abc co' WHERE id % 7 = 0");
    exec("UPDATE contacts SET first_name = 'Qiu', last_name = 'Xyz', email = 'QIU@X.COM' WHERE id % 11 = 0");
    exec("UPDATE contacts SET phone_number = NULL, telegram_username = 'ZOË_60' WHERE id % 13 = 0");
    exec("UPDATE contacts SET notes = 'not searched', consent_status = 'consented' WHERE id % 5 = 0");
    exec("DELETE FROM contacts WHERE id % 9 = 0");
    expect_same_as_scan("after writes");
    EXPECT_EQ(query_int("SELECT COUNT(*) FROM contacts"), 230 - 230 / 9);
}

TEST_F(ContactSearch, a_long_term_is_narrowed_by_the_index_and_a_short_or_wildcard_one_scans) {
    // Taking a contact out of the index behind the triggers' back shows which path a term takes.
    const auto ann = query_int("SELECT MIN(id) FROM contacts WHERE first_name = 'Ann' AND last_name = 'Lee'");
    ASSERT_GT(ann, 0);
    exec("INSERT INTO contact_search(contact_search, rowid, display_name, full_name, phone, username, email, company) "
         "SELECT 'delete', id, lower(display_name), lower(first_name || ' ' || last_name), "
         "lower(COALESCE(phone_number, '')), lower(COALESCE(telegram_username, '')), lower(COALESCE(email, '')), "
         "lower(company) FROM contacts WHERE id = " + std::to_string(ann));
    const auto finds_ann = [&](const char* typed) {
        const auto found = listed({typed, "", false}, kSorts[0]);
        return std::find(found.begin(), found.end(), ann) != found.end();
    };
    EXPECT_FALSE(finds_ann("ann lee"));
    EXPECT_FALSE(finds_ann("ANN"));
    EXPECT_TRUE(finds_ann("an"));
    EXPECT_TRUE(finds_ann("ann%"));
    EXPECT_TRUE(finds_ann("a_n"));
}

// A term most contacts share would otherwise be counted by reading and testing every one of them.
TEST_F(ContactSearch, a_narrowed_search_alone_is_counted_by_the_index_without_reading_a_contact) {
    struct Case {
        const char* typed;
        const char* consent;
        bool uses_index;
        bool reads_contacts;
    };
    const std::vector<Case> cases = {
        {"ann", "", true, false},         {"ANN LEE", "", true, false}, {"ann", "consented", true, true},
        {"an", "", false, true},          {"ann%", "", false, true},
    };
    for (const auto& c : cases) {
        ContactQuery query;
        query.search = c.typed;
        query.consent_status = c.consent;
        const auto details = "\n" + query_plan(count_statement(select_contacts(query)));
        SCOPED_TRACE(std::string(c.typed) + " / " + c.consent + details);
        EXPECT_EQ(details.find("contact_search") != std::string::npos, c.uses_index);
        const bool reads = details.find("\nSCAN c\n") != std::string::npos ||
                           details.find("\nSCAN c ") != std::string::npos || details.find("\nSEARCH c ") != std::string::npos;
        EXPECT_EQ(reads, c.reads_contacts);
    }
}

TEST_F(ContactSearch, a_file_without_the_index_gets_it_filled_at_start) {
    {
        auto connection = db().connect();
        ASSERT_TRUE(connection) << connection.error();
        ASSERT_TRUE(db::drop_contact_search_index(*connection));
    }
    EXPECT_EQ(query_int("SELECT COUNT(*) FROM sqlite_master WHERE name LIKE '%search%'"), 0);
    auto reopened = db::Database::initialize(data_directory());
    ASSERT_TRUE(reopened) << reopened.error();
    EXPECT_EQ(query_int("SELECT COUNT(*) FROM sqlite_master WHERE type = 'trigger' AND name LIKE 'contacts_search_%'"), 3);
    expect_same_as_scan("filled at start");
}

TEST_F(ContactSearch, a_backup_leaves_the_index_out_and_its_restore_builds_it_again) {
    const auto copy = dir.path() / "search.qpbbackup";
    auto written = reports::create_backup(db(), copy);
    ASSERT_TRUE(written) << written.error();
    {
        auto backup = db::Connection::open(copy);
        ASSERT_TRUE(backup) << backup.error();
        EXPECT_EQ(backup->query_int("SELECT COUNT(*) FROM sqlite_master WHERE name LIKE '%search%'").value_or(-1), 0);
    }
    exec("DELETE FROM contacts WHERE id % 2 = 0");
    auto restored = reports::restore_backup(db(), copy);
    ASSERT_TRUE(restored) << restored.error();
    EXPECT_EQ(query_int("SELECT COUNT(*) FROM contacts"), 200);
    expect_same_as_scan("restored");
}

}  // namespace
}  // namespace qp::contacts
