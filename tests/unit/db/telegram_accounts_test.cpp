/*
 * Exercises the account methods of Database against a real store: creation, listing, choosing the
 * active account, removal, and updates of state, profile and label. The thread running through
 * most tests is the active mark, which the first account receives and which moves on when its
 * holder is removed or another account is chosen. Tests act through the Database methods and use
 * raw SQL where they need a state those methods do not offer, such as an old timestamp, a campaign
 * or a row that cannot be decoded.
 */
#include <gmock/gmock.h>

#include <thread>

#include "store_fixture.hpp"

namespace qp::db::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::StartsWith;

class TelegramAccounts : public StoreTest {
protected:
    // Derives the uuid and the directory from the name. Both are unique in the table, so a name
    // can be used only once among the accounts present. A failure is reported and an empty record
    // returned, so callers can go on reading fields.
    TelegramAccount create(const std::string& name) const {
        auto account = db().create_telegram_account("uuid-" + name, 1000, name, "/sessions/" + name);
        EXPECT_TRUE(account) << account.error();
        return account.value_or(TelegramAccount{});
    }
    // Rows made within one second have no order between them; spread them out for tests of "oldest".
    void age(std::int64_t id, const std::string& created_at) const {
        // The timestamps are fixed-width text from year to second, so comparing them as text also
        // orders them in time.
        exec("UPDATE telegram_accounts SET created_at = '" + created_at + "' WHERE id = " + std::to_string(id));
    }
    // Collects every marked account instead of stopping at the first, so a second mark or a
    // missing one shows up in the comparison.
    std::vector<std::string> active_labels() const {
        std::vector<std::string> labels;
        // The list is held in a named result: a range-for over a temporary's value() would read it after
        // the temporary has gone (g++ 12 does not extend its life).
        const auto accounts = db().telegram_accounts();
        for (const auto& account : accounts.value()) {
            if (account.is_active) labels.push_back(account.local_label);
        }
        return labels;
    }
};

TEST_F(TelegramAccounts, a_new_row_is_stored_with_its_initial_states) {
    auto first = create("Sales");
    EXPECT_EQ(first.account_uuid, "uuid-Sales");
    EXPECT_EQ(first.api_id, 1000);
    EXPECT_EQ(first.session_directory, "/sessions/Sales");
    EXPECT_EQ(first.authorization_state, "initializing");
    EXPECT_EQ(first.connection_state, "connecting");
    EXPECT_TRUE(first.is_active);
    // The mark went to the first account, and creating another does not move it.
    EXPECT_FALSE(create("Support").is_active);

    const Json json = to_json(first);
    std::vector<std::string> keys;
    // ElementsAre compares positions too, so this pins the order of the keys as well as their
    // names.
    for (const auto& [key, value] : json.items()) keys.push_back(key);
    EXPECT_THAT(keys, ElementsAre("id", "accountUuid", "localLabel", "telegramUserId", "displayName", "username",
                                  "maskedPhone", "sessionDirectory", "authorizationState", "authorizationHint",
                                  "connectionState", "isActive", "lastError", "lastConnectedAt", "createdAt"));
    // An absent value is written as null; its key is not left out.
    EXPECT_TRUE(json["telegramUserId"].is_null());
    EXPECT_EQ(json["isActive"], true);
}

// By age the order is B, C, A and by creation A, B, C. With C active, the expected C, B, A matches
// neither, so both halves of the sorting rule have to work.
TEST_F(TelegramAccounts, list_puts_the_active_account_first_then_oldest) {
    auto a = create("A"), b = create("B"), c = create("C");
    age(a.id, "2024-01-01 00:00:03");
    age(b.id, "2024-01-01 00:00:01");
    age(c.id, "2024-01-01 00:00:02");
    ASSERT_TRUE(db().set_active_telegram_account(c.id));
    std::vector<std::string> order;
    const auto accounts = db().telegram_accounts();
    for (const auto& account : accounts.value()) order.push_back(account.local_label);
    EXPECT_THAT(order, ElementsAre("C", "B", "A"));
    EXPECT_EQ(db().telegram_account(b.id)->local_label, "B");
    EXPECT_EQ(db().telegram_account(999).error(), "Telegram account was not found.");
}

// Each attempt repeats just one unique value of A, the directory first and then the uuid, so each
// key is shown to refuse on its own.
TEST_F(TelegramAccounts, duplicates_are_refused_with_the_creation_message) {
    create("A");
    auto same_directory = db().create_telegram_account("uuid-other", 1, "X", "/sessions/A");
    ASSERT_FALSE(same_directory);
    EXPECT_THAT(same_directory.error(), StartsWith("Unable to create the Telegram account: UNIQUE constraint failed"));
    auto same_uuid = db().create_telegram_account("uuid-A", 1, "X", "/sessions/other");
    ASSERT_FALSE(same_uuid);
    EXPECT_THAT(same_uuid.error(), StartsWith("Unable to create the Telegram account: UNIQUE constraint failed"));
}

