/*
 * Runs the chat workspace's list, history, search and send operations against the TDLib double,
 * and checks both their answers and the requests that reached the double. Accounts are started
 * first, because that step also creates the operations object; chats and messages are then seeded
 * through the double's control calls. Most suites do this in SetUp, while the send timeout suite
 * and the last test do it in the test body. The double's request log grows through a test, so
 * checks on it take the last entry, a total, or a count from before and after a call.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <functional>
#include <future>
#include <map>
#include <set>

#include "chats/history.hpp"
#include "chats/metadata.hpp"
#include "support/update_gate.hpp"
#include "workspace_fixture.hpp"

namespace qp::chats {
namespace {

using test::kUserA;
using test::kUserB;
using test::plain;
using test::WorkspaceTest;
using qp::test::kUpdateRequired;

// The inbox of the two desks: A's main list of nine, one archived chat of A's, and Bob, B's only chat.
class ChatListTest : public WorkspaceTest {
protected:
    void SetUp() override {
        WorkspaceTest::SetUp();
        // Fatal assertions in a helper end only that helper, so each stage is checked before the
        // next one builds on it.
        ASSERT_FALSE(HasFatalFailure());
        start_accounts();
        // If the accounts did not start, the operations object is still empty and the tests must
        // not reach it.
        ASSERT_FALSE(HasFatalFailure());
        const std::vector<std::int64_t> only_a = {kUserA};
        // The pinned chat gets the oldest message date, 10, so it can lead the list only because
        // it is pinned.
        add_chat(chat(105, "Pinned Pal", private_type(105), 900, "chatListMain", true), only_a);
        add_messages(105, {text_message(1, "pinned hello", 10)});
        // Nine and Ten share the date 500, which leaves their order to the tie-break on the id.
        add_chat(chat(9, "Nine", private_type(9), 800), only_a);
        add_messages(9, {text_message(1, "nine", 500)});
        add_chat(chat(10, "Ten", private_type(10), 700), only_a);
        add_messages(10, {text_message(1, "ten", 500)});
        // The supergroup records are registered apart from the chats that refer to them, because
        // the listing fetches each one with getSupergroup.
        ASSERT_TRUE(world.call({{"op", "add_supergroup"},
                                {"supergroup", {{"@type", "supergroup"}, {"id", 9001}, {"is_channel", true}}}})["ok"]);
        ASSERT_TRUE(world.call({{"op", "add_supergroup"},
                                {"supergroup", {{"@type", "supergroup"}, {"id", 9002}, {"is_channel", false}}}})["ok"]);
        add_chat(chat(-1001002, "News", {{"@type", "chatTypeSupergroup"}, {"supergroup_id", 9001}, {"is_channel", true}}, 600),
                 only_a);
        add_messages(-1001002, {text_message(1, "news", 400)});
        add_chat(chat(-1001003, "Team", {{"@type", "chatTypeSupergroup"}, {"supergroup_id", 9002}, {"is_channel", false}}, 500),
                 only_a);
        add_messages(-1001003, {text_message(1, "team", 300)});
        add_chat(chat(-104, "Family", {{"@type", "chatTypeBasicGroup"}, {"basic_group_id", 104}}, 400), only_a);
        add_messages(-104, {text_message(1, "family", 250)});
        add_chat(chat(106, "Hidden", {{"@type", "chatTypeSecret"}, {"secret_chat_id", 1}, {"user_id", 106}}, 300), only_a);
        add_messages(106, {text_message(1, "secret", 200)});
        // The only chat with unread messages, which the unread filter relies on.
        auto busy = chat(108, "Busy", private_type(108), 200);
        busy["unread_count"] = 150;
        add_chat(busy, only_a);
        add_messages(108, {text_message(1, "busy", 150)});
        add_chat(chat(107, "Old", private_type(107), 100, "chatListArchive"), only_a);
        add_chat(chat(201, "Bob", private_type(201), 100), {kUserB});
        add_messages(201, {text_message(1, "bob", 450)});
    }

    // A failed listing is recorded and becomes an empty list, so the test goes on to its own
    // comparison. Tests that expect an error call the operation directly.
    std::vector<ChatListItem> list(ChatQuery query) {
        auto listed = chats->list_workspace_chats(query);
        EXPECT_TRUE(listed) << listed.error();
        return listed.value_or(std::vector<ChatListItem>{});
    }

    static ChatQuery main_list() {
        ChatQuery query;
        query.list = "main";
        return query;
    }

    static std::vector<std::string> ids(const std::vector<ChatListItem>& items) {
        std::vector<std::string> out;
        for (const auto& item : items) out.push_back(item.chat_id);
        return out;
    }
};

TEST_F(ChatListTest, all_ready_accounts_are_listed_pinned_first_then_by_date_then_by_id_as_text) {
    const auto items = list(main_list());
    // After pinned 105 the dates fall 500, 500, 450, 400, 300, 250, 200, 150. Bob, at 450, lands
    // among A's chats, so the accounts are merged by date and not listed one after the other. For
    // the tie at 500, descending text order puts "9" before "10", where descending numbers would
    // put 10 first.
    EXPECT_EQ(ids(items), (std::vector<std::string>{"105", "9", "10", "201", "-1001002", "-1001003", "-104", "106", "108"}));
    // Four TDLib chat types are reduced to three names: a basic group and a supergroup that is not
    // a channel both become "group", and a secret chat counts as "private".
    std::map<std::string, std::string> types;
    for (const auto& item : items) types[item.chat_id] = item.chat_type;
    EXPECT_EQ(types["-1001002"], "channel");
    EXPECT_EQ(types["-1001003"], "group");
    EXPECT_EQ(types["-104"], "group");
    EXPECT_EQ(types["106"], "private");

    ASSERT_FALSE(items.empty());
    const auto first = to_json(items[0]);
    // Keys are compared in sequence, so adding, renaming or moving a field in the JSON fails here.
    std::vector<std::string> keys;
    for (const auto& [key, value] : first.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"accountId", "accountLabel", "chatId", "title", "chatType", "photoPath",
                                              "lastMessage", "lastMessageDate", "unreadCount", "isMuted", "isPinned",
                                              "isArchived", "draft", "metadata"}));
    EXPECT_EQ(first["accountLabel"], "Desk A");
    EXPECT_EQ(first["lastMessage"], "pinned hello");
    EXPECT_EQ(first["isPinned"], true);
    // Nothing was saved for this chat, so the item carries the default metadata instead of leaving
    // it out.
    EXPECT_EQ(first["metadata"], to_json(default_metadata(a.id, "105")));

    // A null chat_list stands for the main list. This loop also passes when there are no loadChats
    // requests; for getChats the count below rules that out.
    for (const auto& request : sent_requests("loadChats")) {
        EXPECT_EQ(request, (nlohmann::json{{"@type", "loadChats"}, {"chat_list", nullptr}, {"limit", 150}}));
    }
    for (const auto& request : sent_requests("getChats")) {
        EXPECT_EQ(request, (nlohmann::json{{"@type", "getChats"}, {"chat_list", nullptr}, {"limit", 150}}));
    }
    // One getChats for each of the two accounts.
    EXPECT_EQ(sent_requests("getChats").size(), 2u);
    // Private, secret and basic group chats cause no lookup; only the two supergroups need one to
    // tell a channel from a group.
    EXPECT_EQ(sent_requests("getSupergroup"),
              (std::vector<nlohmann::json>{{{"@type", "getSupergroup"}, {"supergroup_id", 9001}},
                                           {{"@type", "getSupergroup"}, {"supergroup_id", 9002}}}));
}

TEST_F(ChatListTest, the_archive_list_is_read_only_when_asked_for_by_name) {
    auto query = main_list();
    query.list = "archived";
    const auto items = list(query);
    ASSERT_EQ(ids(items), std::vector<std::string>{"107"});
    EXPECT_TRUE(items[0].is_archived);
    // The archive is requested by an explicit list object, unlike the main list with its null.
    EXPECT_EQ(sent_requests("getChats")[0]["chat_list"], (nlohmann::json{{"@type", "chatListArchive"}}));
    // The name is compared with its case. "Archived" is not recognised and gives the main list:
    // eight chats of A's and Bob.
    query.list = "Archived";
    EXPECT_EQ(list(query).size(), 9u);
}

TEST_F(ChatListTest, filters_by_search_unread_type_favourite_and_account) {
    auto team = default_metadata(a.id, "-1001003");
    // Tags are trimmed and blank ones dropped before the cap of 20 applies. Of " VIP ", two blanks
    // and t03 to t25, VIP and the next 19 remain, so the last is t21. A cap applied first would
    // have ended at t19.
    team.tags = {" VIP ", "", "  "};
    for (int i = 3; i <= 25; ++i) team.tags.push_back(fmt::format("t{:02}", i));
    team.is_favourite = true;
    team.customer_status = "Lead";
    const auto saved = save_chat_metadata(*database, team);
    ASSERT_TRUE(saved) << saved.error();
    ASSERT_EQ(saved->tags.size(), 20u);
    EXPECT_EQ(saved->tags.front(), "VIP");
    EXPECT_EQ(saved->tags.back(), "t21");

    struct Case {
        const char* name;
        std::function<void(ChatQuery&)> set;
        std::vector<std::string> expected;
    };
    // Each case changes one field of a fresh main list query. Chat 106 is titled "Hidden", so
    // "SECRET" can match only its message text, whatever the case. Two cases expect just the Team
    // chat, and both go through the metadata check in the loop.
    const std::vector<Case> cases = {
        {"search in tags, trimmed and lower-cased", [](ChatQuery& q) { q.search = "  vip "; }, {"-1001003"}},
        {"search in the last message", [](ChatQuery& q) { q.search = "SECRET"; }, {"106"}},
        {"favourites only", [](ChatQuery& q) { q.favourites_only = true; }, {"-1001003"}},
        {"unread only", [](ChatQuery& q) { q.unread_only = true; }, {"108"}},
        {"chat type is compared exactly", [](ChatQuery& q) { q.chat_type = "Private"; }, {}},
        {"groups keep basic groups and supergroups that are not channels",
         [](ChatQuery& q) { q.chat_type = "group"; }, {"-1001003", "-104"}},
        {"one account", [this](ChatQuery& q) { q.account_id = b.id; }, {"201"}},
    };
    for (const auto& c : cases) {
        auto query = main_list();
        c.set(query);
        const auto items = list(query);
        EXPECT_EQ(ids(items), c.expected) << c.name;
        if (c.expected == std::vector<std::string>{"108"}) {
            EXPECT_EQ(items[0].unread_count, 150);
        }
        if (c.expected == std::vector<std::string>{"-1001003"}) {
            EXPECT_EQ(items[0].metadata.customer_status, "Lead");
        }
    }
}

TEST_F(ChatListTest, a_ready_account_without_a_client_fails_the_whole_list) {
    // The row is written straight to the store after the service has started, so the account
    // counts as ready without a client behind it. The listing then reports an error and not a
    // partial list of the two working desks.
    sql("INSERT INTO telegram_accounts (local_label, account_uuid, session_directory, authorization_state, api_id) "
        "VALUES ('Ghost', 'ghost-uuid', '/tmp/ghost-session', 'ready', 12345)");
    const auto listed = chats->list_workspace_chats(main_list());
    ASSERT_FALSE(listed);
    EXPECT_EQ(listed.error(), "The Telegram account is not connected to TDLib. Reconnect it first.");
}

// Chat 42 with a read mark and a known sender, read through account A. Each test adds its own
// messages, so the history starts out empty.
class HistoryTest : public WorkspaceTest {
protected:
    void SetUp() override {
        WorkspaceTest::SetUp();
        ASSERT_FALSE(HasFatalFailure());
        start_accounts();
        ASSERT_FALSE(HasFatalFailure());
        auto customer = chat(42, "Customer", private_type(42), 100);
        // Outgoing messages up to id 2 count as read by the other side, later ones do not.
        customer["last_read_outbox_message_id"] = 2;
        add_chat(customer);
        // User 601 is the default sender of text_message; this record supplies the name "Ann Lee"
        // that the history shows.
        ASSERT_TRUE(world.call({{"op", "add_user"},
                                {"user", {{"phone", "+60111111601"},
                                          {"user", {{"id", 601}, {"first_name", "Ann"}, {"last_name", "Lee"}}}}}})["ok"]);
    }

    // Without a from id the page starts at the newest message. A failure is recorded and gives an
    // empty page; the limit is passed on as it is, so clamping is left to the operation.
    ChatHistoryPage page(const std::optional<std::string>& from, std::int64_t limit, const std::string& chat_id = "42") {
        auto result = chats->chat_history(a.id, chat_id, from, limit);
        EXPECT_TRUE(result) << result.error();
        return result.value_or(ChatHistoryPage{});
    }
};

TEST_F(HistoryTest, a_short_chat_comes_oldest_first_and_has_no_more) {
    add_messages(42, {text_message(1, "first", 10), text_message(2, "second", 20, kUserA, true),
                      text_message(3, "third", 30, kUserA, true)});
    const auto result = page(std::nullopt, 50);
    ASSERT_EQ(result.messages.size(), 3u);
    EXPECT_EQ(result.messages[0].id, "1");
    EXPECT_EQ(result.messages[2].id, "3");
    // The oldest message of the page is the starting point for the next, older page.
    EXPECT_EQ(result.next_from_message_id, std::optional<std::string>("1"));
    EXPECT_FALSE(result.has_more);
    EXPECT_TRUE(result.messages[1].is_read) << "outgoing at the read mark";
    EXPECT_FALSE(result.messages[2].is_read) << "outgoing after the read mark";
    EXPECT_EQ(result.messages[0].sender_name, "Ann Lee");

    // The from message is not repeated: nothing is older than message 1, so the page is empty and
    // offers no further starting point.
    const auto empty = page(std::string("1"), 50);
    EXPECT_TRUE(empty.messages.empty());
    EXPECT_EQ(empty.next_from_message_id, std::nullopt);
    EXPECT_FALSE(empty.has_more);

    // Search does not read the read mark: the same outgoing message is unread there.
    const auto found = chats->search_chat_messages(a.id, "42", "second");
    ASSERT_TRUE(found) << found.error();
    ASSERT_EQ(found->size(), 1u);
    EXPECT_FALSE((*found)[0].is_read);
}

TEST_F(HistoryTest, the_limit_is_clamped_and_a_full_page_keeps_has_more) {
    ASSERT_TRUE(world.call({{"op", "fill_history"}, {"chat_id", 42}, {"count", 120}, {"sender_user_ids", {601}}})["ok"]);
    // Limits are brought into the range 1 to 80: 500 becomes 80, while 0 and -5 become 1. With 120
    // messages stored, the 80 returned leave more to read.
    const auto big = page(std::nullopt, 500);
    EXPECT_EQ(big.messages.size(), 80u);
    EXPECT_TRUE(big.has_more);
    EXPECT_EQ(sent_requests("getChatHistory").back()["limit"], 80);
    // All 80 messages come from user 601, so the name is fetched once and reused within the call.
    EXPECT_EQ(sent_requests("getUser").size(), 1u) << "one lookup per sender per call";

    // An empty from id means the same as none, so the single message is the newest, number 120.
    const auto one = page(std::string(""), 0);
    ASSERT_EQ(one.messages.size(), 1u);
    EXPECT_EQ(one.messages[0].text, "Message 120");
    EXPECT_EQ(sent_requests("getChatHistory").back()["limit"], 1);
    EXPECT_EQ(page(std::nullopt, -5).messages.size(), 1u);
}

TEST_F(HistoryTest, short_answers_are_completed_without_repeats) {
    ASSERT_TRUE(world.call({{"op", "fill_history"}, {"chat_id", 42}, {"count", 120}, {"sender_user_ids", {601, 602}}})["ok"]);
    // The double answers the first history request with one message and the second with three, as
    // TDLib may return fewer than the limit.
    ASSERT_TRUE(world.call({{"op", "short_history"}, {"chat_id", 42}, {"counts", {1, 3}}})["ok"]);
    const auto result = page(std::nullopt, 50);
    ASSERT_EQ(result.messages.size(), 50u);
    EXPECT_TRUE(result.has_more);
    std::set<std::string> distinct;
    for (const auto& message : result.messages) distinct.insert(message.id);
    EXPECT_EQ(distinct.size(), 50u);
    EXPECT_EQ(result.messages.front().text, "Message 71");
    EXPECT_EQ(result.messages.back().text, "Message 120");
    const auto requests = sent_requests("getChatHistory");
    // Each request asks for what is still missing: 50, then 50 - 1 = 49, then 49 - 3 = 46, which
    // the third answer fills. Counting distinct ids above shows that no message was taken twice
    // where two answers meet.
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[1]["limit"], 49);
    EXPECT_EQ(requests[2]["limit"], 46);
    // Senders 601 and 602 are looked up once each, although the page was put together from three
    // answers.
    EXPECT_EQ(sent_requests("getUser").size(), 2u);
}

TEST_F(HistoryTest, texts_longer_than_the_preview_keep_their_full_text) {
    std::string long_text;
    for (int i = 0; i < 300; ++i) long_text += "é";
    add_messages(42, {text_message(1, long_text, 10)});
    const auto result = page(std::nullopt, 50);
    ASSERT_EQ(result.messages.size(), 1u);
    // substr counts bytes, and "é" takes two in UTF-8. The preview is therefore 320 of 600 bytes,
    // or 160 whole characters of 300, while full_text keeps them all.
    EXPECT_EQ(result.messages[0].text, long_text.substr(0, 320));
    EXPECT_EQ(result.messages[0].full_text, long_text);
}

TEST_F(HistoryTest, invalid_ids_and_unknown_chats_fail_before_or_through_tdlib) {
    const auto before = world.control().requests().size();
    // Both ids are invalid here, and the error names the chat id, so that one is checked first.
    const auto bad_chat = chats->chat_history(a.id, "abc", std::string("abc"), 50);
    EXPECT_EQ(bad_chat.error(), kChatIdInvalid);
    const auto bad_from = chats->chat_history(a.id, "42", std::string("abc"), 50);
    EXPECT_EQ(bad_from.error(), kMessageIdInvalid);
    // Ids are not trimmed: a leading space is enough to refuse one.
    EXPECT_EQ(chats->search_chat_messages(a.id, " 42", "x").error(), kChatIdInvalid);
    // The count covers requests of every method, so the refusals above happened before anything
    // reached TDLib.
    EXPECT_EQ(world.control().requests().size(), before);

    // Only B owns chat 77, so A's requests for it fail in the double, and TDLib's message comes
    // back behind the CONTACT_SYNC_FAILED prefix.
    add_chat(chat(77, "B only", private_type(77), 1), {kUserB});
    EXPECT_EQ(chats->chat_history(a.id, "77", std::nullopt, 50).error(), "CONTACT_SYNC_FAILED:Chat not found");
    EXPECT_EQ(chats->search_chat_messages(a.id, "77", "x").error(), "CONTACT_SYNC_FAILED:Chat not found");
}

TEST_F(HistoryTest, search_sends_the_trimmed_text_and_answers_newest_first) {
    add_messages(42, {text_message(1, "hello there", 10), text_message(2, "nothing", 20), text_message(3, "HELLO again", 30)});
    const auto found = chats->search_chat_messages(a.id, "42", "  Hello ");
    ASSERT_TRUE(found) << found.error();
    ASSERT_EQ(found->size(), 2u);
    // Search results run from newest to oldest, the reverse of a history page.
    EXPECT_EQ((*found)[0].id, "3");
    EXPECT_EQ((*found)[1].id, "1");
    // The spaces around the text are removed but its case is kept; matching "hello" and "HELLO" is
    // left to the other side.
    EXPECT_EQ(sent_requests("searchChatMessages").back(),
              (nlohmann::json{{"@type", "searchChatMessages"}, {"chat_id", 42}, {"query", "Hello"}, {"sender_id", nullptr},
                              {"from_message_id", 0}, {"offset", 0}, {"limit", 50}, {"filter", nullptr},
                              {"topic_id", nullptr}}));
    // A blank search is no error: it is trimmed to an empty query and still sent.
    ASSERT_TRUE(chats->search_chat_messages(a.id, "42", "   "));
    EXPECT_EQ(sent_requests("searchChatMessages").back()["query"], "");
}

// Two chats to send to, with one earlier message in chat 42. The double confirms messages unless a
// test sets another send outcome.
class SendTest : public WorkspaceTest {
protected:
    void SetUp() override {
        WorkspaceTest::SetUp();
        ASSERT_FALSE(HasFatalFailure());
        start_accounts();
        ASSERT_FALSE(HasFatalFailure());
        add_chat(chat(42, "Customer", private_type(42), 100));
        add_chat(chat(-1001003, "Team", {{"@type", "chatTypeSupergroup"}, {"supergroup_id", 9002}}, 50));
        add_messages(42, {text_message(5, "earlier", 10)});
    }
};

TEST_F(SendTest, the_text_goes_out_literally_and_the_answer_is_the_confirmed_message) {
    const auto sent = chats->send_chat_text(a.id, "42", "*hi*  ", std::nullopt);
    ASSERT_TRUE(sent) << sent.error();
    const auto requests = sent_requests("sendMessage");
    ASSERT_EQ(requests.size(), 1u);
    // Asterisks and trailing spaces stay in the text and the entity list is empty, so nothing is
    // parsed as markup or trimmed.
    EXPECT_EQ(requests[0],
              (nlohmann::json{{"@type", "sendMessage"}, {"chat_id", 42}, {"topic_id", nullptr}, {"reply_to", nullptr},
                              {"options", nullptr}, {"reply_markup", nullptr},
                              {"input_message_content",
                               {{"@type", "inputMessageText"},
                                {"text", {{"@type", "formattedText"}, {"text", "*hi*  "}, {"entities", nlohmann::json::array()}}},
                                {"link_preview_options", nullptr},
                                {"clear_draft", true}}}}));
    const auto pending = world.call({{"op", "sent"}})["messages"];
    ASSERT_EQ(pending.size(), 1u);
    // TDLib gives a message a temporary id until the server confirms it. The answer must carry the
    // final id, or later calls that use it would miss the message.
    EXPECT_NE(sent->id, std::to_string(pending[0]["id"].get<std::int64_t>())) << "the pending id is not the message's";
    // The sent message is reported as read, although this chat was added without a read mark.
    EXPECT_TRUE(sent->is_read);
    EXPECT_TRUE(sent->is_outgoing);
    EXPECT_EQ(sent->full_text, "*hi*  ");

    // A page of one holds the newest message, which shows that the returned id is the one the
    // history knows.
    const auto newest = chats->chat_history(a.id, "42", std::nullopt, 1);
    ASSERT_TRUE(newest) << newest.error();
    ASSERT_EQ(newest->messages.size(), 1u);
    EXPECT_EQ(newest->messages[0].id, sent->id);
}

TEST_F(SendTest, reply_targets_and_invalid_ids) {
    ASSERT_TRUE(chats->send_chat_text(a.id, "-1001003", "re", std::string("5")));
    // The id arrives as text and goes out as a number inside a reply object.
    EXPECT_EQ(sent_requests("sendMessage").back()["reply_to"],
              (nlohmann::json{{"@type", "inputMessageReplyToMessage"}, {"message_id", 5}, {"quote", nullptr},
                              {"checklist_task_id", 0}}));
    // An empty reply id means no reply and is sent as null, just like a missing one.
    ASSERT_TRUE(chats->send_chat_text(a.id, "42", "plain", std::string("")));
    EXPECT_TRUE(sent_requests("sendMessage").back()["reply_to"].is_null());

    const auto before = sent_requests("sendMessage").size();
    // Spaces before the id make it invalid, so unlike an empty id it is refused and nothing is
    // sent.
    EXPECT_EQ(chats->send_chat_text(a.id, "42", "x", std::string("  5")).error(), kMessageIdInvalid);
    EXPECT_EQ(chats->send_chat_text(a.id, "4 2", "x", std::nullopt).error(), kChatIdInvalid);
    EXPECT_EQ(sent_requests("sendMessage").size(), before);
}

TEST_F(SendTest, a_refused_message_is_an_error_and_the_gate_comes_before_the_arguments) {
    // The double accepts the request and then reports the message as failed, so the error comes
    // from the later outcome and not from the sendMessage call itself.
    world.call({{"op", "send_outcome"}, {"outcome", "failed"}});
    EXPECT_EQ(chats->send_chat_text(a.id, "42", "x", std::nullopt).error(), "CONTACT_SYNC_FAILED:PEER_ID_INVALID");
    // The wait is taken out of the error text: FLOOD_WAIT_35 becomes a rate limit error ending in
    // 35.
    world.call({{"op", "send_outcome"},
                {"outcome", "failed"},
                {"error", {{"@type", "error"}, {"code", 429}, {"message", "FLOOD_WAIT_35"}}}});
    EXPECT_EQ(chats->send_chat_text(a.id, "42", "x", std::nullopt).error(), "CONTACT_SYNC_RATE_LIMITED:35");

    update.set_required(true);
    const auto before = sent_requests("sendMessage").size();
    // Both ids are invalid as well, yet the update error is returned, so the gate is checked
    // before the arguments are parsed.
    EXPECT_EQ(chats->send_chat_text(a.id, "abc", "x", std::string("bad")).error(), kUpdateRequired);
    EXPECT_EQ(sent_requests("sendMessage").size(), before);
    // Reading is not gated.
    EXPECT_TRUE(chats->chat_history(a.id, "42", std::nullopt, 5));
}

// Has no SetUp of its own, because its test starts the accounts with a different send timeout.
class SendTimeoutTest : public WorkspaceTest {};

TEST_F(SendTimeoutTest, a_message_without_verdict_is_withdrawn_after_the_send_wait) {
    // Differs from the fixture's default of 20 seconds, so the deadline awaited below must come
    // from this option.
    const auto timeout = std::chrono::seconds(90);
    start_accounts(timeout);
    ASSERT_FALSE(HasFatalFailure());
    add_chat(chat(42, "Customer", private_type(42), 100));
    world.call({{"op", "send_outcome"}, {"outcome", "none"}});
    // The send blocks until it has an outcome, so it runs on its own thread while the test moves
    // the clock.
    auto sent = std::async(std::launch::async, [&] { return chats->send_chat_text(a.id, "42", "Hi", std::nullopt); });
    // Time may move only after the send has registered its deadline. Advancing earlier would put
    // that deadline 90 seconds after the new time, and the steps below would not reach it.
    ASSERT_TRUE(clock->wait_for_deadline(clock->steady_now() + timeout));
    // Stops one millisecond short of the deadline, where the send must still be waiting; the next
    // millisecond ends it.
    clock->advance(timeout - std::chrono::milliseconds(1));
    EXPECT_EQ(sent.wait_for(std::chrono::seconds(0)), std::future_status::timeout) << "gave up early";
    clock->advance(std::chrono::milliseconds(1));
    EXPECT_EQ(sent.get().error(), "CONTACT_SYNC_REQUEST_TIMEOUT");
    const auto pending = world.call({{"op", "sent"}})["messages"];
    ASSERT_EQ(pending.size(), 1u);
    // The withdrawal may reach the double after the caller already has its error, so the test
    // polls for it.
    ASSERT_TRUE(telegram::test::eventually([&] { return sent_requests("deleteMessages").size() == 1; }));
    // No confirmed id exists, so the pending one is deleted, with revoke set so that it goes for
    // both sides.
    EXPECT_EQ(sent_requests("deleteMessages")[0],
              (nlohmann::json{{"@type", "deleteMessages"}, {"chat_id", 42},
                              {"message_ids", {pending[0]["id"]}}, {"revoke", true}}));
}

}  // namespace
}  // namespace qp::chats

namespace qp::chats {
namespace {

using test::kUserA;
using test::WorkspaceTest;

// Uses the shared fixture directly and gives chat 42 to A alone, so that the same message can be
// checked from an account that sees the chat and from one that does not.
TEST_F(WorkspaceTest, an_incoming_message_joins_the_history_and_the_unread_count_of_those_who_see_the_chat) {
    start_accounts();
    ASSERT_FALSE(HasFatalFailure());
    add_chat(chat(42, "Customer", private_type(42), 100), {kUserA});
    ASSERT_TRUE(world.call({{"op", "incoming_message"}, {"chat_id", 42}, {"message", text_message(9, "new here", 70)}})["ok"]);

    const auto page = chats->chat_history(a.id, "42", std::nullopt, 10);
    ASSERT_TRUE(page) << page.error();
    ASSERT_EQ(page->messages.size(), 1u);
    EXPECT_EQ(page->messages[0].full_text, "new here");
    ChatQuery query;
    query.list = "main";
    const auto listed = chats->list_workspace_chats(query);
    ASSERT_TRUE(listed) << listed.error();
    // B has no chats, which adds nothing to the list and does not make it fail.
    ASSERT_EQ(listed->size(), 1u);
    // The chat was added with an unread count of 0, so the 1 comes from the incoming message, as
    // does the last message text.
    EXPECT_EQ((*listed)[0].unread_count, 1);
    EXPECT_EQ((*listed)[0].last_message, "new here");
    EXPECT_EQ(chats->chat_history(b.id, "42", std::nullopt, 10).error(), "CONTACT_SYNC_FAILED:Chat not found");
}

}  // namespace
}  // namespace qp::chats
