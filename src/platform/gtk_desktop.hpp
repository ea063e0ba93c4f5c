// The GTK desktop as one set: window, tray, notifications, dialogs, opener and the main loop. It lives in
// its own shared object, which the executable opens only when a display is available, so a headless
// process never maps GTK, WebKitGTK, AppIndicator or libnotify. The shared object exports a single entry
// point; the executable and the object are always built together, so C++ types cross freely.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "common/result.hpp"
#include "platform/headless.hpp"
#include "platform/shell.hpp"

namespace qp::platform {

inline constexpr const char* kGtkDesktopLibrary = "libquillposter_gui.so";
inline constexpr const char* kGtkDesktopEntry = "qp_open_gtk_desktop";

struct GtkDesktopRequest {
    std::filesystem::path data_directory;
    std::string tray_id;
    // A window started hidden is loaded but never shown by open_interface.
    bool start_hidden = false;
};

struct GtkDesktop {
    std::unique_ptr<Window> window;
    std::unique_ptr<Tray> tray;
    std::unique_ptr<Notifier> notifier;
    std::unique_ptr<Dialogs> dialogs;
    std::unique_ptr<Opener> opener;
    std::unique_ptr<AppControl> control;
    // Runs the GTK main loop on the calling (main) thread until exit or restart is asked for.
    std::function<ExitRequest()> run_until_exit;
    // Opens the launch address (it carries the token) in the window.
    std::function<void(const std::string& launch_url)> open_interface;
};

// Initialises GTK on the calling thread and builds the set there. Nothing (and no error) when GTK cannot
// start on the display; then the caller uses the headless set.
using OpenGtkDesktop = void (*)(const GtkDesktopRequest& request, Result<std::optional<GtkDesktop>>& out);

}  // namespace qp::platform
