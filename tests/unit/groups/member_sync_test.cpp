// The member sync of one group against the TDLib double.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "groups/member_store.hpp"
#include "unit/groups/sync_fixture.hpp"

namespace qp::groups::test {
namespace {

using ::testing::ElementsAre;

// Drives sync_group_members against the TDLib double and checks the returned summary or error
// code, the member rows left in the database and the requests the double recorded. A test first
// stores a group row, then puts a chat with the same Telegram id into the double's world, and
// hands the sync the row id rather than the chat id. That chat id, text in the table and a number
// in the world, is what joins the two sides, so both must be given the same one. The refusal tests
// leave the world without a chat, because the sync has to stop before it asks for one.
class MemberSync : public SyncTest {
protected:
    // A stored group row, as the group sync leaves it.
    std::int64_t store_group(const std::string& chat_id, bool can_get_members = true) {
        // The count 1234 and the fixed time differ from what the worlds here report, so a sync
        // that overwrote either would be noticed by the last test.
        sql("INSERT INTO telegram_groups (account_id, telegram_chat_id, name, group_type, user_role, member_count, "
            "can_get_members, last_synced_at) VALUES (" + std::to_string(account.id) + ", '" + chat_id +
            "', 'Traders', 'supergroup', 'member', 1234, " + (can_get_members ? "1" : "0") + ", '2026-01-01 00:00:00')");
        // Takes the highest id as the row just inserted, so no other insert into this table may
        // come between the two statements.
        return count("SELECT MAX(id) FROM telegram_groups");
    }

    // A supergroup whose member list names these users, each added to the world.
    void add_members_of(std::int64_t chat_id, std::int64_t supergroup_id, const std::vector<std::int64_t>& user_ids) {
        nlohmann::json members = nlohmann::json::array();
        // A repeated id gives several member entries but one user in the world, while member_count
        // below still counts each repeat.
        std::set<std::int64_t> known;
        for (const auto id : user_ids) {
            members.push_back(member_entry(id));
            if (known.insert(id).second) add_user(id, "User " + std::to_string(id));
        }
        add_supergroup(chat_id, supergroup_id, "Traders", {{"member_count", user_ids.size()}}, {{"can_get_members", true}},
                       members);
    }

    static std::vector<std::int64_t> range(std::int64_t first, std::int64_t count) {
        std::vector<std::int64_t> ids;
        for (std::int64_t i = 0; i < count; ++i) ids.push_back(first + i);
        return ids;
    }

