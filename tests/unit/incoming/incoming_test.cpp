#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <ctime>
#include <mutex>

#include "ai/ai_service.hpp"
#include "ai/telegram_incoming.hpp"
#include "auto_reply/incoming.hpp"
#include "settings/store.hpp"
#include "telegram/incoming.hpp"
#include "telegram/work_queue.hpp"
#include "unit/delivery/delivery_fixture.hpp"

namespace qp::telegram {
namespace {

using test::DeliveryTest;
using test::RecordedEvent;
using test::tdlib_error;

// What reached the two responders' entry points.
class Handoffs {
public:
    Handoffs() {
        auto_reply::set_incoming_observer([this](const auto_reply::IncomingAutoReply& m) {
            std::lock_guard lock(mutex_);
            rules_.push_back(m);
        });
        ai::set_telegram_incoming_observer([this](const ai::TelegramIncoming& m) {
            std::lock_guard lock(mutex_);
            ai_.push_back(m);
        });
    }
    ~Handoffs() {
        auto_reply::set_incoming_observer({});
        ai::set_telegram_incoming_observer({});
    }
    std::vector<auto_reply::IncomingAutoReply> rules() {
        std::lock_guard lock(mutex_);
        return rules_;
    }
    std::vector<ai::TelegramIncoming> ai() {
        std::lock_guard lock(mutex_);
        return ai_;
    }

private:
    std::mutex mutex_;
    std::vector<auto_reply::IncomingAutoReply> rules_;
    std::vector<ai::TelegramIncoming> ai_;
};

class IncomingTest : public DeliveryTest {
protected:
    void start_incoming() {
        auto seeded = ai::AiService::initialize(shell, *database, *logger, update);
        ASSERT_TRUE(seeded) << seeded.error();
        ai = std::make_shared<const ai::AiService>(*seeded);
        start_online();
    }

    void connected_at(std::int64_t when) {
        std::lock_guard lock(state_of(*service)->connected_since.mutex);
        state_of(*service)->connected_since.map[account.id] = when;
    }

    // Emits the updates, waits until the router has handled them and every task they started is done.
    void deliver(const std::vector<Json>& updates) {
        for (const auto& update : updates) emit(client(account.id), update);
        settle(client(account.id));
        ASSERT_TRUE(test::eventually([] { return running_incoming_tasks() == 0; }));
    }

    Handoffs handoffs;
};

Json text_message(std::int64_t id, const std::string& text, std::int64_t date, bool outgoing = false,
                  Json chat_id = test::kCustomerChat) {
    return Json{{"@type", "updateNewMessage"},
                {"message",
                 {{"@type", "message"},
                  {"id", id},
                  {"chat_id", chat_id},
                  {"is_outgoing", outgoing},
                  {"date", date},
                  {"content",
                   {{"@type", "messageText"},
                    {"text", {{"@type", "formattedText"}, {"text", text}, {"entities", Json::array()}}}}}}}};
}

Json photo_message(std::int64_t id, const std::string& caption, std::int64_t date) {
    return Json{{"@type", "updateNewMessage"},
                {"message",
                 {{"@type", "message"},
                  {"id", id},
                  {"chat_id", test::kCustomerChat},
                  {"is_outgoing", false},
                  {"date", date},
                  {"content",
                   {{"@type", "messagePhoto"},
                    {"caption", {{"@type", "formattedText"}, {"text", caption}, {"entities", Json::array()}}}}}}}};
}

TEST_F(IncomingTest, only_new_incoming_texts_of_a_connected_account_reach_the_responders) {
    start_incoming();
    const std::int64_t since = 1'700'000'000;
    connected_at(since);
    deliver({
        text_message(1, "  hello there \n", since + 100),
        text_message(2, "from my phone", since + 100, /*outgoing=*/true),
        photo_message(3, "", since + 100),
        photo_message(4, "  a caption ", since + 100),
        text_message(5, "   ", since + 100),
        text_message(6, "five seconds early", since - 5),
        text_message(7, "six seconds early", since - 6),
    });
    const auto rules = handoffs.rules();
    ASSERT_EQ(rules.size(), 3u);
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"1", "hello there"}, {"4", "a caption"}, {"6", "five seconds early"}};
    std::vector<std::pair<std::string, std::string>> got;
    for (const auto& r : rules) {
        EXPECT_EQ(r.account_id, account.id);
        EXPECT_EQ(r.chat_id, std::to_string(kChat));
        got.emplace_back(r.message_id, r.text);
    }
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, expected);

    const auto ai = handoffs.ai();
    ASSERT_EQ(ai.size(), 3u);
    std::vector<std::string> ai_texts;
    for (const auto& m : ai) ai_texts.push_back(m.text);
    std::sort(ai_texts.begin(), ai_texts.end());
    EXPECT_EQ(ai_texts, (std::vector<std::string>{"a caption", "five seconds early", "hello there"}));

    // Every one of them, handed over or not, reaches the page.
    for (int id = 1; id <= 7; ++id) {
        EXPECT_TRUE(events.wait_for([&](const RecordedEvent& e) {
            return e.name == "telegram-chat-update" && e.payload["kind"] == "updateNewMessage" &&
                   e.payload["update"]["message"]["id"] == id && e.payload["chatId"] == std::to_string(kChat);
        })) << id;
    }
}

