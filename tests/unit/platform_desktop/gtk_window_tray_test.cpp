/*
 * Drives a real GTK window and a real tray through their public calls and checks the state they
 * report afterwards. Each test builds its backend below a fresh temporary directory, which later
 * holds the tray's icon files. The window applies requests through the GTK main loop, and that
 * loop runs only while the test thread pumps it, so window checks follow a wait instead of coming
 * straight after the call. Tray checks read the result directly, without pumping.
 */
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cstdlib>
#include <fstream>
#include <thread>

#include "desktop/tray_images.hpp"
#include "platform/gtk_tray.hpp"
#include "platform/gtk_window.hpp"
#include "platform/png_image.hpp"
#include "support/temp_dir.hpp"
#include "unit/platform_desktop/gtk_pump.hpp"

namespace qp::platform {
namespace {

namespace fs = std::filesystem;

class GtkBackendTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A skip inside SetUp also keeps the test body from running, so the bodies can assume that
        // GTK is initialised.
        if (!testing::have_display()) GTEST_SKIP() << "needs a display (run inside scripts/test)";
    }
    test::TempDir temp_{"gtk"};
    // Declared after temp_ because members are initialised in declaration order and this one reads
    // temp_.
    const fs::path root_ = temp_.path();
};

TEST_F(GtkBackendTest, window_is_built_hidden_with_its_title_and_sizes_and_shows_and_hides) {
    auto window = GtkWebWindow::create(root_);
    ASSERT_TRUE(window) << window.error();
    GtkWebWindow& main = **window;
    EXPECT_TRUE(main.exists());
    EXPECT_FALSE(main.is_visible());
    EXPECT_STREQ(gtk_window_get_title(main.native()), "QuillPoster");
    gint width = 0, height = 0;
    gtk_window_get_default_size(main.native(), &width, &height);
    EXPECT_EQ(width, 1440);
    EXPECT_EQ(height, 900);
    EXPECT_NE(gtk_window_get_icon_list(main.native()), nullptr);

    main.show();
    EXPECT_TRUE(testing::pump_until([&] { return main.is_visible(); }));
    main.hide();
    EXPECT_TRUE(testing::pump_until([&] { return !main.is_visible(); }));

    // Requests from another thread reach the window through its main loop.
    std::thread([&] {
        // The thread is joined before this one pumps again, so these calls must return without
        // waiting for the main loop. A blocking call would hang the join, as nobody would be
        // running the loop.
        main.show();
        main.unminimize();
        main.focus();
    }).join();
    EXPECT_TRUE(testing::pump_until([&] { return main.is_visible(); }));
}

TEST_F(GtkBackendTest, a_close_the_handler_cancels_keeps_the_window_otherwise_it_ends) {
    auto window = GtkWebWindow::create(root_);
    ASSERT_TRUE(window) << window.error();
    GtkWebWindow& main = **window;
    bool cancel = true;
    std::vector<WindowEvent> events;
    int closed = 0;
    // Returning true cancels the close. The handler hides the window itself, so a cancelled close
    // leaves a window that exists but is not visible.
    main.set_event_handler([&](WindowEvent event) {
        events.push_back(event);
        if (event == WindowEvent::CloseRequested && cancel) main.hide();
        return event == WindowEvent::CloseRequested && cancel;
    });
    main.set_closed_handler([&] { ++closed; });
    main.show();
    ASSERT_TRUE(testing::pump_until([&] { return main.is_visible(); }));

    gtk_window_close(main.native());
    ASSERT_TRUE(testing::pump_until([&] { return !events.empty(); }));
    // Drains what is still queued, so that a repeated close request or a late closed callback
    // would show up in the checks below.
    testing::pump_pending();
    EXPECT_EQ(events, std::vector<WindowEvent>{WindowEvent::CloseRequested});
    EXPECT_TRUE(main.exists());
    EXPECT_FALSE(main.is_visible());
    EXPECT_EQ(closed, 0);

    cancel = false;
    main.show();
    ASSERT_TRUE(testing::pump_until([&] { return main.is_visible(); }));
    // The handler now returns false, so the same request ends the window. The wait watches the
    // closed count, because events already holds the first request.
    gtk_window_close(main.native());
    ASSERT_TRUE(testing::pump_until([&] { return closed == 1; }));
    EXPECT_FALSE(main.exists());
    // Requests to a closed window do nothing.
    main.show();
    main.focus();
    testing::pump_pending();
}

TEST_F(GtkBackendTest, tray_writes_each_image_as_a_png_and_uses_the_title_as_its_tooltip) {
    auto tray = AppIndicatorTray::create("quillposter-main-tray", root_ / "tray");
    ASSERT_TRUE(tray) << tray.error();
    const Image base = desktop::generated_base_image();
    const Image sending = desktop::paint_sending_image(base);

    (*tray)->set_image(base);
    (*tray)->set_title("QuillPoster");
    const fs::path base_file = (*tray)->current_icon_file();
    ASSERT_TRUE(fs::exists(base_file));
    EXPECT_EQ(base_file.parent_path(), root_ / "tray");
    std::ifstream in(base_file, std::ios::binary);
    // The extra parentheses around the first iterator keep this line from being parsed as a
    // function declaration.
    const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto decoded = decode_png(bytes);
    ASSERT_TRUE(decoded) << decoded.error();
    EXPECT_EQ(decoded->rgba, base.rgba);
    EXPECT_EQ((*tray)->current_title(), "QuillPoster");

    (*tray)->set_image(sending);
    (*tray)->set_title("QuillPoster - Campaign sending");
    EXPECT_NE((*tray)->current_icon_file(), base_file);
    EXPECT_EQ((*tray)->current_title(), "QuillPoster - Campaign sending");
    (*tray)->set_image(base);
    EXPECT_EQ((*tray)->current_icon_file(), base_file) << "the same image reuses its file";
}

TEST_F(GtkBackendTest, tray_menu_items_report_their_ids) {
    auto tray = AppIndicatorTray::create("quillposter-test-tray", root_ / "tray");
    ASSERT_TRUE(tray) << tray.error();
    std::vector<std::string> chosen;
    ASSERT_TRUE((*tray)->set_menu({{"tray-open", "Open QuillPoster"}, {"tray-quit", "Quit QuillPoster"}},
                                  [&](const std::string& id) { chosen.push_back(id); }));
    // The callback runs inside activate_item, so chosen is complete without pumping. An unknown id
    // gives false and reports nothing.
    EXPECT_TRUE((*tray)->activate_item("tray-quit"));
    EXPECT_TRUE((*tray)->activate_item("tray-open"));
    EXPECT_FALSE((*tray)->activate_item("tray-none"));
    EXPECT_EQ(chosen, (std::vector<std::string>{"tray-quit", "tray-open"}));
}

}  // namespace
}  // namespace qp::platform