// A is active and oldest, C is next and B is the newest of the three. D is created later with the
// current time, so when A goes the mark has to pass over D, although it is the newest row, and
// land on C.
TEST_F(TelegramAccounts, removing_hands_the_active_mark_to_the_oldest_remaining) {
    auto a = create("A"), b = create("B"), c = create("C");
    age(a.id, "2024-01-01 00:00:01");
    age(b.id, "2024-01-01 00:00:03");
    age(c.id, "2024-01-01 00:00:02");
    // Removing an inactive account moves no mark.
    ASSERT_TRUE(db().delete_telegram_account(b.id));
    EXPECT_THAT(active_labels(), ElementsAre("A"));
    create("D");
    auto removed = db().delete_telegram_account(a.id);
    ASSERT_TRUE(removed) << removed.error();
    EXPECT_EQ(removed->local_label, "A");
    // The returned record describes the account as it was before removal, mark included.
    EXPECT_TRUE(removed->is_active);
    EXPECT_THAT(active_labels(), ElementsAre("C"));
    ASSERT_TRUE(db().delete_telegram_account(c.id));
    // B, A and C are gone, so the front of the list is D. Removing the last account has no
    // successor to mark and must still succeed.
    ASSERT_TRUE(db().delete_telegram_account(db().telegram_accounts()->front().id));
    EXPECT_TRUE(db().telegram_accounts()->empty());
    EXPECT_EQ(db().delete_telegram_account(a.id).error(), "Telegram account was not found.");
}

TEST_F(TelegramAccounts, an_account_a_campaign_names_cannot_be_removed) {
    auto a = create("A");
    exec("INSERT INTO campaigns (name, account_id) VALUES ('C', " + std::to_string(a.id) + ")");
    auto removed = db().delete_telegram_account(a.id);
    ASSERT_FALSE(removed);
    EXPECT_EQ(removed.error(), "Unable to remove the Telegram account: FOREIGN KEY constraint failed");
    // The refused removal must leave the account and its mark as they were.
    EXPECT_THAT(active_labels(), ElementsAre("A"));
}

TEST_F(TelegramAccounts, choosing_a_missing_account_keeps_the_mark) {
    create("A");
    auto b = create("B");
    // Choosing an account takes the mark from the previous holder, so an unknown id must not get
    // as far as clearing it; otherwise no account would be active.
    EXPECT_EQ(db().set_active_telegram_account(4242).error(), "Telegram account was not found.");
    EXPECT_THAT(active_labels(), ElementsAre("A"));
    ASSERT_TRUE(db().set_active_telegram_account(b.id));
    EXPECT_THAT(active_labels(), ElementsAre("B"));
}

// Creations and removals from many threads at once still leave exactly one active account.
TEST_F(TelegramAccounts, concurrent_creation_and_removal_keep_one_active_account) {
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        // The thread number is captured by value because the loop goes on changing it. Names such
        // as 3-4 are distinct across threads, so no creation can fail on a unique key. A failed
        // ASSERT in here ends only its own thread's work.
        threads.emplace_back([this, t] {
            for (int i = 0; i < 6; ++i) {
                const std::string name = std::to_string(t) + "-" + std::to_string(i);
                auto account = db().create_telegram_account("uuid-" + name, 1, name, "/s/" + name);
                ASSERT_TRUE(account) << account.error();
                if (i % 2 == 0) {
                    ASSERT_TRUE(db().delete_telegram_account(account->id));
                }
            }
        });
    }
    for (auto& thread : threads) thread.join();
    // Eight threads create six accounts each, 48 in all, and remove those with i of 0, 2 and 4,
    // which is 24. The other 24 remain.
    EXPECT_EQ(query_int("SELECT COUNT(*) FROM telegram_accounts"), 24);
    EXPECT_EQ(query_int("SELECT COUNT(*) FROM telegram_accounts WHERE is_active = 1"), 1);
}

