/*
 * Covers the two ways of turning a recipient into a Telegram chat. resolve_username describes what
 * a public name stands for with a status and a detail code, while resolve_campaign_chat returns
 * the chat id as text or fails. Chats known to the TDLib double answer ordinary lookups, and an
 * injected answer replaces one lookup where an error or an odd chat is needed. The recorded
 * requests then show which inputs were settled without asking Telegram.
 */
#include <gtest/gtest.h>

#include "delivery_fixture.hpp"

namespace qp::telegram {
namespace {

using test::DeliveryTest;
using test::plain;
using test::tdlib_error;

// A null type leaves the field out altogether, whereas an empty object gives a chat whose type has
// no "@type". Both shapes are needed to show that an unknown type is not taken for a user.
Json chat(std::int64_t id, const std::string& username, Json type) {
    Json value = {{"@type", "chat"}, {"id", id}, {"title", username}, {"username", username}};
    if (!type.is_null()) value["type"] = std::move(type);
    return value;
}

TEST_F(DeliveryTest, resolve_username_gives_each_status_and_detail) {
    start_online();
    add_chat(chat(11, "Some_User", {{"@type", "chatTypePrivate"}, {"user_id", 11}}));
    add_chat(chat(12, "news_channel", {{"@type", "chatTypeSupergroup"}, {"is_channel", true}}));
    add_chat(chat(13, "odd_chat", nullptr));
    add_chat(chat(14, "typeless", Json::object()));
    struct Case {
        std::string input;
        std::optional<Json> injected;  // the answer forced on the lookup
        std::string username, status, detail;
    };
    // Names are cleaned before the lookup: the blank, the "@", the link prefix and the query
    // "?x=1" all go. For errors the code counts more than the text: 400 with USERNAME_INVALID or
    // CHAT_NOT_FOUND means not found, but USERNAME_NOT_OCCUPIED under 406 is a failed lookup,
    // which says nothing about the name.
    const std::vector<Case> cases = {
        {"@Some_User ", std::nullopt, "Some_User", "resolvable", "telegram_user_found"},
        {"https://t.me/news_channel?x=1", std::nullopt, "news_channel", "unable_to_resolve", "not_a_user"},
        {"odd_chat", std::nullopt, "odd_chat", "unable_to_resolve", "not_a_user"},
        {"typeless", std::nullopt, "typeless", "unable_to_resolve", "not_a_user"},
        {"nobody_here", std::nullopt, "nobody_here", "unable_to_resolve", "not_found"},
        {"bad_name", tdlib_error(400, "USERNAME_INVALID"), "bad_name", "unable_to_resolve", "not_found"},
        {"gone_chat", tdlib_error(400, "CHAT_NOT_FOUND"), "gone_chat", "unable_to_resolve", "not_found"},
        {"flooded", tdlib_error(429, "Too Many Requests: retry after 9"), "flooded", "error", "lookup_failed"},
        {"refused", tdlib_error(406, "USERNAME_NOT_OCCUPIED"), "refused", "error", "lookup_failed"},
        {"broken", tdlib_error(500, "Internal"), "broken", "error", "lookup_failed"},
    };
    for (const auto& c : cases) {
        if (c.injected) inject("searchPublicChat", *c.injected);
        auto result = service->resolve_username(account.id, c.input);
        // Even a failed lookup is a successful result here; the failure is told by the status
        // "error".
        ASSERT_TRUE(result) << c.input << ": " << result.error();
        EXPECT_EQ(result->username, c.username) << c.input;
        EXPECT_EQ(result->status, c.status) << c.input;
        EXPECT_EQ(result->detail_code, c.detail) << c.input;
    }
    // Each lookup asks for the normalised name.
    const auto lookups = sent_requests("searchPublicChat");
    ASSERT_EQ(lookups.size(), cases.size());
    EXPECT_EQ(lookups[0], plain(Json{{"@type", "searchPublicChat"}, {"username", "Some_User"}}));
}

TEST_F(DeliveryTest, resolve_username_decides_format_and_account_before_asking_telegram) {
    start_online();
    // A malformed name is refused even for an account that does not exist.
    auto invalid = service->resolve_username(account.id + 100, "https://t.me/abcd");
    ASSERT_TRUE(invalid);
    // Compared as text, so the order of the fields and the spelling "detailCode" are part of the
    // check.
    EXPECT_EQ(to_json(*invalid).dump(), R"({"username":"abcd","status":"invalid","detailCode":"invalid_format"})");

    // The same unknown account with a well-formed name gets as far as the account check, and there
    // it is a real error and not a status.
    EXPECT_EQ(service->resolve_username(account.id + 100, "valid_name").error(), "Telegram account was not found.");

    // A lookup needs both "ready" and "connected", and each pair breaks one of them. The state is
    // written straight to the store while the client stays online, so the refusal must come from
    // the stored values.
    for (const auto& [authorization, connection] : std::vector<std::pair<std::string, std::string>>{
             {"ready", "connecting"}, {"ready", "rate_limited"}, {"wait_code", "connected"}}) {
        ASSERT_TRUE(
            AccountStore(*database).update_state(account.id, authorization, connection, std::nullopt, std::nullopt));
        auto result = service->resolve_username(account.id, "valid_name");
        ASSERT_TRUE(result);
        EXPECT_EQ(result->status, "error") << authorization << "/" << connection;
        EXPECT_EQ(result->detail_code, "account_unavailable") << authorization << "/" << connection;
    }
    EXPECT_TRUE(sent_requests("searchPublicChat").empty());
}

TEST_F(DeliveryTest, resolve_campaign_chat_finds_users_by_id_and_name) {
    world.call({{"op", "add_user"}, {"user", {{"phone", "+60111"}, {"user", {{"id", 12345}, {"first_name", "Ann"}}}}}});
    start_online();
    add_chat(chat(-100777, "name", {{"@type", "chatTypeSupergroup"}}));

    // The sign is accepted and dropped, so the request carries the number 12345 and not the text.
    EXPECT_EQ(service->resolve_campaign_chat(account.id, "user_id", "+12345").value_or("error"), "12345");
    EXPECT_EQ(sent_requests("createPrivateChat").at(0),
              plain(Json{{"@type", "createPrivateChat"}, {"user_id", 12345}, {"force", false}}));

    // All leading "@" signs are removed. A supergroup is a valid target here, with its negative
    // id, although resolve_username would report it as not a user.
    EXPECT_EQ(service->resolve_campaign_chat(account.id, "username", "@@name").value_or("error"), "-100777");
    EXPECT_EQ(sent_requests("searchPublicChat").at(0), plain(Json{{"@type", "searchPublicChat"}, {"username", "name"}}));
}

TEST_F(DeliveryTest, resolve_campaign_chat_refuses_what_it_cannot_address) {
    start_online();
    struct Case {
        std::string type, value;
        std::optional<Json> injected;  // the answer forced on the lookup
        std::string error;
    };
    // The recipient type is matched exactly, so "USERNAME" is unsupported. A chat id has to be a
    // JSON integer within int64: a missing id, 1.5 and the string "42" are refused, and so is
    // 18446744073709551615, which a plain cast would turn into -1.
    const std::vector<Case> cases = {
        {"user_id", "12a45", std::nullopt, "CAMPAIGN_RECIPIENT_USER_ID_INVALID"},
        {"user_id", "", std::nullopt, "CAMPAIGN_RECIPIENT_USER_ID_INVALID"},
        {"user_id", "99999999999999999999", std::nullopt, "CAMPAIGN_RECIPIENT_USER_ID_INVALID"},
        {"phone", "+60123", std::nullopt, "CAMPAIGN_RECIPIENT_UNSUPPORTED"},
        {"USERNAME", "name", std::nullopt, "CAMPAIGN_RECIPIENT_UNSUPPORTED"},
        {"username", "someone", tdlib_error(429, "Too Many Requests: retry after 7"), "CONTACT_SYNC_RATE_LIMITED:7"},
        {"username", "@@@", std::nullopt, "CONTACT_SYNC_FAILED:USERNAME_NOT_OCCUPIED"},
        {"username", "someone", Json{{"@type", "chat"}}, "CAMPAIGN_CHAT_ID_UNAVAILABLE"},
        {"username", "someone", Json{{"@type", "chat"}, {"id", 1.5}}, "CAMPAIGN_CHAT_ID_UNAVAILABLE"},
        {"username", "someone", Json{{"@type", "chat"}, {"id", "42"}}, "CAMPAIGN_CHAT_ID_UNAVAILABLE"},
        {"username", "someone", Json{{"@type", "chat"}, {"id", 18446744073709551615ULL}}, "CAMPAIGN_CHAT_ID_UNAVAILABLE"},
    };
    for (const auto& c : cases) {
        if (c.injected) inject("searchPublicChat", *c.injected);
        EXPECT_EQ(service->resolve_campaign_chat(account.id, c.type, c.value).error(), c.error) << c.type << " " << c.value;
    }
    // Only the six username lookups reached TDLib; the empty name of "@@@" went as it is.
    const auto lookups = sent_requests("searchPublicChat");
    ASSERT_EQ(lookups.size(), 6u);
    // The rate-limited lookup came first, so index 1 is the one for "@@@".
    EXPECT_EQ(lookups[1]["username"], "");
    // Invalid user ids must be refused before a private chat is requested.
    EXPECT_TRUE(sent_requests("createPrivateChat").empty());
}

}  // namespace
}  // namespace qp::telegram
