/*
 * Shows each notice through libnotify on the GTK main thread. A request is moved into a closure,
 * turned into a notification object there, and given a heap copy of its click action. The object
 * holds one reference of ours, given up when the notice closes or when showing it fails.
 */
#include "platform/libnotify_notifier.hpp"

#include <libnotify/notify.h>

#include "platform/app_icon.hpp"
#include "platform/gtk_main_thread.hpp"
#include "platform/gtk_pixbuf.hpp"

namespace qp::platform {
namespace {

constexpr const char* kApplicationName = "QuillPoster";
constexpr const char* kDesktopEntry = "com.quillpost.desktop";

void on_click(NotifyNotification*, char*, gpointer data) {
    auto* click = static_cast<std::function<void()>*>(data);
    if (*click) (*click)();
}

// Paired with the new in show_now: libnotify calls it when the action is discarded, which ends the
// life of the copied function.
void delete_click(gpointer data) { delete static_cast<std::function<void()>*>(data); }

void on_closed(NotifyNotification* notification, gpointer) { g_object_unref(notification); }

GdkPixbuf* icon_pixbuf() {
    // Decoded on the first notice and kept for the whole process; a null result is kept too, and
    // notices then go without an image.
    static GdkPixbuf* icon = pixbuf_from_png(app_icon_png_128());
    return icon;
}

void show_now(const NotificationRequest& request) {
    // Tries again here in case the initialisation in create() did not succeed.
    if (!notify_is_initted() && !notify_init(kApplicationName)) return;
    NotifyNotification* notification =
        notify_notification_new(request.title.c_str(), request.body.c_str(), nullptr);
    if (GdkPixbuf* icon = icon_pixbuf()) notify_notification_set_image_from_pixbuf(notification, icon);
    notify_notification_set_hint_string(notification, "desktop-entry", kDesktopEntry);
    if (request.on_click) {
        notify_notification_add_action(notification, "default", "Open", on_click,
                                       new std::function<void()>(request.on_click), delete_click);
    }
    // The reference is dropped when the server reports the notice closed; until then the action stays
    // connected.
    g_signal_connect(notification, "closed", G_CALLBACK(on_closed), nullptr);
    GError* error = nullptr;
    if (!notify_notification_show(notification, &error)) {
        // Without a notification server the notice is dropped; its text is never logged.
        if (error != nullptr) g_error_free(error);
        g_object_unref(notification);
    }
}

}  // namespace

std::unique_ptr<LibnotifyNotifier> LibnotifyNotifier::create() {
    gtk::run_on_main([] {
        if (!notify_is_initted()) notify_init(kApplicationName);
    });
    return std::make_unique<LibnotifyNotifier>();
}

void LibnotifyNotifier::show(NotificationRequest request) {
    gtk::run_on_main([request = std::move(request)] { show_now(request); });
}

}  // namespace qp::platform
