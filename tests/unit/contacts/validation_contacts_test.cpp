// The validation report over a real store.
#include "contacts/validation_contacts.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include "db/connection_gate.hpp"
#include "support/store_fixture.hpp"

namespace qp::contacts {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Fixture that writes contact rows with plain SQL, so that values can be stored which the
// validation is meant to report.
class Validation : public test::StoreTest {
protected:
    // Rows as a sync or an older version may have left them: the validation reads what is stored.
    std::int64_t add(const std::string& columns, const std::string& values) {
        // Both arguments continue a list that starts with display_name, so each must begin with a
        // comma and name its columns and values in the same order.
        exec("INSERT INTO contacts (display_name" + columns + ") VALUES ('c'" + values + ")");
        // The row just inserted has the highest id, as these tests delete nothing.
        return query_int("SELECT MAX(id) FROM contacts");
    }
    // Gives an empty list both for a contact without issues and for one that is not among the
    // items. An expectation of no codes therefore says little alone, and the tests back it with
    // the report's counts.
    std::vector<std::string> codes_of(const ContactValidationReport& report, std::int64_t id) {
        for (const auto& item : report.items) {
            if (item.contact_id == id) return item.issue_codes;
        }
        return {};
    }
};

TEST_F(Validation, each_contact_gets_its_codes_in_order) {
    // The number starts with +60 while the stored country code is +61; the next contact has the
    // two in agreement.
    const auto mismatch = add(", phone_number, country_code", ", '+60123456789', '+61'");
    const auto matching = add(", phone_number, country_code", ", '+60123456780', '+60'");
    // Two faults in one contact, to fix the order of the codes: phone before username.
    const auto short_phone = add(", phone_number, telegram_username", ", '+6012', 'ab'");
    // This username and the next differ only in letter case and must count as the same one.
    const auto upper = add(", telegram_username", ", 'JohnDoe'");
    const auto lower = add(", telegram_username", ", 'johndoe'");
    // A Telegram user id alone is no way to reach someone, whereas the email alone of the next
    // contact is enough.
    const auto id_only = add(", telegram_user_id", ", '12345'");
    const auto email_only = add(", email", ", 'a@b.co'");
    const auto twin_a = add(", phone_number", ", '+60111111111'");
    const auto twin_b = add(", phone_number", ", '+60111111111'");

    const auto report = validate_contacts(db());
    ASSERT_TRUE(report) << report.error();
    EXPECT_THAT(codes_of(*report, mismatch), ElementsAre("country_prefix_mismatch"));
    EXPECT_THAT(codes_of(*report, matching), IsEmpty());
    EXPECT_THAT(codes_of(*report, short_phone), ElementsAre("invalid_phone", "invalid_username"));
    EXPECT_THAT(codes_of(*report, upper), ElementsAre("duplicate_username"));
    EXPECT_THAT(codes_of(*report, lower), ElementsAre("duplicate_username"));
    EXPECT_THAT(codes_of(*report, id_only), ElementsAre("missing_contact_method"));
    EXPECT_THAT(codes_of(*report, email_only), IsEmpty());
    EXPECT_THAT(codes_of(*report, twin_a), ElementsAre("duplicate_phone"));
    EXPECT_THAT(codes_of(*report, twin_b), ElementsAre("duplicate_phone"));
    EXPECT_EQ(report->checked, 9u);
    // Of the nine contacts only the matching phone and the lone email pass, which leaves seven
    // invalid. Each twin counts for itself, so a shared value adds two.
    EXPECT_EQ(report->invalid, 7u);
    EXPECT_EQ(report->valid, 2u);
    EXPECT_FALSE(report->truncated);
    // Newest first.
    EXPECT_EQ(report->items.front().contact_id, twin_b);
    EXPECT_EQ(to_json(*report).begin().key(), "checked");
}

TEST_F(Validation, items_stop_at_a_thousand_newest) {
    const auto empty = validate_contacts(db());
    ASSERT_TRUE(empty);
    EXPECT_EQ(to_json(*empty).dump(), R"({"checked":0,"valid":0,"invalid":0,"truncated":false,"items":[]})");

    // A thousand contacts with nothing but a user id, each invalid for want of a contact method:
    // exactly as many as the list of items may hold.
    exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1000) "
         "INSERT INTO contacts (display_name, telegram_user_id) SELECT 'c' || i, i FROM n");
    const auto exactly = validate_contacts(db());
    ASSERT_TRUE(exactly);
    EXPECT_EQ(exactly->items.size(), 1000u);
    // Reaching the limit is not truncation; the flag needs an item that was left out.
    EXPECT_FALSE(exactly->truncated);

    const auto newest = add(", telegram_user_id", ", '1001'");
    const auto over = validate_contacts(db());
    ASSERT_TRUE(over);
    // The count goes on past the limit, so invalid says 1001 while the list stops at 1000.
    EXPECT_EQ(over->invalid, 1001u);
    EXPECT_EQ(over->items.size(), 1000u);
    EXPECT_TRUE(over->truncated);
    // The newest contact heads the list, so the one dropped is the oldest.
    EXPECT_EQ(over->items.front().contact_id, newest);
}

