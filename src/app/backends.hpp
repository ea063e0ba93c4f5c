// The desktop facilities chosen at start: the GTK desktop when a display is available, otherwise the
// headless set (no window or tray; the launch address goes to launch.url). main() only sees this struct.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "common/result.hpp"
#include "platform/headless.hpp"
#include "platform/shell.hpp"

namespace qp::app {

struct Backends {
    std::unique_ptr<platform::Window> window;
    std::unique_ptr<platform::Tray> tray;
    std::unique_ptr<platform::Notifier> notifier;
    std::unique_ptr<platform::Dialogs> dialogs;
    std::unique_ptr<platform::Opener> opener;
    std::unique_ptr<platform::Autostart> autostart;
    std::unique_ptr<platform::AppControl> control;
    // Runs the desktop's own loop, if it has one, until exit or restart is asked for; returns that request.
    std::function<platform::ExitRequest()> run_until_exit;
    // Called once the bridge is up with the launch address: the desktop opens its window on it, the
    // headless set writes it to launch.url.
    std::function<Status(const std::string& launch_url)> open_interface;
    bool headless = true;
};

// No DISPLAY and no WAYLAND_DISPLAY.
bool display_available();

// record_effects: the headless notifier and opener also append each notice and address to
// headless-effects.jsonl (test builds only).
Result<Backends> headless_backends(const std::filesystem::path& data_directory, bool record_effects = false);

// GTK window, AppIndicator tray, libnotify, native dialogs and GIO, from the GTK library in
// library_directory. Call on the main thread. Nothing when GTK cannot start on the display; an error when
// the library cannot be loaded. A window started hidden is never shown by open_interface.
Result<std::optional<Backends>> desktop_backends(const std::filesystem::path& data_directory, bool start_hidden,
                                                 const std::filesystem::path& library_directory);

// The desktop set when a display is available and GTK starts on it; the headless set otherwise. The GTK
// library lies beside the executable.
Result<Backends> choose_backends(const std::filesystem::path& data_directory, bool start_hidden = false,
                                bool record_headless_effects = false);

}  // namespace qp::app
