// The sending interface's withdrawal and the chat reader, against the TDLib double.
#include <gtest/gtest.h>

#include "delivery_fixture.hpp"
#include "telegram/delivery.hpp"

namespace qp::telegram {
namespace {

using test::DeliveryTest;
using test::plain;

TEST_F(DeliveryTest, a_cancelled_message_is_deleted_for_everyone) {
    start_online();
    const auto sent = service->send_campaign_text(account.id, std::to_string(kChat), "Hi");
    ASSERT_TRUE(sent) << sent.error();

    // Goes through a const reference to the interface, so the call must work for callers that know
    // nothing else of the service.
    const MessageSender& sender = *service;
    ASSERT_TRUE(sender.cancel_message(account.id, std::to_string(kChat), *sent));
    const auto deletes = sent_requests("deleteMessages");
    ASSERT_EQ(deletes.size(), 1u);
    // The string ids must arrive as numbers, and revoke makes TDLib delete the message for the
    // other side too.
    EXPECT_EQ(deletes[0], plain(Json{{"@type", "deleteMessages"},
                                     {"chat_id", kChat},
                                     {"message_ids", Json::array({std::stoll(*sent)})},
                                     {"revoke", true}}));
}

TEST_F(DeliveryTest, a_cancel_with_an_unreadable_id_sends_nothing) {
    start_online();
    struct Case {
        std::string chat;
        std::string message;
        const char* error;
    };
    // Each case spoils one id. "4x2" and "5 " begin with a digit, so a conversion that stops at
    // the first bad character would accept them as 4 and 5.
    const std::vector<Case> cases = {
        {"", "5", "CAMPAIGN_CHAT_ID_INVALID"},
        {"4x2", "5", "CAMPAIGN_CHAT_ID_INVALID"},
        {std::to_string(kChat), "", "CAMPAIGN_MESSAGE_ID_INVALID"},
        {std::to_string(kChat), "5 ", "CAMPAIGN_MESSAGE_ID_INVALID"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(service->cancel_message(account.id, c.chat, c.message).error(), c.error) << c.chat << "/" << c.message;
    }
    // Checked after the loop, so it covers the four cases together: the ids are rejected before a
    // request is made.
    EXPECT_TRUE(sent_requests("deleteMessages").empty());
}

TEST_F(DeliveryTest, the_chat_reader_answers_tdlib_objects_and_the_request_errors) {
    start_online();
    const ChatReader& reader = *service;
    const auto chat = reader.chat(account.id, kChat);
    ASSERT_TRUE(chat) << chat.error();
    EXPECT_EQ((*chat)["title"], "Customer");
    // Looks at the latest getChat, as earlier ones may be in the log.
    EXPECT_EQ(sent_requests("getChat").back(), plain(Json{{"@type", "getChat"}, {"chat_id", kChat}}));

    // Chat 5242 was never added to the double, so the lookup fails.
    EXPECT_FALSE(reader.chat(account.id, kChat + 1000));
    // No account with this id was started, which is reported as a lost connection and not as a
    // missing chat.
    EXPECT_EQ(reader.chat(account.id + 100, kChat).error(),
              "The Telegram account is not connected to TDLib. Reconnect it first.");
}

}  // namespace
}  // namespace qp::telegram
