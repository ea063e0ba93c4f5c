// The Telegram contact sync: the merge rules on a plain store, and the whole sync against the TDLib
// double with one signed-in account.
#include "contacts/sync_telegram.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "contacts/contact_store.hpp"
#include "support/store_fixture.hpp"
#include "telegram/account_store.hpp"
#include "telegram/contact_list.hpp"
#include "unit/groups/sync_fixture.hpp"

namespace qp::contacts {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Fixture for calling apply_telegram_contacts directly on a store, with no account or TDLib
// runtime behind it. The contacts to merge are written out in each test, so the counts in the
// summaries can be checked by hand.
class ContactMerge : public test::StoreTest {
protected:
    // Stores a contact through create_contact, as a user would enter it, and gives its id. On
    // failure the expectation is recorded and 0 comes back, so the test goes on instead of reading
    // an empty result.
    std::int64_t add_manual(const std::string& phone, const std::string& last_name) {
        ContactInput input;
        input.first_name = "Stored";
        input.last_name = last_name;
        input.phone_number = phone;
        input.email = "keep@x.com";
        auto created = create_contact(db(), input);
        EXPECT_TRUE(created) << created.error();
        return created ? created->id : 0;
    }
};

TEST_F(ContactMerge, switches_decide_between_add_refresh_and_skip) {
    const auto manual = add_manual("+60123456789", "Kept");
    // The list covers three outcomes of matching: by phone to a stored contact, no match at all,
    // and a match to a row that this same run has just added.
    const std::vector<TelegramContact> contacts = {
        {"501", "Ann", "", std::string("+60123456789"), std::nullopt},     // matches the manual contact by phone
        {"502", " New ", " Person ", std::nullopt, std::nullopt},           // matches nothing
        {"502", "Again", "", std::nullopt, std::string("again_user")},      // the same user listed twice
    };
    // With both switches off each of the three contacts is counted as skipped, and the store keeps
    // its single manual row.
    const auto off = apply_telegram_contacts(db(), contacts, false, false);
    ASSERT_TRUE(off) << off.error();
    EXPECT_EQ(to_json(*off).dump(), R"({"found":3,"added":0,"updated":0,"skipped":3})");
    EXPECT_EQ(query_int("SELECT COUNT(*) FROM contacts"), 1);

    // With both on, 501 refreshes the manual contact, the first 502 is added, and the second 502
    // finds that new row and refreshes it: 1 added and 2 updated make up the 3 found.
    const auto on = apply_telegram_contacts(db(), contacts, true, true);
    ASSERT_TRUE(on) << on.error();
    EXPECT_EQ(to_json(*on).dump(), R"({"found":3,"added":1,"updated":2,"skipped":0})");
    const auto refreshed = get_contact(db(), manual).value();
    EXPECT_EQ(refreshed.first_name, "Ann");
    EXPECT_EQ(refreshed.last_name, "Kept");  // an empty incoming name never erases
    EXPECT_EQ(refreshed.telegram_user_id, "501");
    // Being matched by a sync links the contact to its Telegram user but does not change where it
    // came from; the email, which Telegram did not supply, stays too.
    EXPECT_EQ(refreshed.source, "manual");
    EXPECT_EQ(refreshed.email, "keep@x.com");
    // The second listing of 502 wins: its name replaces "New Person" and its username fills the
    // gap left by the first.
    EXPECT_EQ(query_text("SELECT display_name || '|' || source || '|' || telegram_username FROM contacts "
                         "WHERE telegram_user_id = '502'"),
              "Again|telegram_sync|again_user");
    // Two runs, two events: the run that skipped everything is audited as well.
    EXPECT_EQ(query_int("SELECT COUNT(*) FROM audit_log WHERE event_type = 'telegram_contacts_synced'"), 2);
}

TEST_F(ContactMerge, a_failure_rolls_back_every_contact_of_the_run) {
    // The trigger refuses only user 2, who comes second in the list, so user 1 is accepted before
    // the failure strikes.
    exec("CREATE TRIGGER refuse BEFORE INSERT ON contacts WHEN NEW.telegram_user_id = '2' "
         "BEGIN SELECT RAISE(ABORT, 'refused'); END");
    const auto result = apply_telegram_contacts(db(), {{"1", "A", "", std::nullopt, std::nullopt},
                                                        {"2", "B", "", std::nullopt, std::nullopt}},
                                                true, true);
    ASSERT_FALSE(result);
    EXPECT_THAT(result.error(), HasSubstr("refused"));
    // Zero rows rather than one shows that user 1's insert was undone together with the refused
    // one.
    EXPECT_EQ(query_int("SELECT COUNT(*) FROM contacts"), 0);
}

TEST(ContactUser, phone_gets_its_plus_and_username_its_fallback) {
    // The editable username is present but empty, so the first active one is taken. The phone
    // comes without a plus and must gain one, because stored numbers are matched with it.
    const auto user = telegram::contact_user(nlohmann::json::parse(R"({"id": 7, "first_name": "A",
        "phone_number": "60123456789",
        "usernames": {"active_usernames": ["first_active"], "editable_username": ""}})"));
    EXPECT_EQ(user.id, "7");
    EXPECT_EQ(user.phone, "+60123456789");
    EXPECT_EQ(user.username, "first_active");
    // A phone that already has its plus must not get a second one, null usernames are tolerated,
    // and a missing id reads as "0".
    const auto plain = telegram::contact_user(nlohmann::json::parse(R"({"phone_number": "+601", "usernames": null})"));
    EXPECT_EQ(plain.id, "0");
    EXPECT_EQ(plain.phone, "+601");
    EXPECT_FALSE(plain.username.has_value());
    // An empty phone becomes no phone at all, not a lone "+".
    EXPECT_FALSE(telegram::contact_user(nlohmann::json::parse(R"({"phone_number": ""})")).phone.has_value());
}

// The group syncs' fixture: a runtime over the TDLib double with one signed-in account.
class ContactSync : public groups::test::SyncTest {
protected:
    // Adds users with ids from 1001 and phones from 60123456101, both rising with i; user 60 is
    // 1060 with 60123456160. Tests rely on these values to predict matches.
    void add_contacts(int count) {
        for (int i = 1; i <= count; ++i) {
            nlohmann::json user = {{"id", 1000 + i}, {"first_name", "User"}, {"last_name", std::to_string(i)},
                                   {"phone_number", "60123456" + std::to_string(100 + i)},
                                   {"status", {{"@type", "userStatusRecently"}}}};
            control({{"op", "add_user"}, {"user", {{"contact", true}, {"user", user}}}});
        }
    }

