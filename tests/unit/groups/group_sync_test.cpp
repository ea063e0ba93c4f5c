// The group sync of one account against the TDLib double.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>

#include "db/sqlite.hpp"
#include "groups/directory.hpp"
#include "unit/groups/sync_fixture.hpp"

namespace qp::groups::test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// A typical test here stages chats in the TDLib double, runs sync_groups for the signed-in
// account, then compares four traces of the run: the returned summary, the stored rows, the
// progress events and the requests the double recorded. Chats have to be added before the sync
// that should find them, and a prepared answer before the request it replaces.
class GroupSync : public SyncTest {
protected:
    // 45 chats: every fifth private, the rest basic groups, supergroups and channels in turn.
    void add_mixed_chats() {
        // The counts follow from the remainders. Nine multiples of 5 are private, which leaves 36
        // groups. Of the 15 multiples of 3, the numbers 15, 30 and 45 are already private, so 12
        // are basic groups; the other two remainders lose three each in the same way and give 12
        // channels and 12 supergroups.
        for (int i = 1; i <= 45; ++i) {
            const std::int64_t chat = 5000 + i;
            // This test has to come first: 15 is a multiple of both 5 and 3 and must count as
            // private.
            if (i % 5 == 0) {
                add_private_chat(chat);
            } else if (i % 3 == 0) {
                add_basic_group(-chat, i, "Basic " + std::to_string(i), {{"description", "basic"}, {"members", nlohmann::json::array()}});
            } else {
                // The chat id and the supergroup id differ on purpose of the lookup: for i = 1 the
                // chat is -1000000005001 while the supergroup is 1.
                add_supergroup(-1000000000000 - chat, i, "Super " + std::to_string(i),
                               {{"is_channel", i % 3 == 2}, {"member_count", 10 * i},
                                {"status", {{"@type", "chatMemberStatusAdministrator"}}}},
                               {{"description", "super"}, {"can_get_members", true}});
            }
        }
    }

    // Reads the rows back through list_groups, so positions in the result depend on its order,
    // which in these tests is by title. A failed listing is recorded without ending the test and
    // yields an empty list, so check the size before indexing.
    std::vector<TelegramGroup> stored_groups(std::int64_t account_id) {
        GroupQuery query;
        query.account_id = account_id;
        query.page_size = 100;
        auto page = list_groups(*database, query);
        EXPECT_TRUE(page) << page.error();
        return page ? page->items : std::vector<TelegramGroup>{};
    }
};

TEST_F(GroupSync, forty_five_chats_report_progress_at_1_21_41_and_45) {
    add_mixed_chats();
    auto summary = sync_groups(services(), account.id);
    ASSERT_TRUE(summary) << summary.error();
    // The nine private chats are left out of found, and on an empty table each group found is also
    // an added one.
    EXPECT_EQ(write_record(*summary), (Json{{"found", 36}, {"added", 36}, {"updated", 0}}));
    // An event goes out for the first chat, then after each further 20, and for the last one: 1,
    // 21, 41, and 45 because it equals the total.
    EXPECT_THAT(progress("telegram-group-sync-progress"), ElementsAre(1, 21, 41, 45));
    for (const auto& e : events.events("telegram-group-sync-progress")) {
        EXPECT_EQ(e.payload["accountId"], account.id);
        // The total is the length of the whole chat list, private chats included, so it is 45 and
        // not 36.
        EXPECT_EQ(e.payload["total"], 45);
    }
    // The list is asked for in TDLib's shapes, the loading first.
    auto load = world.control().requests("loadChats");
    ASSERT_EQ(load.size(), 1u);
    // The @extra field ties an answer to its request and is no part of what is being asked, so it
    // is removed before the whole object is compared.
    load[0]["request"].erase("@extra");
    EXPECT_EQ(load[0]["request"], (nlohmann::json{{"@type", "loadChats"}, {"chat_list", nullptr}, {"limit", 500}}));
    // Private chats are fetched too, because the list holds bare ids and the type is known only
    // from the chat itself.
    EXPECT_EQ(requests_of("getChat"), 45u);
    EXPECT_THAT(log_text(), HasSubstr("[INFO] telegram_groups_synced: Telegram account " + std::to_string(account.id) +
                                      ": 36 groups found\n"));
    // Comparing the last row alone keeps the check independent of audit rows written during
    // set-up.
    EXPECT_EQ(audit_rows().back(), "telegram_groups_synced " + (Json{{"accountId", account.id}, {"found", 36},
                                                                   {"added", 36}, {"updated", 0}}).dump());
    EXPECT_EQ(count("SELECT COUNT(*) FROM telegram_groups WHERE group_type = 'channel'"), 12);
    EXPECT_EQ(count("SELECT COUNT(*) FROM telegram_groups WHERE group_type = 'basic_group'"), 12);
    EXPECT_EQ(count("SELECT COUNT(*) FROM telegram_groups WHERE group_type = 'supergroup'"), 12);
}

