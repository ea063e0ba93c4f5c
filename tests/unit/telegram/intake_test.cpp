/*
 * Feeds TDLib messages straight into the service's handlers and checks where each one ends up:
 * queued for an unregistered client, dropped for a closed one, handed to a waiting requester, or
 * routed to the account row and its events. The service runs without TDLib, so the tests write
 * client, account and request records into the state's maps themselves. They hold a map's mutex
 * only while touching it and let go before calling a handler. The handlers finish their work
 * before returning, so results are checked without waiting.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "service_fixture.hpp"

namespace qp::telegram {
namespace {

using test::ServiceTest;

// The serial becomes the chat_id, which makes each text distinct and shows later which ones were
// kept.
std::string chat_title_text(int client, int serial) {
    return fmt::format(R"({{"@type":"updateChatTitle","@client_id":{},"chat_id":{},"title":"t"}})", client, serial);
}

TEST_F(ServiceTest, texts_for_an_unregistered_client_are_capped_oldest_first) {
    start(dir.path() / "bin" / "quillposter");
    auto& state = *state_of(*service);
    // Sends serials 0 to kPendingTextLimit + 1, two more than fit. Serials 0 and 1 are pushed out,
    // so the queue runs from 2 to kPendingTextLimit + 1.
    for (std::size_t i = 0; i < kPendingTextLimit + 2; ++i) {
        ASSERT_TRUE(handle_tdlib_message(state, chat_title_text(41, static_cast<int>(i))));
    }
    {
        std::lock_guard lock(state.pending.mutex);
        const auto& list = state.pending.map.texts.at(41);
        ASSERT_EQ(list.size(), kPendingTextLimit);
        EXPECT_EQ(list.front(), chat_title_text(41, 2));
        EXPECT_EQ(list.back(), chat_title_text(41, static_cast<int>(kPendingTextLimit + 1)));
    }
    const auto log = log_text();
    const auto first = log.find("tdlib_pending_overflow");
    // Without this check a log with no such line would pass below, since find and rfind would both
    // return npos.
    ASSERT_NE(first, std::string::npos);
    EXPECT_EQ(first, log.rfind("tdlib_pending_overflow"));  // one line, not one per dropped text
}

TEST_F(ServiceTest, texts_for_a_closed_client_are_dropped) {
    const auto account = add_account("Sales");
    start(dir.path() / "bin" / "quillposter");
    auto& state = *state_of(*service);
    {
        std::lock_guard lock(state.clients.mutex);
        state.clients.map[7] = ClientRecord{account.id};
    }
    {
        // The link is kept in both directions: client 7 to the account above, and the account to
        // client 7 here.
        std::lock_guard lock(state.accounts.mutex);
        state.accounts.map[account.id] = 7;
    }
    // Shows that the client's texts do get routed while it is registered, so the unchanged event
    // count after the release means something.
    ASSERT_TRUE(handle_tdlib_message(state, chat_title_text(7, 1)));
    EXPECT_EQ(events.events("telegram-chat-update").size(), 1u);

    release_client(state, account.id);
    EXPECT_FALSE(service->client_id(account.id));
    ASSERT_TRUE(handle_tdlib_message(state, chat_title_text(7, 2)));
    std::lock_guard lock(state.pending.mutex);
    // A released client is not treated like one that is still to be registered: its late text is
    // not queued either.
    EXPECT_FALSE(state.pending.map.texts.contains(7));
    EXPECT_EQ(events.events("telegram-chat-update").size(), 1u);
}

TEST_F(ServiceTest, an_answer_reaches_only_its_waiting_requester) {
    const auto account = add_account("Sales");
    start(dir.path() / "bin" / "quillposter");
    auto& state = *state_of(*service);
    {
        std::lock_guard lock(state.clients.mutex);
        state.clients.map[3] = ClientRecord{account.id};
    }
    auto slot = std::make_shared<AnswerSlot>();
    // Stays empty until the slot is completed, which tells "no answer yet" from an answer that is
    // an error.
    std::optional<Result<Json>> answered;
    slot->complete = [&answered](Result<Json> answer) { answered = std::move(answer); };
    {
        std::lock_guard lock(state.requests.mutex);
        // The key has to equal the request_id inside the message's @extra, by which the answer
        // finds its slot.
        state.requests.map["req-1"] = slot;
    }
    const auto text = R"({"@type":"error","code":400,"message":"BAD","@client_id":3,"@extra":{"request_id":"req-1"}})";
    ASSERT_TRUE(handle_tdlib_message(state, text));
    ASSERT_TRUE(answered.has_value());
    EXPECT_EQ(answered->error(), "CONTACT_SYNC_FAILED:BAD");
    // The requester took the error, so it is neither announced nor written to the account's row.
    EXPECT_TRUE(events.events().empty());
    EXPECT_EQ(row(account.id).last_error, std::nullopt);

    // The same answer again: nobody waits for it any more, so it is routed like an update.
    ASSERT_TRUE(handle_tdlib_message(state, text));
    // Routed as an update, the same error now lands on the account, with "BAD" stored as "bad".
    EXPECT_EQ(row(account.id).last_error, "bad");
    EXPECT_EQ(events.events("telegram-account-status").size(), 1u);
}

TEST_F(ServiceTest, authorization_states_are_stored_and_the_qr_link_stays_in_memory) {
    const auto account = add_account("Sales");
    start(dir.path() / "bin" / "quillposter");
    auto& state = *state_of(*service);
    // Skips the text parsing and client lookup, and returns the result so that the failing last
    // step can be checked too.
    auto route = [&](Json authorization) {
        return route_update(state, account.id,
                            Json{{"@type", "updateAuthorizationState"}, {"authorization_state", authorization}});
    };
    ASSERT_TRUE(route(Json{{"@type", "authorizationStateWaitCode"},
                           {"code_info", {{"phone_number", "+60 12 345 6789"}}}}));
    EXPECT_EQ(row(account.id).authorization_state, "wait_code");
    EXPECT_EQ(row(account.id).authorization_hint, "+60 \u2022\u2022\u2022\u2022\u2022\u2022 789");

    ASSERT_TRUE(route(Json{{"@type", "authorizationStateWaitOtherDeviceConfirmation"}, {"link", "tg://login?token=abc"}}));
    EXPECT_EQ(row(account.id).authorization_state, "wait_qr");
    // The row has no hint, yet the account list and the event both carry the link, so it is added
    // from memory when they are built.
    EXPECT_EQ(row(account.id).authorization_hint, std::nullopt);
    EXPECT_EQ(service->accounts().value().at(0).authorization_hint, "tg://login?token=abc");
    EXPECT_EQ(events.events("telegram-account-status").back().payload["authorizationHint"], "tg://login?token=abc");

    ASSERT_TRUE(route(Json{{"@type", "authorizationStateWaitPassword"}, {"password_hint", "pet"}}));
    // The password hint takes the place of the link, which must not linger once the QR step is
    // over.
    EXPECT_EQ(service->accounts().value().at(0).authorization_hint, "pet");
    ASSERT_TRUE(route(Json{{"@type", "authorizationStateWaitPremiumPurchase"}}));
    EXPECT_EQ(row(account.id).authorization_state, "premium_required");
    EXPECT_EQ(row(account.id).last_error, "Telegram requires a Premium purchase before this account can sign in.");
    // Signed in, but without TDLib the profile request cannot be sent: the row stays "ready".
    EXPECT_EQ(route(Json{{"@type", "authorizationStateReady"}}).error(), "Telegram account is not connected to TDLib.");
    EXPECT_EQ(row(account.id).authorization_state, "ready");
}

}  // namespace
}  // namespace qp::telegram