// For the hint and the error an empty outer optional means leave the column alone, while a present
// one is written, even when it holds no value.
TEST_F(TelegramAccounts, state_updates_touch_only_the_parts_given) {
    auto a = create("A");
    ASSERT_TRUE(db().update_telegram_state(a.id, "wait_password", "connected", std::optional<std::string>("hint"),
                                           std::optional<std::string>("PASSWORD_HASH_INVALID")));
    auto stored = db().telegram_account(a.id).value();
    EXPECT_EQ(stored.authorization_state, "wait_password");
    EXPECT_EQ(stored.connection_state, "connected");
    EXPECT_EQ(stored.authorization_hint, "hint");
    EXPECT_EQ(stored.last_error, "PASSWORD_HASH_INVALID");
    ASSERT_TRUE(stored.last_connected_at.has_value());

    // Known old values make any later write visible, without waiting for the clock to move on by a
    // second.
    exec("UPDATE telegram_accounts SET last_connected_at = '2024-05-05 05:05:05', updated_at = 'old'");
    // Only a change to connected stamps last_connected_at, so going to disconnected must keep the
    // planted time.
    ASSERT_TRUE(db().update_telegram_state(a.id, std::nullopt, "disconnected", std::nullopt, std::nullopt));
    EXPECT_EQ(db().telegram_account(a.id)->last_connected_at, "2024-05-05 05:05:05");

    // Only the error, present without a value: cleared, nothing else but updated_at changes.
    exec("UPDATE telegram_accounts SET updated_at = 'old'");
    // The in_place form builds a present outer optional around an empty inner one. A plain nullopt
    // would give an empty outer one, which leaves the error untouched.
    ASSERT_TRUE(db().update_telegram_state(a.id, std::nullopt, std::nullopt, std::nullopt,
                                           std::optional<std::optional<std::string>>(std::in_place, std::nullopt)));
    stored = db().telegram_account(a.id).value();
    EXPECT_EQ(stored.last_error, std::nullopt);
    EXPECT_EQ(stored.authorization_hint, "hint");
    EXPECT_EQ(stored.authorization_state, "wait_password");
    EXPECT_EQ(stored.connection_state, "disconnected");
    EXPECT_NE(query_text("SELECT updated_at FROM telegram_accounts"), "old");

    ASSERT_TRUE(db().update_telegram_state(a.id, std::nullopt, "connected", std::nullopt, std::nullopt));
    EXPECT_NE(db().telegram_account(a.id)->last_connected_at, "2024-05-05 05:05:05");
}

TEST_F(TelegramAccounts, profile_and_label_updates) {
    auto a = create("A");
    // Starts from a waiting state with an error, so that the profile update can be seen to set the
    // state to ready and clear the error.
    ASSERT_TRUE(db().update_telegram_state(a.id, "wait_code", std::nullopt, std::nullopt,
                                           std::optional<std::string>("PHONE_CODE_INVALID")));
    ASSERT_TRUE(db().update_telegram_profile(a.id, "777", "Ana Lee", std::nullopt, "+60 *** 123"));
    ASSERT_TRUE(db().rename_telegram_account(a.id, "Front desk"));
    auto stored = db().telegram_account(a.id).value();
    EXPECT_EQ(stored.telegram_user_id, "777");
    EXPECT_EQ(stored.display_name, "Ana Lee");
    EXPECT_EQ(stored.username, std::nullopt);
    EXPECT_EQ(stored.masked_phone, "+60 *** 123");
    EXPECT_EQ(stored.authorization_state, "ready");
    EXPECT_EQ(stored.last_error, std::nullopt);
    EXPECT_EQ(stored.local_label, "Front desk");
    // No row: no error, nothing changes.
    EXPECT_TRUE(db().rename_telegram_account(999, "X"));
    EXPECT_TRUE(db().update_telegram_profile(999, "1", "X", std::nullopt, std::nullopt));
}

TEST_F(TelegramAccounts, a_row_that_does_not_fit_the_record_fails_the_list) {
    auto a = create("A");
    // The first value is one above 2147483647, the largest signed 32-bit integer. SQLite stores it
    // without complaint, so the refusal has to come from decoding the row.
    const std::string cases[] = {
        "UPDATE telegram_accounts SET api_id = 2147483648",
        "UPDATE telegram_accounts SET api_id = NULL",
        "UPDATE telegram_accounts SET account_uuid = NULL",
    };
    for (const auto& corruption : cases) {
        // Repairs what the previous case left behind. One fixed uuid for the whole table is
        // possible only because it holds a single account.
        exec("UPDATE telegram_accounts SET api_id = 1, account_uuid = 'u'");
        // Shows that the repaired row decodes, so the failure that follows is due to this case's
        // change alone.
        ASSERT_TRUE(db().telegram_accounts()) << corruption;
        exec(corruption);
        // An unreadable row fails the whole list instead of being skipped, and looking up that
        // account alone gives the same message prefix.
        auto listed = db().telegram_accounts();
        ASSERT_FALSE(listed) << corruption;
        EXPECT_THAT(listed.error(), StartsWith("Unable to decode Telegram accounts: ")) << corruption;
        EXPECT_THAT(db().telegram_account(a.id).error(), StartsWith("Unable to decode Telegram accounts: "));
    }
}

}  // namespace
}  // namespace qp::db::testing
