// The stored member list: replacing it as the member sync does, and reading it page by page through the
// dispatcher.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "groups/member_store.hpp"
#include "unit/groups/command_fixture.hpp"

namespace qp::groups::test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// The tests fill the table in three ways: through add_members, with plain SQL, or with
// replace_group_members as the member sync does. They then read it back through the list command,
// so the query reader, the paging and the stored order are checked together. Each test starts with
// one account and one empty group.
class MemberList : public GroupCommands {
protected:
    void SetUp() override {
        GroupCommands::SetUp();
        // A fatal failure in the base SetUp does not stop this function by itself, and the calls
        // below need the finished fixture.
        if (HasFatalFailure()) return;
        account = add_account("Desk");
        group = add_group(account, "Traders");
    }

    // An error is recorded without ending the test, and an empty object is returned in place of
    // the page.
    Json members(const Json& query) {
        auto page = call("list_telegram_group_members", Json{{"groupId", group}, {"query", query}});
        EXPECT_TRUE(page) << page.error();
        return page.value_or(Json::object());
    }

    std::int64_t account = 0;
    std::int64_t group = 0;
};

// Only the id and the name vary between the members built here; the username stays unset.
SyncedGroupMember synced(const std::string& user_id, const std::string& name) {
    return {user_id, name, std::nullopt, "member", "recently"};
}

TEST_F(MemberList, page_size_is_clamped_to_ten_to_two_hundred_and_defaults_to_fifty) {
    std::vector<std::string> names;
    // With 250 members the upper limit of 200 shows in the number of items and not just in the
    // reported page size.
    for (int i = 0; i < 250; ++i) names.push_back("Member " + std::to_string(1000 + i));
    add_members(group, names);
    struct Case {
        Json query;
        std::uint32_t page_size;
        std::size_t items;
    };
    // Sizes outside the range are moved to its nearer end: 5 becomes 10 and 500 becomes 200. Page
    // 0 is read as the first page. At 50 a page, 250 members fill five pages, so page 6 is empty
    // but no error.
    const Case cases[] = {
        {Json::object(), 50, 50},
        {Json{{"pageSize", 5}}, 10, 10},
        {Json{{"pageSize", 500}}, 200, 200},
        {Json{{"pageSize", 1000}}, 200, 200},
        {Json{{"page", 0}}, 50, 50},
        {Json{{"page", 6}}, 50, 0},
        // The array form reads the fields in order; the missing ones keep their defaults.
        {Json::array({"", "", 2, 100}), 100, 100},
        {Json::array({"member 1249"}), 50, 1},
    };
    for (const auto& c : cases) {
        const auto page = members(c.query);
        EXPECT_EQ(page["pageSize"], c.page_size) << c.query;
        EXPECT_EQ(page["items"].size(), c.items) << c.query;
        // The division rounds up: 250 members at 200 a page give (250 + 199) / 200 = 2 pages.
        EXPECT_EQ(page["pageCount"], (page["total"].get<std::uint32_t>() + c.page_size - 1) / c.page_size) << c.query;
    }
    EXPECT_EQ(members(Json::object())["total"], 250);
}

TEST_F(MemberList, a_query_of_the_wrong_shape_is_the_readers_error) {
    const auto answer = [&](const Json& query) {
        return call("list_telegram_group_members", Json{{"groupId", group}, {"query", query}});
    };
    // A negative page is refused while 0 is accepted, because the value must first fit an unsigned
    // field.
    EXPECT_THAT(answer(Json{{"page", -1}}).error(),
                StartsWith("invalid args `query` for command `list_telegram_group_members`: invalid value"));
    EXPECT_THAT(answer(Json{{"search", 5}}).error(), HasSubstr("invalid type"));
    // The array form has four fields: search, role, page and pageSize. A fifth is refused, though
    // missing ones are allowed.
    EXPECT_THAT(answer(Json::array({"", "", 1, 50, 9})).error(), HasSubstr("invalid length 5"));
    EXPECT_THAT(answer("text").error(), HasSubstr("invalid type: string"));
    // An empty query is valid but an absent one is not. The helper above always adds the key, so
    // the command is called directly.
    EXPECT_THAT(call("list_telegram_group_members", Json{{"groupId", group}}).error(), HasSubstr("missing required key query"));
}

