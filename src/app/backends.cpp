/*
 * Picks and assembles the desktop facilities the shell runs on. Without a display, or when GTK
 * cannot start on it, the choice falls to the headless set; a desktop library that fails to load
 * is an error and does not fall back. Both builders fill the same struct, so the caller runs the
 * loop and opens the interface the same way in either case.
 */
#include "app/backends.hpp"

#include <dlfcn.h>

#include <cstdlib>

#include <fmt/format.h>

#include "desktop/desktop.hpp"
#include "platform/gtk_desktop.hpp"
#include "platform/headless_desktop.hpp"
#include "platform/xdg_autostart.hpp"

namespace qp::app {

bool display_available() {
    // A variable set to an empty string counts as unset, so DISPLAY="" with no WAYLAND_DISPLAY
    // means headless.
    auto set = [](const char* name) {
        const char* value = std::getenv(name);
        return value != nullptr && value[0] != '\0';
    };
    return set("DISPLAY") || set("WAYLAND_DISPLAY");
}

Result<Backends> headless_backends(const std::filesystem::path& data_directory, bool record_effects) {
    Backends backends;
    // One recorder is shared by the notifier and the opener; it stays null when nothing is to be
    // recorded.
    auto effects = record_effects ? std::make_shared<platform::EffectsRecorder>(data_directory) : nullptr;
    backends.window = std::make_unique<platform::HeadlessWindow>();
    backends.tray = std::make_unique<platform::HeadlessTray>();
    backends.notifier = std::make_unique<platform::HeadlessNotifier>(effects);
    backends.dialogs = std::make_unique<platform::HeadlessDialogs>(data_directory);
    backends.opener = std::make_unique<platform::HeadlessOpener>(effects);
    backends.autostart = std::make_unique<platform::XdgAutostart>(QP_TRY(platform::XdgAutostart::for_current_user()));
    auto control = std::make_unique<platform::WaitingAppControl>();
    // Taken before the move because the loop below needs the concrete type's wait(). Moving the
    // unique_ptr leaves the object where it is, so the pointer holds as long as control is neither
    // replaced nor destroyed.
    auto* waiting = control.get();
    backends.control = std::move(control);
    backends.run_until_exit = [waiting] { return waiting->wait(); };
    backends.open_interface = [data_directory](const std::string& url) {
        return platform::write_launch_url(data_directory, url);
    };
    backends.headless = true;
    return backends;
}

namespace {

// Follows the link to the running binary, so /opt/qp/app gives /opt/qp whatever the working
// directory is. Empty when the link cannot be read.
std::filesystem::path executable_directory() {
    std::error_code error;
    auto path = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::filesystem::path() : path.parent_path();
}

}  // namespace

Result<std::optional<Backends>> desktop_backends(const std::filesystem::path& data_directory, bool start_hidden,
                                                 const std::filesystem::path& library_directory) {
    const auto library = library_directory / platform::kGtkDesktopLibrary;
    // Bound lazily: the window needs only a part of GTK and WebKit before it first shows. Never closed,
    // since GTK and WebKit keep threads and callbacks of their own until the process ends.
    void* handle = dlopen(library.c_str(), RTLD_LAZY | RTLD_LOCAL | RTLD_NODELETE);
    if (handle == nullptr) {
        // Read once into a variable, since dlerror clears its message when called and a second
        // call would return null.
        const char* text = dlerror();
        return fail(fmt::format("Unable to load the desktop library {}: {}", library.string(),
                                text != nullptr ? text : "unknown loader error"));
    }
    // The cast is unchecked: the library's entry must match OpenGtkDesktop exactly, so change both
    // together.
    auto open = reinterpret_cast<platform::OpenGtkDesktop>(dlsym(handle, platform::kGtkDesktopEntry));
    if (open == nullptr) {
        return fail(fmt::format("The desktop library {} has no {}", library.string(), platform::kGtkDesktopEntry));
    }
    // Starts as a success holding nothing, which leaves three outcomes to tell apart below: an
    // error, no desktop, or a desktop to take over.
    Result<std::optional<platform::GtkDesktop>> opened = std::optional<platform::GtkDesktop>();
    open(platform::GtkDesktopRequest{data_directory, desktop::kTrayId, start_hidden}, opened);
    if (!opened) return fail(std::move(opened.error()));
    if (!*opened) return std::optional<Backends>();

    auto& gtk = **opened;
    Backends backends;
    backends.window = std::move(gtk.window);
    backends.tray = std::move(gtk.tray);
    backends.notifier = std::move(gtk.notifier);
    backends.dialogs = std::move(gtk.dialogs);
    backends.opener = std::move(gtk.opener);
    backends.control = std::move(gtk.control);
    backends.autostart = std::make_unique<platform::XdgAutostart>(QP_TRY(platform::XdgAutostart::for_current_user()));
    backends.run_until_exit = std::move(gtk.run_until_exit);
    // The desktop's own function reports no result, so this wrapper supplies the Status the struct
    // asks for.
    backends.open_interface = [open_interface = std::move(gtk.open_interface)](const std::string& url) -> Status {
        open_interface(url);
        return ok();
    };
    backends.headless = false;
    return std::optional<Backends>(std::move(backends));
}

Result<Backends> choose_backends(const std::filesystem::path& data_directory, bool start_hidden,
                                bool record_headless_effects) {
    // Without a display the GTK library is not even opened: a headless process maps none of it.
    if (display_available()) {
        // Only an empty result falls through to the headless set.
        auto desktop = QP_TRY(desktop_backends(data_directory, start_hidden, executable_directory()));
        if (desktop) return std::move(*desktop);
    }
    return headless_backends(data_directory, record_headless_effects);
}

}  // namespace qp::app
