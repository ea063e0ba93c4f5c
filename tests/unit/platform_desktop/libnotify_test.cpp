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

TEST_F(LibnotifyTest, notice_reaches_the_server_and_its_click_runs_on_the_gtk_thread) {
    const std::string title = "QP notice " + std::to_string(::getpid());
    std::atomic<int> clicks{0};
    std::atomic<bool> on_gtk_thread{false};
    auto notifier = LibnotifyNotifier::create();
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

    // dunst's "action" on the newest notice invokes its default action, exactly as a click does.
    ASSERT_EQ(std::system("dunstctl action 0 >/dev/null 2>&1"), 0);
    ASSERT_TRUE(testing::pump_until([&] { return clicks.load() > 0; }));
    testing::pump_pending();
    EXPECT_EQ(clicks.load(), 1);
    EXPECT_TRUE(on_gtk_thread.load());
}

TEST_F(LibnotifyTest, notice_without_a_click_has_no_action_and_never_blocks) {
    auto notifier = LibnotifyNotifier::create();
    const std::string title = "QP quiet " + std::to_string(::getpid());
    notifier->show({title, "body", false, {}});
    EXPECT_TRUE(testing::pump_until([&] { return read_file(log_).find(title) != std::string::npos; }));
}

}  // namespace
}  // namespace qp::platform
