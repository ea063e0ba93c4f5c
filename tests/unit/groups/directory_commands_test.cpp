// The group list, one group, the statistics and the two local edits, through the dispatcher.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "groups/member_store.hpp"
#include "unit/groups/command_fixture.hpp"

namespace qp::groups::test {
namespace {

using ::testing::ElementsAre;
using ::testing::StartsWith;

// Adds nothing to the fixture; it gives these tests their own suite name and list a type to take.
class DirectoryCommands : public GroupCommands {};

Json list(DirectoryCommands& test, const Json& query) {
    auto page = test.call("list_telegram_groups", Json{{"query", query}});
    // An ASSERT returns without a value and cannot be used in a function that returns one, so a
    // failed call is recorded here and an empty object returned.
    EXPECT_TRUE(page) << page.error();
    return page.value_or(Json::object());
}

TEST_F(DirectoryCommands, page_size_and_page_are_clamped) {
    const auto account = add_account("Desk");
    // 120 rows are more than the largest page of 100, so the upper limit shows in the number of
    // items and not just in the echoed size.
    for (int i = 0; i < 120; ++i) add_group(account, "Group " + std::to_string(1000 + i));
    struct Case {
        Json query;
        std::uint32_t page;
        std::uint32_t page_size;
        std::size_t items;
    };
    // The size is held between 10 and 100 and is 25 when not given, and page 0 becomes 1. A page
    // past the end is not pulled back: page 9 of 50 would start after row 400, so it is echoed as
    // 9 with no items.
    const Case cases[] = {
        {Json{{"pageSize", 0}}, 1, 10, 10},
        {Json{{"pageSize", 5}}, 1, 10, 10},
        {Json{{"pageSize", 10}}, 1, 10, 10},
        {Json{{"pageSize", 101}}, 1, 100, 100},
        // A caller that asks for 200 (the automatic-reply editor) gets the first 100.
        {Json{{"pageSize", 200}}, 1, 100, 100},
        {Json{{"page", 0}, {"pageSize", 50}}, 1, 50, 50},
        {Json::object(), 1, 25, 25},
        {Json{{"page", 9}, {"pageSize", 50}}, 9, 50, 0},
    };
    for (const auto& c : cases) {
        const auto page = list(*this, c.query);
        EXPECT_EQ(page["page"], c.page) << c.query;
        EXPECT_EQ(page["pageSize"], c.page_size) << c.query;
        EXPECT_EQ(page["items"].size(), c.items) << c.query;
        EXPECT_EQ(page["total"], 120) << c.query;
        // Division rounded up: a size of 50 gives (120 + 49) / 50 = 3 pages, 25 gives 144 / 25 =
        // 5, and 100 gives 219 / 100 = 2.
        EXPECT_EQ(page["pageCount"], (120 + c.page_size - 1) / c.page_size) << c.query;
    }
}

TEST_F(DirectoryCommands, search_is_trimmed_lower_cased_and_matches_name_or_username) {
    const auto account = add_account("Desk");
    add_group(account, "xabcx");
    // The extra columns and values start with a comma because add_group appends them directly to
    // its own lists.
    add_group(account, "Other", ", username", ", 'the_ABC_club'");
    add_group(account, "Unrelated", ", description", ", 'abc in the description only'");
    // The search text becomes "abc", which is found in the name xabcx and, regardless of case, in
    // the username the_ABC_club. The description is not searched. Other comes first because the
    // list is sorted by name.
    EXPECT_THAT(names_of(list(*this, Json{{"search", " ABC "}})), ElementsAre("Other", "xabcx"));
}

TEST_F(DirectoryCommands, filters_by_account_type_favourite_and_tag_and_zero_means_no_filter) {
    const auto first = add_account("First");
    const auto second = add_account("Second");
    const auto a = add_group(first, "A");
    // B is the only channel and the only favourite, C the only group of the second account and A
    // the only tagged one, so each filter below has exactly one right answer.
    add_group(first, "B", ", group_type, is_favourite", ", 'channel', 1");
    add_group(second, "C");
    const auto tag = add_tag("vip");
    // The link is written by SQL so that the tag filter is tested without relying on the command
    // that sets tags.
    sql("INSERT INTO telegram_group_tags (group_id, tag_id) VALUES (" + std::to_string(a) + ", " + std::to_string(tag) + ")");

    EXPECT_THAT(names_of(list(*this, Json{{"accountId", second}})), ElementsAre("C"));
    // The type is trimmed before it is compared.
    EXPECT_THAT(names_of(list(*this, Json{{"groupType", " channel "}})), ElementsAre("B"));
    EXPECT_THAT(names_of(list(*this, Json{{"favouriteOnly", true}})), ElementsAre("B"));
    EXPECT_THAT(names_of(list(*this, Json{{"tagId", tag}})), ElementsAre("A"));
    EXPECT_THAT(names_of(list(*this, Json{{"accountId", 0}, {"tagId", 0}})), ElementsAre("A", "B", "C"));
    EXPECT_THAT(names_of(list(*this, Json{{"accountId", nullptr}, {"tagId", nullptr}})), ElementsAre("A", "B", "C"));
}

TEST_F(DirectoryCommands, sorting_follows_the_exact_key_and_a_four_letter_desc) {
    const auto account = add_account("Desk");
    // The values give each sort key its own order: by date Alpha, gamma, beta, alpha, and by
    // member count Alpha (none), alpha (1), gamma (3), beta (5). Alpha is inserted before alpha
    // and so has the lower id, which settles their tie by name.
    add_group(account, "beta", ", member_count, updated_at", ", 5, '2026-01-03 00:00:00'");
    add_group(account, "Alpha", ", member_count, updated_at", ", NULL, '2026-01-01 00:00:00'");
    add_group(account, "gamma", ", member_count, updated_at", ", 3, '2026-01-02 00:00:00'");
    add_group(account, "alpha", ", member_count, updated_at", ", 1, '2026-01-04 00:00:00'");
    struct Case {
        Json query;
        std::vector<std::string> names;
    };
    // The direction ignores case but has to be desc and nothing longer, so "descending" sorts
    // upwards. The sort key is matched with its case, so "Updated_At" is unknown and falls back to
    // the name.
    const Case cases[] = {
        // Equal names without regard to case come in id order, following the direction.
        {Json::object(), {"Alpha", "alpha", "beta", "gamma"}},
        {Json{{"sortDirection", "DESC"}}, {"gamma", "beta", "alpha", "Alpha"}},
        {Json{{"sortDirection", "Desc"}}, {"gamma", "beta", "alpha", "Alpha"}},
        {Json{{"sortDirection", "descending"}}, {"Alpha", "alpha", "beta", "gamma"}},
        {Json{{"sortBy", "updated_at"}}, {"Alpha", "gamma", "beta", "alpha"}},
        {Json{{"sortBy", "Updated_At"}}, {"Alpha", "alpha", "beta", "gamma"}},
        // A missing member count sorts as 0.
        {Json{{"sortBy", "member_count"}}, {"Alpha", "alpha", "gamma", "beta"}},
        {Json{{"sortBy", "member_count"}, {"sortDirection", "desc"}}, {"beta", "gamma", "alpha", "Alpha"}},
    };
    for (const auto& c : cases) EXPECT_EQ(names_of(list(*this, c.query)), c.names) << c.query;
}

TEST_F(DirectoryCommands, a_group_carries_fifteen_keys_in_order_and_tags_by_name) {
    const auto account = add_account("Sales desk");
    const auto id = add_group(account, "Traders", ", username, member_count, is_favourite, description, is_forum, "
                                                  "can_get_members, last_synced_at",
                              ", 'traders', 42, 1, 'Daily calls', 1, 1, '2026-02-01 10:00:00'");
    // The tags are created and passed in an order that is not alphabetical, so a result in id
    // order or request order would fail the name check below.
    const auto zebra = add_tag("zebra");
    const auto apple = add_tag("Apple");
    const auto mango = add_tag("mango");
    ASSERT_TRUE(call("set_telegram_group_tags", Json{{"groupId", id}, {"tagIds", {zebra, apple, mango}}}));

    const auto group = call("get_telegram_group", Json{{"groupId", id}});
    ASSERT_TRUE(group) << group.error();
    std::vector<std::string> keys;
    // Keys are collected in the order the object yields them, so the check covers their order as
    // well as their presence.
    for (const auto& [key, value] : group->items()) keys.push_back(key);
    EXPECT_THAT(keys, ElementsAre("id", "accountId", "accountLabel", "telegramChatId", "name", "groupType", "username",
                                  "memberCount", "userRole", "isFavourite", "description", "isForum", "canGetMembers",
                                  "lastSyncedAt", "tags"));
    EXPECT_EQ((*group)["accountLabel"], "Sales desk");
    EXPECT_EQ((*group)["memberCount"], 42);
    EXPECT_EQ((*group)["isFavourite"], true);
    EXPECT_EQ((*group)["lastSyncedAt"], "2026-02-01 10:00:00");
    // names_of reads an "items" array, so the tags are wrapped to look like a page.
    EXPECT_THAT(names_of(Json{{"items", (*group)["tags"]}}), ElementsAre("Apple", "mango", "zebra"));
    EXPECT_EQ((*group)["tags"][0], (Json{{"id", apple}, {"name", "Apple"}, {"color", "#112233"}}));

    const auto page = list(*this, Json::object());
    // The whole record is compared, so a field added to or changed in only one of the two commands
    // fails here.
    EXPECT_EQ(page["items"][0], *group);
    // Optional columns left unset come out as null, while a group without tags has an empty array
    // that can be looped over as it is.
    const auto plain = add_group(account, "Plain");
    const auto bare = call("get_telegram_group", Json{{"groupId", plain}});
    ASSERT_TRUE(bare) << bare.error();
    EXPECT_EQ((*bare)["username"], nullptr);
    EXPECT_EQ((*bare)["memberCount"], nullptr);
    EXPECT_EQ((*bare)["lastSyncedAt"], nullptr);
    EXPECT_EQ((*bare)["tags"], Json::array());
}

TEST_F(DirectoryCommands, a_missing_group_and_a_row_that_does_not_fit_the_record) {
    const auto account = add_account("Desk");
    EXPECT_EQ(call("get_telegram_group", Json{{"groupId", 999}}).error(), "GROUP_NOT_FOUND");
    const auto id = add_group(account, "Broken");
    // The record needs a role, so a NULL there makes the row unreadable. The single read then adds
    // a colon and detail to its code, unlike the bare code for an absent id, and one such row
    // fails the whole list instead of being left out.
    sql("UPDATE telegram_groups SET user_role = NULL WHERE id = " + std::to_string(id));
    EXPECT_THAT(call("get_telegram_group", Json{{"groupId", id}}).error(), StartsWith("GROUP_NOT_FOUND:"));
    EXPECT_THAT(call("list_telegram_groups", Json{{"query", Json::object()}}).error(), StartsWith("GROUP_LIST_FAILED:"));
}

TEST_F(DirectoryCommands, statistics_count_every_account_and_start_at_zero) {
    const auto zero = call("telegram_group_stats");
    ASSERT_TRUE(zero) << zero.error();
    // With no groups the figures are 0 and not null.
    EXPECT_EQ(*zero, (Json{{"total", 0}, {"basicGroups", 0}, {"supergroups", 0}, {"channels", 0}, {"favourites", 0}}));

    const auto first = add_account("First");
    const auto second = add_account("Second");
    add_group(first, "A", ", group_type", ", 'basic_group'");
    add_group(first, "B", ", is_favourite", ", 1");
    add_group(second, "C", ", group_type, is_favourite", ", 'channel', 1");
    // A is the basic group, B has the default supergroup type and C is a channel under the other
    // account; B and C are the two favourites.
    EXPECT_EQ(*call("telegram_group_stats"),
              (Json{{"total", 3}, {"basicGroups", 1}, {"supergroups", 1}, {"channels", 1}, {"favourites", 2}}));
}

TEST_F(DirectoryCommands, tags_are_replaced_as_a_whole) {
    const auto account = add_account("Desk");
    const auto id = add_group(account, "Traders");
    const auto three = add_tag("three");
    const auto other = add_tag("other");
    // Counts the links of all groups, so a row written for the unknown group 999 would show up
    // too.
    const auto tag_rows = [&] { return count("SELECT COUNT(*) FROM telegram_group_tags"); };

    // The same id twice is accepted and stored as one link.
    auto group = call("set_telegram_group_tags", Json{{"groupId", id}, {"tagIds", {three, three}}});
    ASSERT_TRUE(group) << group.error();
    EXPECT_EQ((*group)["tags"].size(), 1u);
    EXPECT_EQ(tag_rows(), 1);

    EXPECT_EQ(call("set_telegram_group_tags", Json{{"groupId", 999}, {"tagIds", {other}}}).error(), "GROUP_NOT_FOUND");
    EXPECT_EQ(tag_rows(), 1);

    // An unknown tag fails the foreign key; the group keeps the tags it had.
    EXPECT_THAT(call("set_telegram_group_tags", Json{{"groupId", id}, {"tagIds", {other, 4242}}}).error(),
                StartsWith("GROUP_TAGS_FAILED:"));
    // The valid tag stands before the unknown 4242, so it may already have been written when the
    // failure comes. Finding the old tag shows that the removal and the inserts are undone
    // together. count returns the first value of any query, here an id.
    EXPECT_EQ(count("SELECT tag_id FROM telegram_group_tags"), three);

    // An empty list is a valid request that removes every tag.
    group = call("set_telegram_group_tags", Json{{"groupId", id}, {"tagIds", Json::array()}});
    ASSERT_TRUE(group) << group.error();
    EXPECT_EQ((*group)["tags"], Json::array());
    EXPECT_EQ(tag_rows(), 0);
    // Tag changes leave no audit row, whether they succeed or fail; the favourite command does.
    EXPECT_TRUE(audit_types().empty());
}

TEST_F(DirectoryCommands, favourite_writes_an_audit_row_for_every_matched_group_only) {
    const auto account = add_account("Desk");
    const auto id = add_group(account, "Traders");
    EXPECT_EQ(call("set_telegram_group_favourite", Json{{"groupId", 999}, {"favourite", true}}).error(), "GROUP_NOT_FOUND");
    EXPECT_TRUE(audit_types().empty());

    auto group = call("set_telegram_group_favourite", Json{{"groupId", id}, {"favourite", true}});
    ASSERT_TRUE(group) << group.error();
    EXPECT_EQ((*group)["isFavourite"], true);
    // Setting the value it already has still matches the group, so it succeeds again and adds a
    // second audit row.
    group = call("set_telegram_group_favourite", Json{{"groupId", id}, {"favourite", true}});
    ASSERT_TRUE(group) << group.error();
    // The audit detail is compared as text, so the key order here has to be the one the command
    // writes.
    const auto detail = Json{{"groupId", id}, {"favourite", true}}.dump();
    EXPECT_THAT(audit_types(), ElementsAre("telegram_group_favourite_changed " + detail,
                                           "telegram_group_favourite_changed " + detail));
}

TEST_F(DirectoryCommands, a_second_sync_keeps_the_local_edits) {
    // The favourite mark and the tags belong to the operator; a sync refreshes only Telegram's fields.
    const auto account = add_account("Desk");
    // The chat id -1001 stays the same in both syncs; together with the account it decides whether
    // a group is added or updated.
    SyncedGroup found{"-1001", "Old name", "supergroup", std::nullopt, 10, "member", Json{{"supergroupId", 1}}, "", false, true};
    auto first = apply_synced_groups(database(), account, {found});
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(write_record(*first), (Json{{"found", 1}, {"added", 1}, {"updated", 0}}));
    const auto id = count("SELECT id FROM telegram_groups");
    const auto tag = add_tag("kept");
    ASSERT_TRUE(call("set_telegram_group_tags", Json{{"groupId", id}, {"tagIds", {tag}}}));
    ASSERT_TRUE(call("set_telegram_group_favourite", Json{{"groupId", id}, {"favourite", true}}));
    // Both syncs can fall within the same second and would then write equal timestamps. Moving the
    // old ones back to 2000 makes a refresh visible.
    sql("UPDATE telegram_groups SET last_synced_at = '2000-01-01 00:00:00', updated_at = '2000-01-01 00:00:00'");

    found.name = "New name";
    found.group_type = "channel";
    found.username = "news";
    found.member_count = 99;
    found.description = "About";
    auto second = apply_synced_groups(database(), account, {found});
    ASSERT_TRUE(second) << second.error();
    EXPECT_EQ(write_record(*second), (Json{{"found", 1}, {"added", 0}, {"updated", 1}}));
    const auto group = *call("get_telegram_group", Json{{"groupId", id}});
    EXPECT_EQ(group["name"], "New name");
    EXPECT_EQ(group["groupType"], "channel");
    EXPECT_EQ(group["username"], "news");
    EXPECT_EQ(group["memberCount"], 99);
    EXPECT_EQ(group["isFavourite"], true);
    EXPECT_EQ(group["tags"].size(), 1u);
    EXPECT_NE(group["lastSyncedAt"], "2000-01-01 00:00:00");
    EXPECT_EQ(count("SELECT COUNT(*) FROM telegram_groups WHERE updated_at = '2000-01-01 00:00:00'"), 0);

    // The same chat under another account is a group of its own; an empty sync changes nothing.
    const auto other = add_account("Other");
    // The account is part of a group's identity, so the same chat adds a second row here and does
    // not touch the first.
    ASSERT_TRUE(apply_synced_groups(database(), other, {found}));
    EXPECT_EQ(count("SELECT COUNT(*) FROM telegram_groups"), 2);
    // Groups that a sync does not mention are kept: an empty list does not mean that the account
    // has left them, and the total stays at 2.
    auto empty = apply_synced_groups(database(), account, {});
    ASSERT_TRUE(empty) << empty.error();
    EXPECT_EQ(write_record(*empty), (Json{{"found", 0}, {"added", 0}, {"updated", 0}}));
    EXPECT_EQ(count("SELECT COUNT(*) FROM telegram_groups"), 2);
    // Even a sync that finds nothing is audited, with zero counts. audit_types reads in id order,
    // so back() is the newest row.
    EXPECT_EQ(audit_types().back(),
              "telegram_groups_synced " + (Json{{"accountId", account}, {"found", 0}, {"added", 0}, {"updated", 0}}).dump());
}

TEST_F(DirectoryCommands, open_group_checks_the_username_before_building_the_link) {
    // Spaces and any number of leading @ signs are removed, so " @@name_1 " becomes name_1.
    ASSERT_TRUE(call("open_telegram_group", Json{{"username", " @@name_1 "}}));
    EXPECT_THAT(opener_.opened(), ElementsAre("https://t.me/name_1"));
    // A lone @ is empty once stripped, and 33 letters are one over the limit. The others hold
    // characters a username cannot have; "x?y=1" would add a query to the link.
    for (const auto& bad : std::vector<std::string>{"", "@", std::string(33, 'a'), "a-b", "a b", "x?y=1"}) {
        EXPECT_EQ(call("open_telegram_group", Json{{"username", bad}}).error(), "GROUP_PUBLIC_USERNAME_REQUIRED") << bad;
    }
    // Still the one address from the first call, so none of the refused names reached the opener.
    EXPECT_EQ(opener_.opened().size(), 1u);
    opener_.fail_with("no browser");
    // 32 letters are the longest name accepted. The call gets past the check, and the opener's own
    // message follows the code after the colon.
    EXPECT_EQ(call("open_telegram_group", Json{{"username", std::string(32, 'a')}}).error(), "OPEN_GROUP_FAILED:no browser");
}

}  // namespace
}  // namespace qp::groups::test
