#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/libnotify_notifier.hpp"
#include "unit/platform_desktop/gtk_pump.hpp"

namespace qp::platform {
namespace {

std::string read_file(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The project's test session runs dunst, which prints every notice to the file named by
// QP_NOTIFICATIONS_LOG and can invoke a notice's default action like a click.
class LibnotifyTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!testing::have_display()) GTEST_SKIP() << "needs a display (run inside scripts/test)";
        const char* log = std::getenv("QP_NOTIFICATIONS_LOG");
        if (log == nullptr) GTEST_SKIP() << "needs the notification server of scripts/test";
        log_ = log;
    }
    std::string log_;
};

// One test, so that no other notice of this suite can arrive between showing the clickable notice and
// invoking the newest notice's action.
TEST_F(LibnotifyTest, notices_reach_the_server_and_a_click_runs_on_the_gtk_thread) {
    auto notifier = LibnotifyNotifier::create();
    const std::string quiet = "QP quiet " + std::to_string(::getpid());
    notifier->show({quiet, "no action here", false, {}});
    ASSERT_TRUE(testing::pump_until([&] { return read_file(log_).find(quiet) != std::string::npos; }));
    // Position 0 of dunst's "action" is the oldest notice on screen; only the clickable one may be there.
    ASSERT_EQ(std::system("dunstctl close-all >/dev/null 2>&1"), 0);

    const std::string title = "QP notice " + std::to_string(::getpid());
    std::atomic<int> clicks{0};
    std::atomic<bool> on_gtk_thread{false};
    NotificationRequest request;
    request.title = title;
    request.body = "Sales · Support: hello";
    request.on_click = [&] {
        on_gtk_thread = gtk::on_main_thread();
        ++clicks;
    };
    std::thread([&] { notifier->show(request); }).join();
    ASSERT_TRUE(testing::pump_until([&] { return read_file(log_).find(title) != std::string::npos; }));
    const std::string log = read_file(log_);
    EXPECT_NE(log.find("Sales · Support: hello"), std::string::npos);
    EXPECT_NE(log.find("appname: 'QuillPoster'"), std::string::npos);
    EXPECT_NE(log.find("desktop_entry: 'com.quillpost.desktop'"), std::string::npos);

    // dunst's "action" invokes the notice's default action, exactly as a click does.
    ASSERT_EQ(std::system("dunstctl action 0 >/dev/null 2>&1"), 0);
    ASSERT_TRUE(testing::pump_until([&] { return clicks.load() > 0; }));
    testing::pump_pending();
    EXPECT_EQ(clicks.load(), 1);
    EXPECT_TRUE(on_gtk_thread.load());
}

}  // namespace
}  // namespace qp::platform
