/*
 * Puts a WebKit view in a GTK window and passes the window's close, minimise and destroy signals
 * on to handlers. Requests copy the shared Impl pointer into a job for the GTK thread, and the job
 * checks the widget pointer because the window may have gone by then. Atomics answer the state
 * queries that can come from other threads, and a mutex guards the handlers. A close is first
 * offered to the event handler; if that declines, the window is destroyed, the pointers are
 * cleared and the closed handler runs.
 */
#include "platform/gtk_window.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <mutex>

#include "platform/app_icon.hpp"
#include "platform/gtk_main_thread.hpp"
#include "platform/gtk_pixbuf.hpp"

namespace qp::platform {

// Shared between the window object and its queued jobs, so a job that runs after the object is
// gone still finds its state. The signal handlers get a raw pointer to it.
struct GtkWebWindow::Impl {
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    std::atomic<bool> alive{false};
    std::atomic<bool> minimized{false};
    std::mutex handlers_mutex;
    std::function<bool(WindowEvent)> on_event;
    std::function<void()> on_closed;

    // Returns a copy so that the handler is called without the mutex held; it can then replace
    // itself through set_event_handler without a deadlock.
    std::function<bool(WindowEvent)> event_handler() {
        std::lock_guard lock(handlers_mutex);
        return on_event;
    }
};

namespace {

void set_icons(GtkWindow* window) {
    GList* icons = nullptr;
    for (auto bytes : {app_icon_png_32(), app_icon_png_128()}) {
        // The list takes over the new reference; an image that does not decode is left out.
        if (GdkPixbuf* pixbuf = pixbuf_from_png(bytes)) icons = g_list_append(icons, pixbuf);
    }
    if (icons != nullptr) gtk_window_set_icon_list(window, icons);
    // GTK copied the list and took its own references, so these are released.
    g_list_free_full(icons, g_object_unref);
}

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    auto* impl = static_cast<GtkWebWindow::Impl*>(data);
    // With no handler, or one that returns false, the result is FALSE and GTK goes on to destroy
    // the window, which leads to on_destroy.
    auto handler = impl->event_handler();
    // TRUE keeps the window: the handler has hidden it instead.
    return handler && handler(WindowEvent::CloseRequested) ? TRUE : FALSE;
}

gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
    auto* impl = static_cast<GtkWebWindow::Impl*>(data);
    // Stored before the handler is called, so is_minimized already gives the new state inside it.
    impl->minimized.store((event->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0);
    // A minimise reaches the handler as a size change, as on the other desktops.
    if ((event->changed_mask & GDK_WINDOW_STATE_ICONIFIED) != 0) {
        // The changed bit is set when minimising and when restoring, so the handler hears of both.
        if (auto handler = impl->event_handler()) handler(WindowEvent::Resized);
    }
    return FALSE;
}

void on_destroy(GtkWidget*, gpointer data) {
    auto* impl = static_cast<GtkWebWindow::Impl*>(data);
    impl->alive.store(false);
    // Cleared before the closed handler runs, so that a request made from it finds no window
    // instead of a dying widget.
    impl->window = nullptr;
    impl->view = nullptr;
    std::function<void()> closed;
    {
        std::lock_guard lock(impl->handlers_mutex);
        closed = impl->on_closed;
    }
    if (closed) closed();
}

}  // namespace