TEST_F(Validation, leaves_no_page_cache_of_its_own_behind) {
    // Every contact passes through the validation's connection; kept open for the next operation, it
    // would hold megabytes of their pages for the rest of the run.
    exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 20000) "
         "INSERT INTO contacts (display_name, phone_number, email) "
         "SELECT 'Contact number ' || i, '+60123' || printf('%05d', i), 'contact' || i || '@example.com' FROM n");
    // Closes the connections the gate has kept, so that their page caches do not swell the figure
    // taken before the validation and hide what it leaves behind.
    db::ConnectionGate::for_path(db().path())->close_kept();
    // Runs before the measurement, so any memory this query leaves in use is already in the first
    // figure.
    EXPECT_EQ(query_int("SELECT COUNT(*) FROM contacts"), 20000);
    // SQLite counts the bytes it has outstanding for the whole process, whichever connection holds
    // them.
    const auto before = sqlite3_memory_used();
    const auto report = validate_contacts(db());
    ASSERT_TRUE(report) << report.error();
    EXPECT_EQ(report->checked, 20000u);
    // A few leftovers are allowed, but not the pages of 20,000 contacts. The difference may also
    // be negative, which passes.
    EXPECT_LT(sqlite3_memory_used() - before, 1'000'000) << "bytes SQLite still holds after the validation";
}

TEST_F(Validation, values_shared_far_apart_or_in_other_letter_cases_are_found) {
    // The first and the last contact share a phone, with a few hundred contacts between them that are
    // read in other batches; two usernames differ only in the case of a non-ASCII letter.
    const auto first = add(", phone_number", ", '+60199999999'");
    // Phones run from +60121000001 to +60121000450 and usernames from user_1 to user_450, so none
    // of these rows pairs with another or adds an issue.
    exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 450) "
         "INSERT INTO contacts (display_name, phone_number, telegram_username) "
         "SELECT 'c' || i, '+6012' || (1000000 + i), 'user_' || i FROM n");
    const auto upper = add(", telegram_username", ", '\u00c9mile_x'");
    const auto lower = add(", telegram_username", ", '\u00e9mile_x'");
    // Case is folded but accents are not dropped: a plain e is a different letter, so this
    // username is unique, and valid as well.
    const auto unrelated = add(", telegram_username", ", 'emile_x'");
    const auto last = add(", phone_number", ", '+60199999999'");

    const auto report = validate_contacts(db());
    ASSERT_TRUE(report) << report.error();
    EXPECT_EQ(report->checked, 455u);
    EXPECT_THAT(codes_of(*report, first), ElementsAre("duplicate_phone"));
    EXPECT_THAT(codes_of(*report, last), ElementsAre("duplicate_phone"));
    // The accented letter makes the username invalid, yet it is still compared with the others,
    // and the duplicate code follows the invalid one.
    EXPECT_THAT(codes_of(*report, upper), ElementsAre("invalid_username", "duplicate_username"));
    EXPECT_THAT(codes_of(*report, lower), ElementsAre("invalid_username", "duplicate_username"));
    EXPECT_THAT(codes_of(*report, unrelated), IsEmpty());
    // Only the two phones and the two accented usernames; the 450 between them add nothing.
    EXPECT_EQ(report->invalid, 4u);
}

}  // namespace
}  // namespace qp::contacts