TEST_F(GroupSync, records_are_built_from_the_chat_the_group_and_its_full_info) {
    // A member list in the full info is what makes a basic group listable; the next group has none
    // and must come out with can_get_members false. The creator status is stored as the role
    // "owner".
    add_basic_group(-11, 1, "Listable basic", {{"description", "We meet on Mondays"}, {"members", nlohmann::json::array()}}, 7,
                    "chatMemberStatusCreator");
    add_basic_group(-12, 2, "Closed basic", {{"description", ""}});
    add_supergroup(-1001, 21, "Public channel",
                   {{"is_channel", true}, {"member_count", 120}, {"is_forum", true},
                    {"usernames", {{"@type", "usernames"}, {"active_usernames", {"news"}}, {"editable_username", "news"}}},
                    {"status", {{"@type", "chatMemberStatusLeft"}}}},
                   {{"description", "News"}, {"can_get_members", true}});
    // A null full info makes the double refuse that request. The sync must still store the group,
    // with an empty description and no right to list members.
    add_supergroup(-1002, 22, "Refused info", {{"member_count", 5}}, nullptr);
    ASSERT_TRUE(sync_groups(services(), account.id));

    const auto groups = stored_groups(account.id);
    ASSERT_EQ(groups.size(), 4u);
    // Title order puts "Closed basic" ahead of "Listable basic", although it was added second.
    const auto& closed = groups[0];
    const auto& listable = groups[1];
    const auto& channel = groups[2];
    const auto& refused = groups[3];
    EXPECT_EQ(listable.telegram_chat_id, "-11");
    EXPECT_EQ(listable.group_type, "basic_group");
    EXPECT_EQ(listable.username, std::nullopt);
    EXPECT_FALSE(listable.is_forum);
    EXPECT_TRUE(listable.can_get_members);
    EXPECT_FALSE(closed.can_get_members);
    EXPECT_EQ(listable.member_count, 7);
    EXPECT_EQ(listable.user_role, "owner");
    EXPECT_EQ(listable.description, "We meet on Mondays");
    EXPECT_EQ(channel.group_type, "channel");
    EXPECT_EQ(channel.username, "news");
    EXPECT_EQ(channel.member_count, 120);
    EXPECT_EQ(channel.user_role, "left");
    EXPECT_TRUE(channel.is_forum);
    EXPECT_TRUE(channel.can_get_members);
    // Without an is_channel flag the group counts as a supergroup.
    EXPECT_EQ(refused.group_type, "supergroup");
    EXPECT_EQ(refused.description, "");
    EXPECT_FALSE(refused.can_get_members);
    EXPECT_EQ(refused.user_role, "member");
    EXPECT_TRUE(channel.last_synced_at.has_value());
    // The metadata is compared as stored text, so the key name and the compact form without spaces
    // are both fixed by this check.
    EXPECT_EQ(count("SELECT COUNT(*) FROM telegram_groups WHERE metadata = '{\"supergroupId\":21}'"), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM telegram_groups WHERE metadata = '{\"basicGroupId\":1}'"), 1);
}

TEST_F(GroupSync, a_second_sync_updates_and_another_account_gets_rows_of_its_own) {
    add_supergroup(-1001, 21, "Traders", {{"member_count", 5}}, {{"can_get_members", true}});
    add_basic_group(-11, 1, "Club", {{"members", nlohmann::json::array()}});
    ASSERT_TRUE(sync_groups(services(), account.id));
    const auto id = stored_groups(account.id)[1].id;
    // The favourite mark is set outside the sync, so it shows whether an update overwrites columns
    // that do not come from Telegram.
    ASSERT_TRUE(set_group_favourite(*database, id, true));

    auto again = sync_groups(services(), account.id);
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(write_record(*again), (Json{{"found", 2}, {"added", 0}, {"updated", 2}}));
    // Finding the row under its former id also shows that it was updated in place and not deleted
    // and inserted again.
    EXPECT_TRUE(get_group(*database, id)->is_favourite);

    const auto second = add_account("Second desk");
    // The second account needs a client and a completed sign-in before its sync, or the sync would
    // answer GROUP_SYNC_ACCOUNT_NOT_READY.
    ASSERT_TRUE(service->create_client(second.id));
    sign_in(second.id, 2);
    auto other = sync_groups(services(), second.id);
    ASSERT_TRUE(other) << other.error();
    // The same two chats count as added again, since existing rows are matched within one account.
    EXPECT_EQ(write_record(*other), (Json{{"found", 2}, {"added", 2}, {"updated", 0}}));
    EXPECT_EQ(count("SELECT COUNT(*) FROM telegram_groups"), 4);
}

TEST_F(GroupSync, only_private_chats_store_nothing_and_answer_zeros) {
    for (int i = 1; i <= 3; ++i) add_private_chat(700 + i);
    auto summary = sync_groups(services(), account.id);
    ASSERT_TRUE(summary) << summary.error();
    EXPECT_EQ(write_record(*summary), (Json{{"found", 0}, {"added", 0}, {"updated", 0}}));
    // Progress counts chats looked at, not groups stored: the first of three and the last.
    EXPECT_THAT(progress("telegram-group-sync-progress"), ElementsAre(1, 3));
}

TEST_F(GroupSync, entries_that_are_not_integers_are_skipped_but_counted_in_the_total) {
    add_basic_group(-11, 1, "Club", {{"members", nlohmann::json::array()}});
    // One integer, one string holding the same digits and one fraction: the string must not be
    // converted, or the chat would be fetched twice.
    answer_next("getChats", {{"@type", "chats"}, {"total_count", 3}, {"chat_ids", {-11, "-11", 1.5}}});
    auto summary = sync_groups(services(), account.id);
    ASSERT_TRUE(summary) << summary.error();
    EXPECT_EQ((*summary).found, 1u);
    EXPECT_EQ(requests_of("getChat"), 1u);
    // processed stops at 1 of 3: no final event.
    ASSERT_EQ(events.events("telegram-group-sync-progress").size(), 1u);
    EXPECT_EQ(events.events("telegram-group-sync-progress")[0].payload,
              (Json{{"accountId", account.id}, {"processed", 1}, {"total", 3}}));

    // A single bad entry is skipped, but an answer with no chat_ids at all fails the whole sync.
    answer_next("getChats", {{"@type", "chats"}, {"total_count", 0}});
    EXPECT_EQ(sync_groups(services(), account.id).error(), "GROUP_SYNC_RESPONSE_INVALID");
}

TEST_F(GroupSync, an_account_that_is_not_signed_in_sends_nothing) {
    // The state is changed through the account store alone, with no step in the double, so the
    // refusal follows from the stored state.
    ASSERT_TRUE(telegram::AccountStore(*database).update_state(account.id, std::string("wait_code"), std::nullopt,
                                                               std::nullopt, std::nullopt));
    EXPECT_EQ(sync_groups(services(), account.id).error(), "GROUP_SYNC_ACCOUNT_NOT_READY");
    // Both counts are unsigned, so a sum of zero means that neither request was sent.
    EXPECT_EQ(requests_of("loadChats") + requests_of("getChats"), 0u);
    EXPECT_EQ(sync_groups(services(), 999).error(), "Telegram account was not found.");
}

TEST_F(GroupSync, a_flood_wait_on_the_thirtieth_chat_stores_nothing) {
    for (int i = 1; i <= 40; ++i) add_basic_group(-i, i, "Club " + std::to_string(i), {{"members", nlohmann::json::array()}});
    // The last argument lets 29 getChat requests through with their normal answers, so the error
    // meets the thirtieth.
    answer_next("getChat", {{"@type", "error"}, {"code", 429}, {"message", "Too Many Requests: retry after 7"}}, 29);
    // The 7 after the colon is the wait in seconds, taken from the text "retry after 7".
    EXPECT_EQ(sync_groups(services(), account.id).error(), "CONTACT_SYNC_RATE_LIMITED:7");
    EXPECT_EQ(requests_of("getChat"), 30u);
    // Twenty-nine groups had been read by then; none may reach the table when a later chat fails.
    EXPECT_EQ(count("SELECT COUNT(*) FROM telegram_groups"), 0);
    // The events already sent stay sent.
    EXPECT_THAT(progress("telegram-group-sync-progress"), ElementsAre(1, 21));
}

TEST_F(GroupSync, a_refused_group_record_aborts_but_a_refused_full_info_does_not) {
    add_supergroup(-1001, 21, "No full info", {{"member_count", 5}}, nullptr);
    ASSERT_TRUE(sync_groups(services(), account.id));
    // The group record is required, unlike the full info refused above, so its refusal ends the
    // sync and its message follows the colon.
    answer_next("getSupergroup", {{"@type", "error"}, {"code", 400}, {"message", "CHANNEL_PRIVATE"}});
    EXPECT_EQ(sync_groups(services(), account.id).error(), "CONTACT_SYNC_FAILED:CHANNEL_PRIVATE");
    // This supergroup chat carries no supergroup_id, so there is no group record to ask for.
    answer_next("getChat", {{"@type", "chat"}, {"id", -1001}, {"type", {{"@type", "chatTypeSupergroup"}}}});
    EXPECT_EQ(sync_groups(services(), account.id).error(), "GROUP_SYNC_RESPONSE_INVALID");
}

// Both read the store before they write to it. Had they begun by reading, another writer's lock would
// make them fail at once ("database is locked") rather than wait: SQLite cannot turn a read into a write
// while someone else writes, and does not apply the busy time-out to that refusal.
TEST_F(GroupSync, a_sync_and_a_tag_change_beside_a_writer_wait_for_its_lock_and_then_store) {
    add_supergroup(-1000000000001, 1, "Held", {{"member_count", 4}}, {{"description", "held"}});
    ASSERT_TRUE(sync_groups(services(), account.id));
    // The sync stored one group, so the query needs no condition.
    const auto group = count("SELECT id FROM telegram_groups");
    {
        auto connection = database->connect();
        ASSERT_TRUE(connection) << connection.error();
        ASSERT_TRUE(connection->exec("INSERT INTO tags (name, color) VALUES ('Held', '#112233')"));
    }
    const auto tag = count("SELECT MAX(id) FROM tags");
    // The two calls return different result types; this reduces both to a Status so that one table
    // can hold them.
    const auto outcome = [](const auto& result) -> Status {
        if (!result) return fail(result.error());
        return ok();
    };
    const struct {
        const char* what;
        std::function<Status()> run;
    } cases[] = {
        {"group sync", [&]() -> Status { return outcome(sync_groups(services(), account.id)); }},
        {"group tags", [&]() -> Status { return outcome(set_group_tags(*database, group, {tag})); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto holder = database->connect();
        ASSERT_TRUE(holder) << holder.error();
        auto lock = db::write_transaction(*holder);
        ASSERT_TRUE(lock) << lock.error();
        // Setting the label to itself changes no data but is still a write, so the lock is
        // certainly held.
        ASSERT_TRUE(holder->exec("UPDATE telegram_accounts SET local_label = local_label"));
        // The launch policy matters: a deferred task would not start until get() and would never
        // compete for the lock.
        auto running = std::async(std::launch::async, c.run);
        // Half a second of nothing: the work is waiting for the lock, not refused.
        EXPECT_EQ(running.wait_for(std::chrono::milliseconds(500)), std::future_status::timeout);
        // The commit must precede get(), which would otherwise block on work that is itself
        // waiting for this lock.
        ASSERT_TRUE(lock->commit());
        const auto done = running.get();
        EXPECT_TRUE(done) << done.error();
    }
    EXPECT_EQ(count("SELECT COUNT(*) FROM telegram_group_tags WHERE group_id = " + std::to_string(group) +
                    " AND tag_id = " + std::to_string(tag)), 1);
}

}  // namespace
}  // namespace qp::groups::test