Result<std::unique_ptr<GtkWebWindow>> GtkWebWindow::create(const std::filesystem::path& data_directory) {
    if (!gtk::on_main_thread()) return fail("the window must be created on the GTK thread");
    auto impl = std::make_shared<Impl>();

    const std::string data_dir = (data_directory / "webkit" / "data").string();
    const std::string cache_dir = (data_directory / "webkit" / "cache").string();
    WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
        "base-data-directory", data_dir.c_str(), "base-cache-directory", cache_dir.c_str(), nullptr);
    WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager);
    // The context holds its own reference to the manager, as the view does to the context, so both
    // local ones are dropped.
    g_object_unref(manager);
    GtkWidget* view = webkit_web_view_new_with_context(context);
    g_object_unref(context);
    if (view == nullptr) return fail("the web view cannot be created");

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), kMainWindowTitle);
    gtk_window_set_default_size(GTK_WINDOW(window), 1440, 900);
    GdkGeometry geometry{};
    geometry.min_width = 1024;
    geometry.min_height = 680;
    gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &geometry, GDK_HINT_MIN_SIZE);
    gtk_window_set_role(GTK_WINDOW(window), kMainWindowLabel);
    set_icons(GTK_WINDOW(window));
    gtk_container_add(GTK_CONTAINER(window), view);
    // Showing the window later does not show its children, so the view is made visible now; the
    // window itself stays hidden until show().
    gtk_widget_show(view);

    impl->window = window;
    impl->view = WEBKIT_WEB_VIEW(view);
    impl->alive.store(true);
    g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), impl.get());
    g_signal_connect(window, "window-state-event", G_CALLBACK(on_window_state), impl.get());
    g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), impl.get());
    return std::unique_ptr<GtkWebWindow>(new GtkWebWindow(std::move(impl)));
}

GtkWebWindow::~GtkWebWindow() {
    // The window lives as long as the process in the application; tests destroy it here. The signal
    // handlers point at impl_, so they are cut before the widget goes.
    auto impl = impl_;
    gtk::run_on_main([impl] {
        if (impl->window != nullptr) {
            GtkWidget* window = impl->window;
            // With the handlers cut, on_destroy does not run: the fields are cleared by hand below
            // and the closed handler is not called.
            g_signal_handlers_disconnect_by_data(window, impl.get());
            impl->window = nullptr;
            impl->view = nullptr;
            impl->alive.store(false);
            gtk_widget_destroy(window);
        }
    });
}

void GtkWebWindow::load(const std::string& url) {
    auto impl = impl_;
    gtk::run_on_main([impl, url] {
        if (impl->view != nullptr) webkit_web_view_load_uri(impl->view, url.c_str());
    });
}

void GtkWebWindow::set_closed_handler(std::function<void()> handler) {
    std::lock_guard lock(impl_->handlers_mutex);
    impl_->on_closed = std::move(handler);
}

void GtkWebWindow::show() {
    auto impl = impl_;
    gtk::run_on_main([impl] {
        if (impl->window != nullptr) gtk_widget_show(impl->window);
    });
}

void GtkWebWindow::unminimize() {
    auto impl = impl_;
    gtk::run_on_main([impl] {
        if (impl->window != nullptr) gtk_window_deiconify(GTK_WINDOW(impl->window));
    });
}

void GtkWebWindow::focus() {
    auto impl = impl_;
    gtk::run_on_main([impl] {
        // Presenting also shows a hidden window and restores a minimised one, besides raising it.
        if (impl->window != nullptr) gtk_window_present(GTK_WINDOW(impl->window));
    });
}

void GtkWebWindow::hide() {
    auto impl = impl_;
    gtk::run_on_main([impl] {
        if (impl->window != nullptr) gtk_widget_hide(impl->window);
    });
}

bool GtkWebWindow::exists() const { return impl_->alive.load(); }

bool GtkWebWindow::is_minimized() const { return impl_->minimized.load(); }

void GtkWebWindow::set_event_handler(std::function<bool(WindowEvent)> handler) {
    std::lock_guard lock(impl_->handlers_mutex);
    impl_->on_event = std::move(handler);
}

GtkWindow* GtkWebWindow::native() const {
    return impl_->window != nullptr ? GTK_WINDOW(impl_->window) : nullptr;
}

// Reads the widget directly instead of queueing a job, so it belongs on the GTK thread.
bool GtkWebWindow::is_visible() const {
    return impl_->window != nullptr && gtk_widget_get_visible(impl_->window);
}

}  // namespace qp::platform