    // Runs the whole sync for the fixture's account, with progress sent to the recorded events.
    // Both switches default to on.
    Result<ContactSyncSummary> sync(bool add_new = true, bool update_existing = true) {
        return sync_telegram_contacts({*service, *database, *logger, &events}, account.id, add_new, update_existing);
    }

};

TEST_F(ContactSync, sixty_contacts_are_merged_with_progress_every_twenty_five) {
    add_contacts(60);
    // This is user 1's number with the plus that the sync adds, so one of the sixty updates a row
    // and 59 are new.
    sql("INSERT INTO contacts (display_name, phone_number, source) VALUES ('Known', '+60123456101', 'manual')");
    const auto summary = sync();
    ASSERT_TRUE(summary) << summary.error();
    EXPECT_EQ(to_json(*summary).dump(), R"({"found":60,"added":59,"updated":1,"skipped":0})");
    for (const auto& e : events.events("contact-sync-progress")) {
        EXPECT_EQ(e.payload["accountId"], account.id);
        EXPECT_EQ(e.payload["total"], 60);
    }
    // Progress is reported on the first contact, then every 25 (1, 26, 51), and once more on the
    // last, so a listener always sees 60 of 60.
    EXPECT_THAT(progress("contact-sync-progress"), ElementsAre(1, 26, 51, 60));
    EXPECT_EQ(count("SELECT COUNT(*) FROM contacts WHERE phone_number = '+60123456160' AND source = 'telegram_sync'"), 1);
    // The known contact took the Telegram name in place of "Known" and gained the user id, yet
    // remains a manual one.
    EXPECT_EQ(count("SELECT COUNT(*) FROM contacts WHERE display_name = 'User 1' AND source = 'manual' "
                    "AND telegram_user_id = '1001'"),
              1);
    EXPECT_THAT(log_text(), HasSubstr("Telegram account " + std::to_string(account.id) +
                                      ": 60 found, 59 added, 1 updated, 0 skipped"));
}

TEST_F(ContactSync, a_rate_limit_on_the_fortieth_user_leaves_the_store_unchanged) {
    add_contacts(60);
    // The last argument lets 39 getUser requests pass, so the fortieth gets the error. The 7 in
    // its message must come out after the colon of the sync's own error.
    answer_next("getUser", {{"@type", "error"}, {"code", 429}, {"message", "Too Many Requests: retry after 7"}}, 39);
    const auto summary = sync();
    ASSERT_FALSE(summary);
    EXPECT_EQ(summary.error(), "CONTACT_SYNC_RATE_LIMITED:7");
    // Thirty-nine users had been read by then, and none of them may reach the store.
    EXPECT_EQ(count("SELECT COUNT(*) FROM contacts"), 0);
    // Exactly 40 requests: the sync neither retries the refused user nor goes on to the remaining
    // twenty.
    EXPECT_EQ(requests_of("getUser"), 40u);
}

TEST_F(ContactSync, an_account_not_signed_in_is_refused_without_asking_telegram) {
    // Puts the account back to waiting for its login code; the sync must judge by this stored
    // state.
    ASSERT_TRUE(telegram::AccountStore(*database).update_state(account.id, std::string("wait_code"),
                                                               std::string("connected"), std::nullopt, std::nullopt));
    EXPECT_EQ(sync().error(), kContactSyncAccountNotReady);
    // No request at all shows that the state is checked before the contact list is asked for.
    EXPECT_EQ(requests_of("getContacts"), 0u);
}

TEST_F(ContactSync, an_empty_contact_list_still_writes_the_audit_event) {
    const auto summary = sync();
    ASSERT_TRUE(summary) << summary.error();
    EXPECT_EQ(to_json(*summary).dump(), R"({"found":0,"added":0,"updated":0,"skipped":0})");
    EXPECT_EQ(count("SELECT COUNT(*) FROM audit_log WHERE event_type = 'telegram_contacts_synced'"), 1);
}

}  // namespace
}  // namespace qp::contacts
