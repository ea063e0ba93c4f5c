/*
 * Connects the tray and the main window to the saved settings and the campaign table. setup
 * installs two callbacks: tray clicks go to handle_tray_menu, window events to
 * handle_window_event. They share the quitting flag in DesktopState, which the quit item sets and
 * the close handling reads. refresh_campaign_indicator runs separately, whenever it is called, and
 * switches the tray between its two prepared looks.
 */
#include "desktop/desktop.hpp"

#include "desktop/tray_images.hpp"
#include "notifications/catalog.hpp"
#include "settings/store.hpp"

namespace qp::desktop {
namespace {

constexpr const char* kSendingQuery =
    "SELECT EXISTS(SELECT 1 FROM campaigns WHERE status IN ('queued', 'running', 'waiting', 'rate_limited'))";

// EXISTS yields 0 or 1, so one matching campaign is enough and their number does not matter.
bool any_campaign_sending(const db::Database& database) {
    auto connection = database.connect();
    if (!connection) return false;
    auto sending = connection->query_int(kSendingQuery);
    return sending && *sending == 1;
}

}  // namespace

std::unique_ptr<DesktopState> make_desktop_state(platform::Image base_image) {
    auto state = std::make_unique<DesktopState>();
    // The sending image must be painted before the next line moves base_image away.
    state->sending_image = paint_sending_image(base_image);
    state->base_image = std::move(base_image);
    return state;
}

Status setup(platform::Shell& shell, const db::Database& database, bool tray_shown) {
    if (tray_shown && shell.tray != nullptr && shell.desktop != nullptr) {
        std::vector<platform::TrayMenuItem> items{
            {kOpenItem, notifications::translate(database, "tray.open", {})},
            {kQuitItem, notifications::translate(database, "tray.quit", {})},
        };
        // The callback holds the shell by reference, so the shell must outlive the tray menu. The
        // labels are translated once, here.
        QP_CHECK(shell.tray->set_menu(std::move(items),
                                      [&shell](const std::string& id) { handle_tray_menu(shell, id); }));
        shell.tray->set_image(shell.desktop->base_image);
        shell.tray->set_title(kIdleTitle);
    }
    if (shell.window != nullptr) {
        // The database object is copied into the handler, but the shell is referenced and must
        // outlive it.
        shell.window->set_event_handler([&shell, database](platform::WindowEvent event) {
            return handle_window_event(shell, database, event);
        });
    }
    return ok();
}

void show_main_window(platform::Shell& shell) {
    if (shell.window == nullptr || !shell.window->exists()) return;
    // A window that was minimised into the tray is both hidden and minimised, so showing it alone
    // would not bring it back.
    shell.window->show();
    shell.window->unminimize();
    shell.window->focus();
}

void refresh_campaign_indicator(platform::Shell& shell, const db::Database& database) {
    const bool sending = any_campaign_sending(database);
    if (shell.tray == nullptr || shell.desktop == nullptr) return;
    if (sending) {
        shell.tray->set_image(shell.desktop->sending_image);
        shell.tray->set_title(notifications::translate(database, "tray.sendingTooltip", {}));
    } else {
        shell.tray->set_image(shell.desktop->base_image);
        shell.tray->set_title(kIdleTitle);
    }
}

bool handle_window_event(platform::Shell& shell, const db::Database& database, platform::WindowEvent event) {
    if (shell.window == nullptr) return false;
    switch (event) {
        case platform::WindowEvent::Resized: {
            // Settings are read at every event so that a saved change applies to the next minimise.
            auto settings = settings::Store(database).load();
            if (!settings || !settings->minimize_to_tray) return false;
            // Ordinary size changes arrive as the same event; only a minimised window is hidden.
            if (!shell.window->is_minimized()) return false;
            shell.window->hide();
            return false;
        }
        case platform::WindowEvent::CloseRequested: {
            // Checked before the settings, so that quitting wins over minimize_on_close. Settings
            // that cannot be loaded let the close proceed.
            if (shell.desktop != nullptr && shell.desktop->quitting.load(std::memory_order_acquire)) return false;
            auto settings = settings::Store(database).load();
            if (!settings || !settings->minimize_on_close) return false;
            shell.window->hide();
            return true;
        }
    }
    return false;
}

void handle_tray_menu(platform::Shell& shell, const std::string& item_id) {
    if (item_id == kOpenItem) {
        show_main_window(shell);
    } else if (item_id == kQuitItem) {
        // The flag has to be set before exit is called, since the close handling reads it.
        if (shell.desktop != nullptr) shell.desktop->quitting.store(true, std::memory_order_seq_cst);
        if (shell.control != nullptr) shell.control->exit(0);
    }
}

}  // namespace qp::desktop
