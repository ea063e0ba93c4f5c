// The contact store and the tag links on a real database file.
#include "contacts/contact_store.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "contacts/contact_rules.hpp"
#include "contacts/tag_store.hpp"
#include "support/store_fixture.hpp"

namespace qp::contacts {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Runs the contact store and the tag links against the fixture's database. The helpers go through
// create_contact and create_tag, and on failure they record the error and return 0, so a test goes
// on with an id that should match nothing. Rows that have to hold exact stored values are planted
// with raw SQL instead, past the input path. The functions that take a connection are called on
// one the test opens itself, which lets it compare what that connection sees with what others see.
class ContactStore : public test::StoreTest {
protected:
    std::int64_t add(ContactInput input) {
        auto created = create_contact(db(), std::move(input));
        EXPECT_TRUE(created) << created.error();
        return created ? created->id : 0;
    }
    std::int64_t add_named(const std::string& name) {
        ContactInput input;
        input.display_name = name;
        return add(std::move(input));
    }
    std::int64_t add_tag(const std::string& name) {
        auto tag = create_tag(db(), name, "#2380c2");
        EXPECT_TRUE(tag) << tag.error();
        return tag ? tag->id : 0;
    }
    // Takes the input by value, so normalising it leaves the caller's copy as typed. The lookup
    // runs on a fresh connection and therefore sees committed rows only, which the transaction
    // test relies on.
    Result<std::optional<std::int64_t>> duplicate_of(ContactInput input) {
        normalize_contact_input(input);
        auto connection = db().connect();
        if (!connection) return fail(connection.error());
        return find_duplicate(*connection, input);
    }
};

TEST_F(ContactStore, find_duplicate_returns_the_oldest_match_whatever_matched) {
    ContactInput by_phone;
    by_phone.phone_number = "+60111111111";
    const auto older = add(by_phone);
    ContactInput by_username;
    by_username.telegram_username = "ann_lee";
    const auto newer = add(by_username);
    // E-mail stored with capitals (an older version or the sync may have written it so).
    exec("INSERT INTO contacts (display_name, email, telegram_user_id) VALUES ('Old', 'Ann@X.COM', '777')");
    // The row just planted has the highest id. It carries both an e-mail and a Telegram id, so the
    // two last lookups that match must lead to this same contact.
    const auto mail = query_int("SELECT MAX(id) FROM contacts");

    // The two identifiers point at different contacts: the username at the newer one, the phone at
    // the older one. The lower id has to win, whichever identifier matched it.
    ContactInput both;
    both.telegram_username = "ANN_LEE";
    both.phone_number = "+60 11 111 1111";
    EXPECT_EQ(duplicate_of(both).value(), older);

    ContactInput username_only;
    username_only.telegram_username = "@Ann_Lee";
    EXPECT_EQ(duplicate_of(username_only).value(), newer);

    ContactInput email_only;
    email_only.email = "ann@x.com";
    EXPECT_EQ(duplicate_of(email_only).value(), mail);

    ContactInput id_only;
    id_only.telegram_user_id = "777";
    EXPECT_EQ(duplicate_of(id_only).value(), mail);

    // Phones match exactly after normalisation only.
    ContactInput other_phone;
    // The same digits as the stored phone but without the plus. Normalising strips the blanks from
    // "+60 11 111 1111" but adds no plus here, so this stays a different number.
    other_phone.phone_number = "60111111111";
    EXPECT_EQ(duplicate_of(other_phone).value(), std::nullopt);
}

// One contact stores empty strings and the other is created with a name only. An input without
// identifiers must match neither; comparing '' = '' without first requiring a non-empty value
// would return the Blank contact for it.
TEST_F(ContactStore, empty_values_never_match) {
    exec("INSERT INTO contacts (display_name, phone_number, email, telegram_username, telegram_user_id) "
         "VALUES ('Blank', '', '', '', '')");
    add_named("Nulls");
    ContactInput nothing;
    nothing.display_name = "Someone";
    EXPECT_EQ(duplicate_of(nothing).value(), std::nullopt);
}

TEST_F(ContactStore, insert_and_duplicate_lookup_see_the_callers_uncommitted_rows) {
    auto connection = db().connect();
    ASSERT_TRUE(connection) << connection.error();
    ContactInput input;
    input.display_name = "Inside";
    input.phone_number = "+60123456789";
    input.consent_status = "opted_out";
    input.custom_fields = {{"Plan", "Gold"}};
    normalize_contact_input(input);
    {
        // insert_contact works inside the transaction its caller opened and leaves the commit to
        // it. Until then the row is visible on this connection alone: find_duplicate here returns
        // the new id, while the lookup and the count made through db() find nothing.
        auto transaction = db::write_transaction(*connection);
        ASSERT_TRUE(transaction);
        auto id = insert_contact(*connection, input, kSourceImport);
        ASSERT_TRUE(id) << id.error();
        EXPECT_EQ(duplicate_of(input).value(), std::nullopt) << "another connection must not see it yet";
        EXPECT_EQ(find_duplicate(*connection, input).value(), *id);
        EXPECT_EQ(query_int("SELECT COUNT(*) FROM contacts"), 0);
        ASSERT_TRUE(transaction->commit());
    }
    // Nothing in the input sets is_opted_out; the stored 1 follows from the consent status
    // "opted_out". The e-mail that was never given is stored as NULL, not as an empty string.
    EXPECT_EQ(query_text("SELECT source || '|' || custom_fields || '|' || is_opted_out || '|' || "
                         "COALESCE(email, 'null') FROM contacts"),
              "import|{\"Plan\":\"Gold\"}|1|null");
}

// No tag 99 exists, so linking it breaks the foreign key. The contact and its audit entry must not
// outlive that failure, so both counts have to be zero although the contact's own fields are
// valid.
TEST_F(ContactStore, create_with_an_unknown_tag_leaves_nothing) {
    ContactInput input;
    input.display_name = "Tagged";
    input.tag_ids = {99};
    auto created = create_contact(db(), input);
    ASSERT_FALSE(created);
    EXPECT_THAT(created.error(), StartsWith("TAG_ASSIGN_FAILED:"));
    EXPECT_THAT(created.error(), HasSubstr("FOREIGN KEY"));
    EXPECT_EQ(query_int("SELECT COUNT(*) FROM contacts"), 0);
    EXPECT_EQ(query_int("SELECT COUNT(*) FROM audit_log WHERE event_type = 'contact_added'"), 0);
}

TEST_F(ContactStore, a_contact_reads_its_stored_row_faithfully) {
    // Two values the input path would hardly write. A custom field holding the number 5 instead of
    // text reads as no custom fields, not as an error, and the opt-out flag is read from its own
    // column even where the consent status says otherwise.
    exec("INSERT INTO contacts (display_name, custom_fields, is_opted_out, consent_status) "
         "VALUES ('Odd', '{\"n\":5}', 1, 'consented')");
    auto contact = get_contact(db(), query_int("SELECT id FROM contacts"));
    ASSERT_TRUE(contact) << contact.error();
    EXPECT_TRUE(contact->custom_fields.empty());
    EXPECT_TRUE(contact->is_opted_out);
    EXPECT_EQ(contact->phone_number, std::nullopt);
    EXPECT_EQ(contact->last_contacted_at, std::nullopt);
    EXPECT_EQ(get_contact(db(), 424242).error(), "CONTACT_NOT_FOUND");
}

// The tags are created in the order gamma, alpha, Beta, so id order would give a different list.
// The capital in "Beta" shows that case is ignored: a byte comparison would put it before "alpha".
TEST_F(ContactStore, tag_links_are_appended_replaced_and_loaded_in_name_order) {
    const auto gamma = add_tag("gamma");
    const auto alpha = add_tag("alpha");
    const auto beta = add_tag("Beta");
    const auto first = add_named("First");
    const auto second = add_named("Second");
    auto connection = db().connect();
    ASSERT_TRUE(connection);
    ASSERT_TRUE(append_contact_tags(*connection, first, {gamma, alpha}));
    ASSERT_TRUE(append_contact_tags(*connection, first, {alpha, beta}));  // an existing link is left alone
    ASSERT_TRUE(append_contact_tags(*connection, second, {beta}));
    // Only the ids are filled in, since that is enough for the loader to find the links and hand
    // them to the right contact of the batch.
    std::vector<Contact> contacts(2);
    contacts[0].id = first;
    contacts[1].id = second;
    ASSERT_TRUE(load_tags_for_contacts(*connection, contacts));
    std::vector<std::string> names;
    for (const auto& tag : contacts[0].tags) names.push_back(tag.name);
    EXPECT_THAT(names, ElementsAre("alpha", "Beta", "gamma"));
    ASSERT_EQ(contacts[1].tags.size(), 1u);
    EXPECT_EQ(contacts[1].tags[0].id, beta);

    // An empty list is a valid replacement and removes the contact's links.
    ASSERT_TRUE(replace_contact_tags(*connection, first, {}));
    EXPECT_EQ(query_int("SELECT COUNT(*) FROM contact_tags WHERE contact_id = " + std::to_string(first)), 0);
    auto unknown = replace_contact_tags(*connection, second, {beta, 999});
    ASSERT_FALSE(unknown);
    EXPECT_THAT(unknown.error(), StartsWith("TAG_ASSIGN_FAILED:"));
}

// The result has no parentheses, and zero gives empty text, so the caller supplies whatever
// surrounds the list.
TEST_F(ContactStore, placeholders) {
    EXPECT_EQ(sql_placeholders(0), "");
    EXPECT_EQ(sql_placeholders(1), "?");
    EXPECT_EQ(sql_placeholders(3), "?,?,?");
}

TEST_F(ContactStore, the_duplicate_lookup_uses_the_identifier_indexes) {
    // The import and the sync run the lookup once per row; a plan that scans the table would make an
    // import quadratic. The statement is the one find_duplicate prepares.
    const auto details = query_plan(
        "SELECT id FROM contacts WHERE (?1 <> '' AND phone_number = ?1) OR "
        "(?2 <> '' AND telegram_username = ?2 COLLATE NOCASE) OR (?3 <> '' AND telegram_user_id = ?3) OR "
        "(?4 <> '' AND email = ?4 COLLATE NOCASE) ORDER BY id LIMIT 1");
    // SQLite reports this plan when it can serve each side of the OR from an index. A single side
    // without a usable index, such as a NOCASE comparison against an index with another collation,
    // turns the whole lookup into a table scan.
    EXPECT_THAT(details, HasSubstr("MULTI-INDEX OR")) << details;
    // The line break limits the match to a bare table scan; a plan line that goes on with "USING
    // INDEX" does not contain this text.
    EXPECT_THAT(details, ::testing::Not(HasSubstr("SCAN contacts\n"))) << details;
}

TEST_F(ContactStore, the_default_page_walks_the_date_and_id_index_without_a_sort) {
    // Ties on date_added are ordered by id in the same direction; an index on date_added alone leaves
    // those ties to a sort of every contact, on each page.
    for (const char* direction : {"desc", "asc", "ASC", "ascending", ""}) {
        SCOPED_TRACE(direction);
        ContactQuery query;
        query.sort_direction = direction;
        const auto details = query_plan(page_statement(select_contacts(query)));
        EXPECT_THAT(details, HasSubstr("SCAN c USING INDEX idx_contacts_added_id")) << details;
        // SQLite names a sort step "USE TEMP B-TREE", so its absence shows that the index alone
        // delivers the order. One index serves both directions because it can be walked backwards.
        EXPECT_THAT(details, ::testing::Not(HasSubstr("TEMP B-TREE"))) << details;
    }
}

// With 23 contacts and ten to a page, the pages hold 10, 10 and 3. The three dates are shared by
// groups of 7 or 8, so both page breaks fall inside a group of equal dates, where only the id
// decides which contact goes on which page.
TEST_F(ContactStore, the_unfiltered_page_answers_as_a_filter_that_matches_everyone) {
    for (int i = 0; i < 23; ++i) add_named("Contact " + std::to_string(i));
    // Ties and an order that differs from the ids: the index must give the same pages as the sort.
    exec("UPDATE contacts SET date_added = CASE id % 3 WHEN 0 THEN '2026-01-02 00:00:00' WHEN 1 THEN "
         "'2026-01-01 00:00:00' ELSE '2026-01-03 00:00:00' END");
    const auto ids = [](const ContactPage& page) {
        std::vector<std::int64_t> list;
        for (const auto& contact : page.items) list.push_back(contact.id);
        return list;
    };
    for (const char* direction : {"desc", "asc"}) {
        for (std::uint32_t page = 1; page <= 3; ++page) {
            SCOPED_TRACE(std::string(direction) + " page " + std::to_string(page));
            ContactQuery plain;
            plain.sort_direction = direction;
            plain.page = page;
            plain.page_size = 10;
            // Copied before the search is set, so the two queries differ in nothing but the search
            // term.
            auto everyone = plain;
            everyone.search = "_";  // a wildcard: every joined name holds at least the blank
            const auto expected = list_contacts(db(), everyone);
            const auto listed = list_contacts(db(), plain);
            ASSERT_TRUE(expected && listed);
            EXPECT_EQ(listed->total, 23);
            EXPECT_EQ(listed->total, expected->total);
            EXPECT_EQ(listed->page_count, expected->page_count);
            EXPECT_EQ(ids(*listed), ids(*expected));
        }
    }
}

}  // namespace
}  // namespace qp::contacts
