/*
 * Checks how the tray icon, its menu and the main window react to saved settings and campaign
 * statuses. Recording doubles stand in for the window, the tray and the application control, while
 * settings and campaigns are kept in a test database. setup connects the menu and the window
 * events, so it has to run before a test picks a menu entry or fires an event through the double.
 * Settings are changed after that without another setup, which shows that they are read again at
 * each event or refresh.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "db/database.hpp"
#include "desktop/desktop.hpp"
#include "desktop/tray_images.hpp"
#include "platform/recording_desktop.hpp"
#include "support/store_fixture.hpp"
#include "settings/store.hpp"

namespace qp::desktop {
namespace {

namespace fs = std::filesystem;
using platform::WindowEvent;

// The shell only borrows pointers to the other members. It is declared last and so destroyed
// first, which means that its pointers never outlive what they refer to.
class DesktopTest : public qp::test::StoreTest {
protected:
    void SetUp() override {
        StoreTest::SetUp();
        // A fatal assertion in the base SetUp returns only from that function, so it has to be
        // asked for here before its data is used.
        if (HasFatalFailure()) return;
        state_ = make_desktop_state(generated_base_image());
        shell_.data_directory = data_directory();
        shell_.window = &window_;
        shell_.tray = &tray_;
        shell_.control = &control_;
        shell_.desktop = state_.get();
    }

    // Loads, changes and saves the whole settings object, so fields that a test does not touch
    // keep their values from earlier calls.
    void save(auto change) {
        auto settings = settings::Store(*database).load();
        ASSERT_TRUE(settings) << settings.error();
        change(*settings);
        ASSERT_TRUE(settings::Store(*database).save(*settings));
    }

    // Fills in just the name and status and leaves the other columns to the table's defaults. A
    // failed assertion leaves this helper but not the calling test.
    void add_campaign(const std::string& name, const std::string& status) {
        auto connection = database->connect();
        ASSERT_TRUE(connection) << connection.error();
        auto statement = connection->prepare("INSERT INTO campaigns (name, status) VALUES (?1, ?2)");
        ASSERT_TRUE(statement) << statement.error();
        ASSERT_TRUE(statement->bind(1, name).bind(2, status).run());
    }

    // Updates every campaign of that name, so tests that need to change one row must use distinct
    // names.
    void set_status(const std::string& name, const std::string& status) {
        auto connection = database->connect();
        ASSERT_TRUE(connection);
        auto statement = connection->prepare("UPDATE campaigns SET status = ?2 WHERE name = ?1");
        ASSERT_TRUE(statement);
        ASSERT_TRUE(statement->bind(1, name).bind(2, status).run());
    }

    // A handle whose file cannot be opened: every settings read and query fails.
    db::Database broken() const { return db::Database(dir.path() / "missing" / "nested" / "quillpost.sqlite3"); }

    // Owns the state that the shell points to and keeps the base and sending images, against which
    // the tests compare the tray.
    std::unique_ptr<DesktopState> state_;
    platform::RecordingWindow window_;
    platform::RecordingTray tray_;
    platform::RecordingAppControl control_;
    platform::Shell shell_;
};

TEST_F(DesktopTest, setup_builds_the_menu_in_the_saved_language_and_shows_the_idle_tray) {
    struct Case {
        const char* language;
        const char* open;
        const char* quit;
    };
    for (const Case& c : {Case{"en-US", "Open QuillPoster", "Quit QuillPoster"},
                          Case{"ms-MY", "Buka QuillPoster", "Keluar QuillPoster"},
                          Case{"zh-CN", "打开 QuillPoster", "退出 QuillPoster"}}) {
        SCOPED_TRACE(c.language);
        save([&](settings::AppSettings& s) { s.language = c.language; });
        // setup runs once per language on the same tray, and without clearing, the counts of
        // exactly one image and one title would fail from the second round on.
        tray_.clear();
        ASSERT_TRUE(setup(shell_, *database));
        const auto menu = tray_.menu();
        ASSERT_EQ(menu.size(), 2u);
        EXPECT_EQ(menu[0].id, "tray-open");
        EXPECT_EQ(menu[0].label, c.open);
        EXPECT_EQ(menu[1].id, "tray-quit");
        EXPECT_EQ(menu[1].label, c.quit);
        ASSERT_EQ(tray_.images().size(), 1u);
        EXPECT_EQ(tray_.images()[0].rgba, state_->base_image.rgba);
        EXPECT_EQ(tray_.titles(), std::vector<std::string>{"QuillPoster"});
    }
}

TEST_F(DesktopTest, tray_menu_opens_the_window_and_quit_sets_the_flag_before_exiting) {
    ASSERT_TRUE(setup(shell_, *database));
    tray_.choose("tray-open");
    // The order matters in this comparison: the window is shown, then restored, then focused.
    EXPECT_EQ(window_.calls(), (std::vector<std::string>{"show", "unminimize", "focus"}));
    EXPECT_TRUE(control_.calls().empty());

    window_.clear();
    // An unknown menu id must have no effect at all, in particular not fall through to quitting.
    tray_.choose("tray-elsewhere");
    EXPECT_TRUE(window_.calls().empty());
    EXPECT_TRUE(control_.calls().empty());
    EXPECT_FALSE(state_->quitting.load());

    tray_.choose("tray-quit");
    EXPECT_TRUE(state_->quitting.load());
    EXPECT_EQ(control_.calls(), std::vector<std::string>{"exit 0"});
    // With the flag set, a close during the exit is never turned into hiding.
    save([](settings::AppSettings& s) { s.minimize_on_close = true; });
    // false means that the close is not cancelled. minimize_on_close has just been switched on and
    // would normally hide the window, so only the quitting flag can explain the result.
    EXPECT_FALSE(window_.fire(WindowEvent::CloseRequested));
    EXPECT_TRUE(window_.calls().empty());
}

TEST_F(DesktopTest, show_main_window_does_nothing_without_a_window) {
    // A window can be missing in two ways: the object is there but reports that no window exists,
    // or the pointer itself is null.
    window_.set_exists(false);
    show_main_window(shell_);
    EXPECT_TRUE(window_.calls().empty());
    shell_.window = nullptr;
    show_main_window(shell_);  // must not crash
}

TEST_F(DesktopTest, closing_and_minimising_hide_by_the_settings) {
    ASSERT_TRUE(setup(shell_, *database));
    struct Case {
        const char* name;
        bool minimize_on_close;
        bool minimize_to_tray;
        bool minimized;
        WindowEvent event;
        bool cancelled;
        bool hidden;
    };
    // Minimising arrives as a Resized event and is told from a plain resize by the window's
    // minimized state. Hiding and cancelling are separate results: a close is cancelled and
    // hidden, a minimise is hidden without cancelling anything. The fourth case keeps
    // minimize_on_close on to show that it has no influence on minimising.
    const std::vector<Case> cases{
        {"close hides when minimizeOnClose", true, true, false, WindowEvent::CloseRequested, true, true},
        {"close proceeds without minimizeOnClose", false, true, false, WindowEvent::CloseRequested, false, false},
        {"minimise hides when minimizeToTray", true, true, true, WindowEvent::Resized, false, true},
        {"minimise stays without minimizeToTray", true, false, true, WindowEvent::Resized, false, false},
        {"a plain resize does nothing", true, true, false, WindowEvent::Resized, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        save([&](settings::AppSettings& s) {
            s.minimize_on_close = c.minimize_on_close;
            s.minimize_to_tray = c.minimize_to_tray;
        });
        window_.clear();
        window_.set_minimized(c.minimized);
        EXPECT_EQ(window_.fire(c.event), c.cancelled);
        EXPECT_EQ(window_.calls(), c.hidden ? std::vector<std::string>{"hide"} : std::vector<std::string>{});
    }
}

TEST_F(DesktopTest, unreadable_settings_let_the_close_proceed_and_leave_a_minimised_window) {
    const db::Database unreadable = broken();
    window_.set_minimized(true);
    // The handler is called directly because setup would have tied the window to the working
    // database.
    EXPECT_FALSE(handle_window_event(shell_, unreadable, WindowEvent::CloseRequested));
    EXPECT_FALSE(handle_window_event(shell_, unreadable, WindowEvent::Resized));
    EXPECT_TRUE(window_.calls().empty());
}

TEST_F(DesktopTest, indicator_shows_sending_for_the_four_sending_statuses_only) {
    struct Case {
        const char* status;
        bool sending;
    };
    // Statuses are matched exactly, so "RUNNING" in capitals counts as idle.
    for (const Case& c : {Case{"queued", true}, Case{"running", true}, Case{"waiting", true}, Case{"rate_limited", true},
                          Case{"scheduled", false}, Case{"paused", false}, Case{"draft", false},
                          Case{"completed", false}, Case{"cancelled", false}, Case{"RUNNING", false}}) {
        SCOPED_TRACE(c.status);
        add_campaign("only", c.status);
        tray_.clear();
        refresh_campaign_indicator(shell_, *database);
        ASSERT_EQ(tray_.images().size(), 1u);
        ASSERT_EQ(tray_.titles().size(), 1u);
        EXPECT_EQ(tray_.images()[0].rgba, c.sending ? state_->sending_image.rgba : state_->base_image.rgba);
        EXPECT_EQ(tray_.titles()[0], c.sending ? "QuillPoster - Campaign sending" : "QuillPoster");
        auto connection = database->connect();
        // Each status must be judged alone; a "running" row left behind would keep the indicator
        // on sending for every case after it.
        ASSERT_TRUE(connection->exec("DELETE FROM campaigns"));
    }
}

TEST_F(DesktopTest, indicator_follows_the_last_sending_campaign_and_the_current_language) {
    add_campaign("first", "running");
    add_campaign("second", "running");
    // With two running campaigns, pausing the first changes nothing, since the second is still
    // sending. The language then changes the title without a new setup, and only pausing the
    // second brings back the idle title, which is the same in Chinese.
    refresh_campaign_indicator(shell_, *database);
    set_status("first", "paused");
    refresh_campaign_indicator(shell_, *database);
    save([](settings::AppSettings& s) { s.language = "zh-CN"; });
    refresh_campaign_indicator(shell_, *database);
    set_status("second", "paused");
    refresh_campaign_indicator(shell_, *database);

    const auto titles = tray_.titles();
    EXPECT_EQ(titles, (std::vector<std::string>{"QuillPoster - Campaign sending", "QuillPoster - Campaign sending",
                                                "QuillPoster - 群发活动正在发送", "QuillPoster"}));
    const auto images = tray_.images();
    // Each of the four refreshes sets the image once, even when it has not changed.
    ASSERT_EQ(images.size(), 4u);
    EXPECT_EQ(images[2].rgba, state_->sending_image.rgba);
    EXPECT_EQ(images[3].rgba, state_->base_image.rgba);
}

TEST_F(DesktopTest, indicator_shows_idle_when_the_databasefails_and_nothing_without_a_tray) {
    // The working database does hold a running campaign, so the idle title below can only come
    // from the failing one.
    add_campaign("running", "running");
    refresh_campaign_indicator(shell_, broken());
    EXPECT_EQ(tray_.titles(), std::vector<std::string>{"QuillPoster"});

    tray_.clear();
    // The recording tray was cleared just before, so an empty list proves that nothing reached it
    // through another path.
    shell_.tray = nullptr;
    refresh_campaign_indicator(shell_, *database);
    EXPECT_TRUE(tray_.titles().empty());
}

}  // namespace
}  // namespace qp::desktop