    // Each recorded page request is also checked for its limit and its null filter, so a test that
    // reads the offsets checks the page size too.
    std::vector<std::int64_t> offsets() {
        std::vector<std::int64_t> values;
        for (const auto& entry : world.control().requests("getSupergroupMembers")) {
            values.push_back(entry["request"]["offset"].get<std::int64_t>());
            EXPECT_EQ(entry["request"]["limit"], 200);
            EXPECT_EQ(entry["request"]["filter"], nullptr);
        }
        return values;
    }
};

TEST_F(MemberSync, exactly_two_hundred_members_cost_two_pages) {
    const auto group = store_group("-1001");
    add_members_of(-1001, 21, range(100, 200));
    auto summary = sync_group_members(services(), group);
    ASSERT_TRUE(summary) << summary.error();
    EXPECT_EQ(write_record(*summary), (Json{{"visible", 200}}));
    // The first page comes back full with 200 entries, which does not show whether more follow.
    // The sync asks again at offset 200 and stops there because nothing new arrives.
    EXPECT_THAT(offsets(), ElementsAre(0, 200));
    EXPECT_EQ(count("SELECT COUNT(*) FROM telegram_group_members"), 200);
}

TEST_F(MemberSync, at_most_ten_thousand_members_are_fetched) {
    const auto group = store_group("-1001");
    nlohmann::json members = nlohmann::json::array();
    for (std::int64_t i = 0; i < 25'000; ++i) members.push_back(member_entry(100'000 + i));
    // Only the first 10,000 are ever asked for, so only they need to exist.
    for (std::int64_t i = 0; i < 10'000; ++i) {
        control({{"op", "add_user"}, {"user", {{"user", {{"id", 100'000 + i}, {"first_name", "U"}}}}}});
    }
    // The world lists 25,000 members, well past the cap, so the end of the list cannot be what
    // stops the paging.
    add_supergroup(-1001, 21, "Big", {{"member_count", 25'000}}, {{"can_get_members", true}}, members);
    auto summary = sync_group_members(services(), group);
    ASSERT_TRUE(summary) << summary.error();
    EXPECT_EQ(summary->visible, 10'000u);
    // 10,000 members at 200 a page make 50 requests, and the last one starts at 49 * 200 = 9,800.
    EXPECT_EQ(offsets().size(), 50u);
    EXPECT_EQ(offsets().back(), 9'800);
    EXPECT_EQ(requests_of("getUser"), 10'000u);
}

TEST_F(MemberSync, thirty_entries_report_progress_at_1_26_and_30) {
    const auto group = store_group("-1001");
    add_members_of(-1001, 21, range(100, 30));
    ASSERT_TRUE(sync_group_members(services(), group));
    // Progress is due at the first entry and then 25 further on: 1, 26, and next 51, which is past
    // the end. The 30 is there because it is the last entry.
    EXPECT_THAT(progress("telegram-group-member-sync-progress"), ElementsAre(1, 26, 30));
    for (const auto& e : events.events("telegram-group-member-sync-progress")) {
        EXPECT_EQ(e.payload["groupId"], group);
        EXPECT_EQ(e.payload["total"], 30);
    }
}

TEST_F(MemberSync, chat_senders_are_skipped_and_a_repeated_user_is_stored_once) {
    const auto group = store_group("-1001");
    add_user(7, "Ann", "ann_t");
    add_user(8, "Ben");
    // Offset paging over a live group: Ann appears on both sides of a membership change.
    add_supergroup(-1001, 21, "Traders", {{"member_count", 4}}, {{"can_get_members", true}},
                   {member_entry(7, "chatMemberStatusAdministrator"), chat_entry(-5), member_entry(8),
                    member_entry(7), chat_entry(-6)});
    auto summary = sync_group_members(services(), group);
    ASSERT_TRUE(summary) << summary.error();
    EXPECT_EQ(summary->visible, 2u);
    // Three entries name a user, but Ann's second one costs no further getUser request.
    EXPECT_EQ(requests_of("getUser"), 2u);
    // The last entry is a chat: no final event.
    EXPECT_THAT(progress("telegram-group-member-sync-progress"), ElementsAre(1));

    auto page = list_group_members(*database, group, GroupMemberQuery{});
    ASSERT_TRUE(page) << page.error();
    ASSERT_EQ(page->items.size(), 2u);
    const auto& ann = page->items[0];
    EXPECT_EQ(ann.telegram_user_id, "7");
    EXPECT_EQ(ann.display_name, "Ann");
    EXPECT_EQ(ann.username, "ann_t");
    // Ann's later entry says plain member, so this role shows that the first entry of a repeated
    // user wins.
    EXPECT_EQ(ann.role, "administrator");
    EXPECT_EQ(ann.status, "recently");
    // Ben was added without a username, which must be stored as absent and not as empty text.
    EXPECT_EQ(page->items[1].username, std::nullopt);
}

TEST_F(MemberSync, a_failed_user_on_the_five_hundredth_member_keeps_the_old_list) {
    const auto group = store_group("-1001");
    ASSERT_TRUE(replace_group_members(*database, group, {{"1", "Old", std::nullopt, "member", "unknown"}}));
    add_members_of(-1001, 21, range(100, 600));
    // The skip of 499 lets that many getUser requests through to the world, so the error meets the
    // 500th of 600 members.
    answer_next("getUser", {{"@type", "error"}, {"code", 400}, {"message", "USER_ID_INVALID"}}, 499);
    EXPECT_EQ(sync_group_members(services(), group).error(), "CONTACT_SYNC_FAILED:USER_ID_INVALID");
    EXPECT_EQ(requests_of("getUser"), 500u);
    EXPECT_EQ(count("SELECT COUNT(*) FROM telegram_group_members WHERE display_name = 'Old'"), 1);
    // With the check above, this shows that the one row left is the old one. None of the 499 users
    // already read was written, so the old list may only be replaced once every user is known.
    EXPECT_EQ(count("SELECT COUNT(*) FROM telegram_group_members"), 1);
}

TEST_F(MemberSync, refusals_before_any_request) {
    const auto closed = store_group("-1001", false);
    EXPECT_EQ(sync_group_members(services(), closed).error(), "GROUP_MEMBERS_NOT_AVAILABLE");
    EXPECT_EQ(sync_group_members(services(), 999).error(), "GROUP_NOT_FOUND");
    // The text starts with digits but is not a number as a whole, so it must be refused rather
    // than read as 12.
    const auto bad_id = store_group("12a");
    EXPECT_EQ(sync_group_members(services(), bad_id).error(), "GROUP_SYNC_RESPONSE_INVALID");
    EXPECT_EQ(requests_of("getChat"), 0u);

    // This row allows its members to be listed, so the refusal below has to come from the
    // account's state.
    const auto open = store_group("+1002");
    ASSERT_TRUE(replace_group_members(*database, open, {{"1", "Kept", std::nullopt, "member", "unknown"}}));
    // Changes only the stored state; the double's client stays signed in as SetUp left it. The
    // sync must therefore go by the stored row.
    ASSERT_TRUE(telegram::AccountStore(*database).update_state(account.id, std::string("closed"), std::nullopt,
                                                               std::nullopt, std::nullopt));
    EXPECT_EQ(sync_group_members(services(), open).error(), "GROUP_SYNC_ACCOUNT_NOT_READY");
    EXPECT_EQ(count("SELECT COUNT(*) FROM telegram_group_members WHERE display_name = 'Kept'"), 1);
    EXPECT_EQ(requests_of("getChat"), 0u);
}

TEST_F(MemberSync, a_private_chat_is_not_a_group_whose_members_can_be_listed) {
    // The row itself says that members can be listed, so the refusal must come from the chat type
    // that the world answers with.
    const auto group = store_group("4242");
    add_private_chat(4242);
    EXPECT_EQ(sync_group_members(services(), group).error(), "GROUP_MEMBERS_NOT_AVAILABLE");
}

TEST_F(MemberSync, a_basic_group_reads_its_full_info_and_without_members_empties_the_list) {
    const auto group = store_group("-11");
    add_user(7, "Ann");
    add_basic_group(-11, 1, "Club", {{"members", {member_entry(7, "chatMemberStatusCreator")}}});
    auto summary = sync_group_members(services(), group);
    ASSERT_TRUE(summary) << summary.error();
    EXPECT_EQ(summary->visible, 1u);
    EXPECT_EQ(count("SELECT COUNT(*) FROM telegram_group_members WHERE role = 'owner'"), 1);

    const auto closed_list = store_group("-12");
    // This full info exists but has no "members" key. That counts as an empty list and not as a
    // failure, so the old row is removed, unlike after a failed user.
    add_basic_group(-12, 2, "Quiet club", {{"description", "no member list"}});
    ASSERT_TRUE(replace_group_members(*database, closed_list, {{"1", "Old", std::nullopt, "member", "unknown"}}));
    summary = sync_group_members(services(), closed_list);
    ASSERT_TRUE(summary) << summary.error();
    EXPECT_EQ(summary->visible, 0u);
    // Limited to this group, because Ann's row from the first group is still in the table.
    EXPECT_EQ(count("SELECT COUNT(*) FROM telegram_group_members WHERE group_id = " + std::to_string(closed_list)), 0);
    // The group row keeps Telegram's count and the time of the last group sync.
    EXPECT_EQ(count("SELECT COUNT(*) FROM telegram_groups WHERE member_count = 1234 AND "
                    "last_synced_at = '2026-01-01 00:00:00'"),
              2);
}

}  // namespace
}  // namespace qp::groups::test