TEST_F(IncomingTest, an_account_not_connected_in_this_run_answers_nothing) {
    start_incoming();
    deliver({text_message(1, "anyone there?", std::time(nullptr))});
    EXPECT_TRUE(handoffs.rules().empty());
    EXPECT_TRUE(handoffs.ai().empty());
    EXPECT_EQ(notifier.shown().size(), 1u);
}

TEST_F(IncomingTest, a_refused_hand_off_is_logged_and_neither_shown_nor_notified) {
    start_incoming();
    connected_at(0);
    struct Case {
        Json update;
        std::string error;
    };
    const std::vector<Case> cases = {
        {Json{{"@type", "updateNewMessage"}}, "AUTO_REPLY_MESSAGE_INVALID"},
        {text_message(1, "hi", 100, false, "4242"), "AUTO_REPLY_CHAT_INVALID"},
        {[] {
             auto update = text_message(1, "hi", 100);
             update["message"]["id"] = 1.5;
             return update;
         }(),
         "AUTO_REPLY_MESSAGE_INVALID"},
    };
    for (const auto& c : cases) {
        events.clear();
        deliver({c.update});
        EXPECT_TRUE(events.events("telegram-chat-update").size() == 1u) << c.error;  // only the settle marker
        EXPECT_NE(log_text().find(c.error), std::string::npos) << c.error;
    }
    EXPECT_TRUE(notifier.shown().empty());
    EXPECT_TRUE(handoffs.rules().empty());
}

TEST_F(IncomingTest, a_new_message_is_notified_with_its_preview_unless_muted) {
    start_incoming();
    add_chat({{"@type", "chat"}, {"id", 77}, {"title", "Quiet group"},
              {"type", {{"@type", "chatTypeBasicGroup"}}},
              {"notification_settings", {{"@type", "chatNotificationSettings"}, {"mute_for", 3600}}}});
    add_chat({{"@type", "chat"}, {"id", 78}, {"type", {{"@type", "chatTypePrivate"}}},
              {"notification_settings", {{"mute_for", 0}}}});
    auto settings = settings::Store(*database).load();
    ASSERT_TRUE(settings);

    deliver({text_message(1, "Where is my order?", 100),
             text_message(2, "muted", 100, false, 77),
             text_message(3, "mine", 100, /*outgoing=*/true),
             photo_message(4, "", 100)});
    auto shown = notifier.shown();
    std::sort(shown.begin(), shown.end());
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"New Telegram message", "Campaign desk \u00b7 Customer: Photo"},
        {"New Telegram message", "Campaign desk \u00b7 Customer: Where is my order?"},
    };
    EXPECT_EQ(shown, expected);

    // Without previews the text stays private; a chat without a title is called "Telegram".
    settings->message_preview_notifications = false;
    ASSERT_TRUE(settings::Store(*database).save(*settings));
    deliver({text_message(5, "secret text", 100, false, 78)});
    ASSERT_EQ(notifier.shown().size(), 3u);
    EXPECT_EQ(notifier.shown().back().second, "Campaign desk \u00b7 Telegram: New message");

    // A chat that cannot be looked up, or notifications switched off, show nothing.
    deliver({text_message(6, "unknown chat", 100, false, 999)});
    settings->telegram_notifications = false;
    ASSERT_TRUE(settings::Store(*database).save(*settings));
    deliver({text_message(7, "switched off", 100)});
    EXPECT_EQ(notifier.shown().size(), 3u);
}

