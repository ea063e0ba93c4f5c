/*
 * Checks when desktop notices appear, how they are worded and what a click on one does. The tests
 * save settings to a database, raise notices through the show functions, which read those settings
 * back, and look at what the recording notifier, window and event sink received. Settings
 * therefore have to be saved before the notice is raised. A click is replayed through the
 * recorder, and its effects land in the window and event recorders that the shell points to.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "common/manual_clock.hpp"
#include "db/database.hpp"
#include "notifications/notifications.hpp"
#include "platform/recording_desktop.hpp"
#include "support/store_fixture.hpp"
#include "settings/store.hpp"

namespace qp::notifications {
namespace {

namespace fs = std::filesystem;

// The shell holds only the addresses of the recorders. Tests use this to point shell_.notifier at
// a recorder of their own, or at nothing, without touching the rest of the fixture.
class NotificationsTest : public qp::test::StoreTest {
protected:
    void SetUp() override {
        StoreTest::SetUp();
        // A fatal assertion in the base SetUp leaves only that function, so it has to be checked
        // for here before the setup goes on.
        if (HasFatalFailure()) return;
        shell_.window = &window_;
        shell_.notifier = &notifier_;
        shell_.events = &events_;
    }

    // Loads the saved settings, lets the caller change them and saves the whole set again, so
    // fields the caller does not touch keep their values. A failed assertion ends only this
    // helper, not the test that called it.
    void save(auto change) {
        auto settings = settings::Store(*database).load();
        ASSERT_TRUE(settings) << settings.error();
        change(*settings);
        ASSERT_TRUE(settings::Store(*database).save(*settings));
    }

    // Sets all three switches each time, so no case inherits one from the case before.
    void switches(bool enabled, bool campaign, bool telegram) {
        save([&](settings::AppSettings& s) {
            s.notifications_enabled = enabled;
            s.campaign_notifications = campaign;
            s.telegram_notifications = telegram;
        });
    }

    void campaign_paused() {
        // The false puts this notice under the campaign switch; telegram_disconnected passes true
        // and falls under the Telegram one.
        show(shell_, *database, false, "notifications.campaignPausedTitle", "notifications.campaignPausedBody",
             {{"campaign", "Spring"}});
    }
    void telegram_disconnected() {
        show(shell_, *database, true, "notifications.telegramDisconnectedTitle",
             "notifications.telegramDisconnectedBody", {{"account", "Sales"}});
    }
    void update_available() {
        // This call names no category, so only the master switch can silence it.
        show_general(shell_, *database, "updateNotificationTitle", "updateNotificationBody", {{"version", "1.2.0"}});
    }
    void new_message() { show_chat(shell_, *database, 7, "Sales", "-100123", "Support", "hello there"); }

    std::vector<std::string> titles() const {
        std::vector<std::string> result;
        for (const auto& request : notifier_.shown()) result.push_back(request.title);
        return result;
    }

    platform::RecordingWindow window_;
    platform::RecordingNotifier notifier_;
    platform::RecordingEvents events_;
    platform::Shell shell_;
};

TEST_F(NotificationsTest, master_and_category_switches_decide_which_notices_show) {
    struct Case {
        const char* name;
        bool enabled, campaign, telegram;
        std::vector<std::string> shown;
    };
    // The expected titles stand in the order in which the loop raises the notices, since the
    // comparison is by position. The update notice survives both categories being off and
    // disappears only with the master switch.
    const std::vector<Case> cases{
        {"all on", true, true, true,
         {"Campaign paused", "Telegram disconnected", "QuillPoster update available", "New Telegram message"}},
        {"master off silences everything", false, true, true, {}},
        {"campaigns off", true, false, true,
         {"Telegram disconnected", "QuillPoster update available", "New Telegram message"}},
        {"telegram off", true, true, false, {"Campaign paused", "QuillPoster update available"}},
        {"both categories off", true, false, false, {"QuillPoster update available"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh recorder for each case keeps the notices of earlier cases out of the comparison.
        platform::RecordingNotifier notifier;
        shell_.notifier = &notifier;
        switches(c.enabled, c.campaign, c.telegram);
        campaign_paused();
        telegram_disconnected();
        update_available();
        new_message();
        std::vector<std::string> shown;
        for (const auto& request : notifier.shown()) shown.push_back(request.title);
        EXPECT_EQ(shown, c.shown);
    }
}

TEST_F(NotificationsTest, texts_come_from_the_saved_language_with_parameters_filled) {
    struct Case {
        const char* language;
        const char* title;
        const char* body;
    };
    // "Spring" is the campaign parameter and must appear unchanged in each language, while the
    // text around it is translated.
    for (const Case& c : {Case{"en-US", "Campaign paused", "Spring has been paused."},
                          Case{"ms-MY", "Kempen dijeda", "Spring telah dijeda."},
                          Case{"zh-CN", "活动已暂停", "Spring 已暂停。"}}) {
        SCOPED_TRACE(c.language);
        platform::RecordingNotifier notifier;
        shell_.notifier = &notifier;
        save([&](settings::AppSettings& s) { s.language = c.language; });
        campaign_paused();
        ASSERT_EQ(notifier.shown().size(), 1u);
        EXPECT_EQ(notifier.shown()[0].title, c.title);
        EXPECT_EQ(notifier.shown()[0].body, c.body);
        EXPECT_FALSE(notifier.shown()[0].sound);
        EXPECT_FALSE(notifier.shown()[0].on_click) << "only chat notices have a click";
    }
}

TEST_F(NotificationsTest, unreadable_settings_or_no_notifier_suppress_every_notice) {
    // The parent directories do not exist, so the settings cannot be read. All three ways of
    // raising a notice must then stay silent instead of falling back to defaults that would show
    // it.
    const db::Database unreadable(dir.path() / "missing" / "nested" / "quillpost.sqlite3");
    show(shell_, unreadable, false, "notifications.campaignPausedTitle", "notifications.campaignPausedBody", {});
    show_general(shell_, unreadable, "updateNotificationTitle", "updateNotificationBody", {});
    show_chat(shell_, unreadable, 1, "a", "2", "c", "p");
    EXPECT_TRUE(notifier_.shown().empty());

    // From here the readable database is used again, which leaves the absent notifier as the only
    // obstacle.
    shell_.notifier = nullptr;
    campaign_paused();
    new_message();  // must not crash
}

TEST_F(NotificationsTest, chat_notice_click_brings_the_window_forward_and_emits_chat_open) {
    new_message();
    ASSERT_EQ(notifier_.shown().size(), 1u);
    const auto request = notifier_.shown()[0];
    EXPECT_EQ(request.title, "New Telegram message");
    EXPECT_EQ(request.body, "Sales · Support: hello there");
    EXPECT_TRUE(window_.calls().empty()) << "nothing happens before the click";
    EXPECT_TRUE(events_.events().empty());

    // No clock was passed to show_chat, so the click takes the system time. Reading that time on
    // both sides of the click gives the bounds for the milliseconds in the request id.
    const auto before = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::system_clock::now().time_since_epoch()).count();
    ASSERT_TRUE(notifier_.click(0));
    const auto after = std::chrono::duration_cast<std::chrono::milliseconds>(
                           std::chrono::system_clock::now().time_since_epoch()).count();

    // The order matters: the window is unminimized and shown before it is given the focus.
    EXPECT_EQ(window_.calls(), (std::vector<std::string>{"unminimize", "show", "focus"}));
    const auto events = events_.events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].name, "telegram-chat-open");
    const Json& payload = events[0].payload;
    std::vector<std::string> keys;
    for (const auto& [key, value] : payload.items()) keys.push_back(key);
    // The order of the keys is checked too. It is not alphabetical, so the payload has to keep the
    // order in which its keys were inserted.
    EXPECT_EQ(keys, (std::vector<std::string>{"requestId", "accountId", "chatId", "title"}));
    EXPECT_EQ(payload["accountId"], 7);
    // The chat id travels as a string, while the account id is a number.
    EXPECT_EQ(payload["chatId"], "-100123");
    EXPECT_EQ(payload["title"], "Support");
    const std::string request_id = payload["requestId"];
    // Searching backwards from position 0 can match only at the very start, so this tests the
    // prefix; the two characters of "7-" are then skipped to reach the milliseconds.
    ASSERT_EQ(request_id.rfind("7-", 0), 0u) << request_id;
    const long long millis = std::stoll(request_id.substr(2));
    EXPECT_GE(millis, before);
    EXPECT_LE(millis, after);

    // Every click is its own event.
    ASSERT_TRUE(notifier_.click(0));
    EXPECT_EQ(events_.events().size(), 2u);
}

TEST_F(NotificationsTest, the_click_is_timed_by_the_given_clock_when_it_happens) {
    auto clock = std::make_shared<ManualClock>(SystemTime(std::chrono::milliseconds(1772755200123)));
    show_chat(shell_, *database, 7, "Sales", "-100123", "Support", "hello there", clock);
    // The clock moves between showing and clicking: 1772755200123 plus 2000 ms gives the
    // 1772755202123 expected below. A time taken when the notice was shown would lack those two
    // seconds.
    clock->advance(std::chrono::seconds(2));
    ASSERT_TRUE(notifier_.click(0));
    const auto events = events_.events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].payload["requestId"], "7-1772755202123");
}

TEST_F(NotificationsTest, chat_notice_click_without_a_window_still_emits) {
    // With no window there is nothing to bring forward, so no window call is recorded, but the
    // event must still go out.
    window_.set_exists(false);
    new_message();
    ASSERT_TRUE(notifier_.click(0));
    EXPECT_TRUE(window_.calls().empty());
    EXPECT_EQ(events_.events().size(), 1u);
}

TEST_F(NotificationsTest, chat_notice_texts_follow_the_saved_language) {
    save([](settings::AppSettings& s) { s.language = "zh-CN"; });
    new_message();
    ASSERT_EQ(notifier_.shown().size(), 1u);
    EXPECT_EQ(notifier_.shown()[0].title, "新的 Telegram 消息");
    // The Chinese text has a full-width colon before the message, so the punctuation follows the
    // language as well as the title.
    EXPECT_EQ(notifier_.shown()[0].body, "Sales · Support：hello there");
}

TEST(ChatOpenPayload, request_id_is_account_and_click_milliseconds_clamped_at_the_epoch) {
    using namespace std::chrono;
    struct Case {
        std::int64_t account;
        system_clock::time_point at;
        const char* request_id;
    };
    // A negative account keeps its sign in front of the separator, giving "-3-5". A click time two
    // seconds before the epoch is raised to 0, giving "4-0", so the milliseconds part is never
    // negative.
    for (const Case& c : {Case{12, system_clock::time_point(milliseconds(1772755200123)), "12-1772755200123"},
                          Case{-3, system_clock::time_point(milliseconds(5)), "-3-5"},
                          Case{4, system_clock::time_point(milliseconds(-2000)), "4-0"}}) {
        const Json payload = chat_open_payload(c.account, "55", "Chat", c.at);
        EXPECT_EQ(payload["requestId"], c.request_id);
        EXPECT_EQ(payload["accountId"], c.account);
    }
}

}  // namespace
}  // namespace qp::notifications
