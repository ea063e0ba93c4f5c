#include "app/backends.hpp"

#include <cstdlib>

#include "desktop/desktop.hpp"
#include "platform/gio_opener.hpp"
#include "platform/gtk_app_control.hpp"
#include "platform/gtk_dialogs.hpp"
#include "platform/gtk_main_thread.hpp"
#include "platform/gtk_tray.hpp"
#include "platform/gtk_window.hpp"
#include "platform/headless_desktop.hpp"
#include "platform/libnotify_notifier.hpp"
#include "platform/xdg_autostart.hpp"

namespace qp::app {

bool display_available() {
    auto set = [](const char* name) {
        const char* value = std::getenv(name);
        return value != nullptr && value[0] != '\0';
    };
    return set("DISPLAY") || set("WAYLAND_DISPLAY");
}

Result<Backends> headless_backends(const std::filesystem::path& data_directory) {
    Backends backends;
    backends.window = std::make_unique<platform::HeadlessWindow>();
    backends.tray = std::make_unique<platform::HeadlessTray>();
    backends.notifier = std::make_unique<platform::HeadlessNotifier>();
    backends.dialogs = std::make_unique<platform::HeadlessDialogs>(data_directory);
    backends.opener = std::make_unique<platform::HeadlessOpener>();
    backends.autostart = std::make_unique<platform::XdgAutostart>(QP_TRY(platform::XdgAutostart::for_current_user()));
    auto control = std::make_unique<platform::WaitingAppControl>();
    auto* waiting = control.get();
    backends.control = std::move(control);
    backends.run_until_exit = [waiting] { return waiting->wait(); };
    backends.open_interface = [data_directory](const std::string& url) {
        return platform::write_launch_url(data_directory, url);
    };
    backends.headless = true;
    return backends;
}

Result<Backends> desktop_backends(const std::filesystem::path& data_directory, bool start_hidden) {
    Backends backends;
    auto window = QP_TRY(platform::GtkWebWindow::create(data_directory));
    auto control = std::make_unique<platform::GtkAppControl>();
    auto* main_window = window.get();
    auto* gtk_control = control.get();
    // With minimizeOnClose off the close goes through; the only window is gone, so the process ends with 0.
    window->set_closed_handler([gtk_control] { gtk_control->exit(0); });
    backends.tray = QP_TRY(platform::AppIndicatorTray::create(desktop::kTrayId, data_directory / "tray-icons"));
    backends.notifier = platform::LibnotifyNotifier::create();
    backends.dialogs = std::make_unique<platform::NativeFileDialogs>([main_window] { return main_window->native(); });
    backends.opener = std::make_unique<platform::GioOpener>();
    backends.autostart = std::make_unique<platform::XdgAutostart>(QP_TRY(platform::XdgAutostart::for_current_user()));
    backends.run_until_exit = [gtk_control] { return gtk_control->run_until_exit(); };
    // The window opens the launch address (it carries the token) and shows unless started hidden.
    backends.open_interface = [main_window, start_hidden](const std::string& url) -> Status {
        main_window->load(url);
        if (!start_hidden) main_window->show();
        return ok();
    };
    backends.window = std::move(window);
    backends.control = std::move(control);
    backends.headless = false;
    return backends;
}

Result<Backends> choose_backends(const std::filesystem::path& data_directory, bool start_hidden) {
    // GTK runs on this, the main thread; without a usable display the headless set serves.
    if (display_available() && platform::gtk::init()) return desktop_backends(data_directory, start_hidden);
    return headless_backends(data_directory);
}

}  // namespace qp::app
