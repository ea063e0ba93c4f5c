#include "platform/gtk_desktop.hpp"

#include "platform/gio_opener.hpp"
#include "platform/gtk_app_control.hpp"
#include "platform/gtk_dialogs.hpp"
#include "platform/gtk_main_thread.hpp"
#include "platform/gtk_tray.hpp"
#include "platform/gtk_window.hpp"
#include "platform/libnotify_notifier.hpp"

namespace qp::platform {
namespace {

Result<std::optional<GtkDesktop>> open_gtk_desktop(const GtkDesktopRequest& request) {
    // GTK runs on this, the main thread; a display that GTK cannot use leaves the headless set to serve.
    if (!gtk::init()) return std::optional<GtkDesktop>();
    GtkDesktop desktop;
    auto window = QP_TRY(GtkWebWindow::create(request.data_directory));
    auto control = std::make_unique<GtkAppControl>();
    auto* main_window = window.get();
    auto* gtk_control = control.get();
    // With minimizeOnClose off the close goes through; the only window is gone, so the process ends with 0.
    window->set_closed_handler([gtk_control] { gtk_control->exit(0); });
    desktop.tray = QP_TRY(AppIndicatorTray::create(request.tray_id, request.data_directory / "tray-icons"));
    desktop.notifier = LibnotifyNotifier::create();
    desktop.dialogs = std::make_unique<NativeFileDialogs>([main_window] { return main_window->native(); });
    desktop.opener = std::make_unique<GioOpener>();
    desktop.run_until_exit = [gtk_control] { return gtk_control->run_until_exit(); };
    desktop.open_interface = [main_window, start_hidden = request.start_hidden](const std::string& url) {
        main_window->load(url);
        if (!start_hidden) main_window->show();
    };
    desktop.window = std::move(window);
    desktop.control = std::move(control);
    return std::optional<GtkDesktop>(std::move(desktop));
}

}  // namespace
}  // namespace qp::platform

// The one symbol the executable looks up; everything else in this object stays private to it.
extern "C" __attribute__((visibility("default"))) void qp_open_gtk_desktop(
    const qp::platform::GtkDesktopRequest& request, qp::Result<std::optional<qp::platform::GtkDesktop>>& out) {
    out = qp::platform::open_gtk_desktop(request);
}