TEST_F(IncomingTest, the_chat_context_tells_private_from_group_and_refuses_the_rest) {
    start_incoming();
    const std::string long_title(170, 'x');
    struct Case {
        std::int64_t id;
        Json type;
        Json title;
        std::string kind, expected_title;
    };
    const std::vector<Case> cases = {
        {501, {{"@type", "chatTypePrivate"}}, "Ann", "private", "Ann"},
        {502, {{"@type", "chatTypeSecret"}}, "Secret", "private", "Secret"},
        {503, {{"@type", "chatTypeBasicGroup"}}, long_title, "group", std::string(160, 'x')},
        {504, {{"@type", "chatTypeSupergroup"}, {"is_channel", true}}, 5, "group", ""},
    };
    for (const auto& c : cases) {
        add_chat({{"@type", "chat"}, {"id", c.id}, {"type", c.type}, {"title", c.title}});
        auto context = service->auto_reply_chat_context(account.id, "+" + std::to_string(c.id));
        ASSERT_TRUE(context) << c.id << ": " << context.error();
        EXPECT_EQ(context->kind, c.kind) << c.id;
        EXPECT_EQ(context->title, c.expected_title) << c.id;
    }
    add_chat({{"@type", "chat"}, {"id", 505}, {"type", {{"@type", "chatTypeUnknown"}}}});
    add_chat({{"@type", "chat"}, {"id", 506}});
    EXPECT_EQ(service->auto_reply_chat_context(account.id, "505").error(), "AUTO_REPLY_CHAT_UNSUPPORTED");
    EXPECT_EQ(service->auto_reply_chat_context(account.id, "506").error(), "AUTO_REPLY_CHAT_UNSUPPORTED");
    for (const std::string bad : {"", " 501", "501 ", "5o1", "-"}) {
        EXPECT_EQ(service->auto_reply_chat_context(account.id, bad).error(), "AUTO_REPLY_CHAT_INVALID") << bad;
    }
    EXPECT_EQ(service->auto_reply_chat_context(account.id, "999").error(), "CONTACT_SYNC_FAILED:Chat not found");
}

}  // namespace
}  // namespace qp::telegram

namespace qp::telegram {
namespace {

TEST_F(IncomingTest, a_message_from_one_of_the_operators_own_accounts_reaches_no_responder) {
    start_incoming();
    connected_at(0);
    // A second local account signed in as user 4242; the runtime learns of it when the account changes.
    ASSERT_TRUE(AccountStore(*database).update_profile(account.id, "4242", "Desk", std::nullopt, std::nullopt));
    service->emit(account.id);
    const auto from = [](std::int64_t id, Json sender) {
        auto update = text_message(id, "price", 100);
        update["message"]["sender_id"] = std::move(sender);
        return update;
    };
    deliver({from(1, {{"@type", "messageSenderUser"}, {"user_id", 4242}}),
             from(2, {{"@type", "messageSenderUser"}, {"user_id", 4243}}),
             from(3, {{"@type", "messageSenderChat"}, {"chat_id", 4242}})});
    std::vector<std::string> rules;
    for (const auto& m : handoffs.rules()) rules.push_back(m.message_id);
    std::sort(rules.begin(), rules.end());
    EXPECT_EQ(rules, (std::vector<std::string>{"2", "3"}));
    EXPECT_EQ(handoffs.ai().size(), 2u);
}

TEST(WorkQueue, runs_jobs_on_a_bounded_number_of_threads_and_drops_what_does_not_fit) {
    WorkQueue queue("qp-test-queue", 2, 3);
    std::mutex mutex;
    std::condition_variable changed;
    bool release = false;
    int started = 0;
    int finished = 0;
    const auto job = [&] {
        std::unique_lock lock(mutex);
        ++started;
        changed.notify_all();
        changed.wait(lock, [&] { return release; });
        ++finished;
        changed.notify_all();
    };
    // Two run at once and hold their threads; three more wait; the sixth does not fit.
    for (int i = 0; i < 2; ++i) EXPECT_TRUE(queue.post(job)) << i;
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(30), [&] { return started == 2; }));
    }
    for (int i = 2; i < 5; ++i) EXPECT_TRUE(queue.post(job)) << i;
    EXPECT_FALSE(queue.post(job));
    {
        std::unique_lock lock(mutex);
        EXPECT_EQ(started, 2);
        release = true;
        changed.notify_all();
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(30), [&] { return finished == 5; }));
    }
    // Once stopped, nothing more is taken.
    queue.stop();
    EXPECT_FALSE(queue.post(job));
}

TEST(WorkQueue, stopping_drops_the_jobs_that_have_not_started) {
    WorkQueue queue("qp-test-queue", 1, 10);
    std::mutex mutex;
    std::condition_variable changed;
    bool release = false;
    bool running = false;
    bool finished = false;
    auto dropped = std::make_shared<int>(0);
    ASSERT_TRUE(queue.post([&] {
        std::unique_lock lock(mutex);
        running = true;
        changed.notify_all();
        changed.wait(lock, [&] { return release; });
        finished = true;
        changed.notify_all();
    }));
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(30), [&] { return running; }));
    }
    bool ran = false;
    ASSERT_TRUE(queue.post([&ran, dropped] { ran = true; }));
    EXPECT_EQ(dropped.use_count(), 2);
    queue.stop();
    // The waiting job is gone, with whatever it held.
    EXPECT_EQ(dropped.use_count(), 1);
    {
        std::unique_lock lock(mutex);
        release = true;
        changed.notify_all();
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(30), [&] { return finished; }));
    }
    EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace qp::telegram
