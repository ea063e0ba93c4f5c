// Tray, window behaviour and the campaign indicator: the tray with its two-item menu, the routine that
// brings the window "main" forward, the handler that turns closing and minimising into hiding by the
// settings, and the refresh that shows from the tray whether any campaign is sending.
#pragma once

#include <atomic>
#include <memory>

#include "db/database.hpp"
#include "platform/shell.hpp"

namespace qp::desktop {

inline constexpr const char* kTrayId = "quillposter-main-tray";
inline constexpr const char* kIdleTitle = "QuillPoster";
inline constexpr const char* kOpenItem = "tray-open";
inline constexpr const char* kQuitItem = "tray-quit";

// Registered with the shell by the setup step; the images are read-only afterwards.
struct DesktopState {
    platform::Image base_image;
    platform::Image sending_image;
    // Set by the tray's quit item just before it exits, so that a close during the exit is not
    // turned into hiding.
    std::atomic<bool> quitting{false};
};

// Builds both images from the base image (the application icon by default).
std::unique_ptr<DesktopState> make_desktop_state(platform::Image base_image);

// Builds the tray (menu labels in the saved language, base image, idle title) and installs the window
// event handler. Needs shell.desktop. A failure of a tray or menu operation is returned. A tray that is
// not shown (headless) is left alone.
Status setup(platform::Shell& shell, const db::Database& database, bool tray_shown = true);

// Show, unminimise and focus the window "main"; nothing when there is none.
void show_main_window(platform::Shell& shell);

// Sets the tray's image and title from whether any campaign is queued, running, waiting or rate-limited.
// Never fails; an unreadable database counts as not sending.
void refresh_campaign_indicator(platform::Shell& shell, const db::Database& database);

// The window event handler; answers true when a close must be cancelled (the window was hidden).
bool handle_window_event(platform::Shell& shell, const db::Database& database, platform::WindowEvent event);

// The tray menu handler: "tray-open" shows the window, "tray-quit" sets the quitting flag and exits with 0.
void handle_tray_menu(platform::Shell& shell, const std::string& item_id);

}  // namespace qp::desktop
