#include "app/backends.hpp"

#include <cstdlib>

#include "platform/headless_desktop.hpp"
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

Result<Backends> choose_backends(const std::filesystem::path& data_directory) {
    // The GTK desktop set plugs in here, for runs with a display.
    return headless_backends(data_directory);
}

}  // namespace qp::app
