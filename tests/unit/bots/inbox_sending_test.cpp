// The operator's reply from the bot inbox: the checks before anything is sent, the keyboard, and the
// stored record.
#include <future>

#include "bot_answers_fixture.hpp"

namespace qp::bots::test {
namespace {

// Turns the service's callback-based send into a blocking call, so a test can check the answer,
// the requests the fake Bot API received and the stored rows one after another.
class InboxSendingTest : public BotAnswersTest {
protected:
    Result<BotMessage> send(const std::string& text, KeyboardRows rows = {}, std::int64_t bot = 1) {
        // The callback holds a reference to this local promise, which stays alive because get()
        // below blocks until a value is set. The service must therefore answer exactly once: a
        // second set_value would throw, and no answer would hang the test.
        std::promise<Result<BotMessage>> done;
        auto answer = done.get_future();
        service->send_text(bot, "42", text, std::move(rows),
                           [&done](Result<BotMessage> sent) { done.set_value(std::move(sent)); });
        return answer.get();
    }
    static KeyboardRows url_row() {
        BotButton button;
        button.text = "Site";
        button.kind = "url";
        button.url = "https://example.org";
        return {{button}};
    }
};

TEST_F(InboxSendingTest, texts_are_refused_when_blank_or_longer_than_4096_bytes) {
    struct Case {
        std::string name;
        std::string text;
        bool sends;
    };
    // 4096 characters of two UTF-8 bytes make 8192 bytes, so this case shows that the limit counts
    // bytes, not characters.
    std::string multibyte;
    for (int i = 0; i < 4096; ++i) multibyte += "é";
    const std::vector<Case> cases = {
        {"blank", " \n\t ", false},
        {"4096 bytes", std::string(4096, 'a'), true},
        {"4097 bytes", std::string(4097, 'a'), false},
        {"4096 two-byte characters", multibyte, false},
        {"untrimmed", "  hi  ", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the previous case's requests, which would otherwise break the empty and size-one
        // checks below.
        fake.reset();
        const auto answer = send(c.text);
        EXPECT_EQ(static_cast<bool>(answer), c.sends);
        if (!c.sends) {
            EXPECT_EQ(answer.error(), "BOT_MESSAGE_INVALID");
            EXPECT_TRUE(fake.requests().empty());
        } else {
            ASSERT_EQ(sent().size(), 1u);
            EXPECT_EQ(Json::parse(sent()[0].body)["text"], c.text);
        }
    }
}

TEST_F(InboxSendingTest, the_answer_is_the_stored_record_sent_by_the_user) {
    // A disabled bot can still send a reply from the inbox.
    exec("UPDATE telegram_bots SET enabled=0");
    const auto sent = send("Hello");
    ASSERT_TRUE(sent) << sent.error();
    EXPECT_EQ(sent->text, "Hello");
    EXPECT_EQ(sent->sent_by, "user");
    EXPECT_TRUE(sent->is_outgoing);
    // Without rows the body has no reply_markup member at all.
    EXPECT_EQ(fake.requests().at(0).body, R"({"chat_id":"42","text":"Hello"})");
    EXPECT_EQ(query_text("SELECT sent_by||'|'||text FROM bot_messages WHERE is_outgoing=1"), "user|Hello");
}

TEST_F(InboxSendingTest, buttons_go_out_as_an_inline_keyboard_and_an_empty_row_is_refused) {
    ASSERT_TRUE(send("Look", url_row()));
    EXPECT_EQ(Json::parse(fake.requests().at(0).body)["reply_markup"],
              Json::parse(R"({"inline_keyboard":[[{"text":"Site","url":"https://example.org"}]]})"));
    fake.reset();
    // One row without buttons is refused, unlike the default of no rows, which sends plain text.
    const auto refused = send("Look", KeyboardRows{{}});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "BOT_BUTTON_INVALID");
    EXPECT_TRUE(fake.requests().empty());
}

TEST_F(InboxSendingTest, nothing_goes_out_while_a_required_update_is_pending) {
    update.set_required(true);
    const auto sent = send("Hello");
    ASSERT_FALSE(sent);
    EXPECT_EQ(sent.error(), update::kUpdateRequiredText);
    EXPECT_TRUE(fake.requests().empty());
    EXPECT_EQ(query_int("SELECT count(*) FROM bot_messages"), 0);
}

TEST_F(InboxSendingTest, a_refused_send_stores_nothing_and_an_unknown_bot_is_no_row) {
    // A 429 from the Bot API becomes BOT_RATE_LIMIT, and no record is written for the failed send.
    fake.script(kToken, "sendMessage", fake_bot_api::FakeBotApi::envelope({{"ok", false}, {"error_code", 429}}, 429));
    const auto limited = send("Hello");
    ASSERT_FALSE(limited);
    EXPECT_EQ(limited.error(), "BOT_RATE_LIMIT");
    EXPECT_EQ(query_int("SELECT count(*) FROM bot_messages"), 0);
    // Bot 9 has no row, so the lookup's own error comes back.
    const auto unknown = send("Hello", {}, 9);
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error(), "Query returned no rows");
}

}  // namespace
}  // namespace qp::bots::test