TEST_F(MemberList, search_role_and_order) {
    // The digits 5550 occur in one user id and in another member's username, so a single search
    // shows that both columns are covered.
    sql("INSERT INTO telegram_group_members (group_id, telegram_user_id, display_name, username, role, status) VALUES "
        "(" + std::to_string(group) + ", '5550123', 'bob', NULL, 'member', 'online'),"
        "(" + std::to_string(group) + ", '42', 'Alice', 'ally', 'administrator', 'offline'),"
        "(" + std::to_string(group) + ", '43', 'alice', NULL, 'member', 'unknown'),"
        "(" + std::to_string(group) + ", '44', 'Carol', 'c_5550', 'owner', 'recently')");
    // Case is ignored in the order: a plain byte order would put Carol before alice and bob.
    EXPECT_THAT(names_of(members(Json::object()), "displayName"), ElementsAre("Alice", "alice", "bob", "Carol"));
    // The spaces around the search text are trimmed before matching.
    EXPECT_THAT(names_of(members(Json{{"search", " 5550 "}}), "displayName"), ElementsAre("bob", "Carol"));
    EXPECT_THAT(names_of(members(Json{{"search", "ALLY"}}), "displayName"), ElementsAre("Alice"));
    EXPECT_THAT(names_of(members(Json{{"role", " administrator "}}), "displayName"), ElementsAre("Alice"));
    // The role is trimmed like the search text, but its case has to match.
    EXPECT_EQ(members(Json{{"role", "Administrator"}})["total"], 0);

    const auto first = members(Json::object())["items"][0];
    std::vector<std::string> keys;
    for (const auto& [key, value] : first.items()) keys.push_back(key);
    // The keys are compared in the order they are written, which is not alphabetical, so a
    // reordered record fails here.
    EXPECT_THAT(keys, ElementsAre("id", "telegramUserId", "displayName", "username", "role", "status", "updatedAt"));
    EXPECT_EQ(first["telegramUserId"], "42");
    EXPECT_EQ(first["username"], "ally");
    EXPECT_EQ(members(Json::object())["items"][1]["username"], nullptr);

    // The listing does not look at the group row: an unknown group is an empty page.
    const auto unknown = call("list_telegram_group_members", Json{{"groupId", 999}, {"query", Json::object()}});
    ASSERT_TRUE(unknown) << unknown.error();
    EXPECT_EQ((*unknown)["total"], 0);
    // With no members the rounded-up division gives 0 pages, not 1.
    EXPECT_EQ((*unknown)["pageCount"], 0);
}

TEST_F(MemberList, a_replacement_is_whole_and_leaves_the_group_row_alone) {
    // These values match neither the lists stored below nor the current time, so any write to the
    // group row would show.
    sql("UPDATE telegram_groups SET member_count = 77, last_synced_at = '2026-01-01 00:00:00'");
    ASSERT_TRUE(replace_group_members(database(), group, {synced("1", "One"), synced("2", "Two")}));
    EXPECT_EQ(count("SELECT COUNT(*) FROM telegram_group_members"), 2);

    // A list naming one user twice breaks the unique pair; the former list stays.
    auto repeated = replace_group_members(database(), group, {synced("3", "Three"), synced("3", "Again")});
    ASSERT_FALSE(repeated);
    EXPECT_THAT(repeated.error(), StartsWith("GROUP_MEMBER_SYNC_FAILED:"));
    // The old rows are removed and the new ones inserted as one unit, so the failed insert brings
    // One and Two back.
    EXPECT_THAT(names_of(members(Json::object()), "displayName"), ElementsAre("One", "Two"));

    // An empty list is a valid replacement and clears the group; it is not taken for a failed
    // sync.
    auto emptied = replace_group_members(database(), group, {});
    ASSERT_TRUE(emptied) << emptied.error();
    EXPECT_EQ(write_record(*emptied), (Json{{"visible", 0}}));
    EXPECT_EQ(count("SELECT COUNT(*) FROM telegram_group_members"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM telegram_groups WHERE member_count = 77 AND "
                    "last_synced_at = '2026-01-01 00:00:00'"),
              1);
    // Two rows for three calls: the refused replacement leaves no audit row.
    EXPECT_THAT(audit_types(), ElementsAre("telegram_group_members_synced " + (Json{{"groupId", group}, {"visible", 2}}).dump(),
                                           "telegram_group_members_synced " + (Json{{"groupId", group}, {"visible", 0}}).dump()));
}

}  // namespace
}  // namespace qp::groups::test
