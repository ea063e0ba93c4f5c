/*
 * Publishes an indicator whose icon is a PNG file on disk and whose menu items call back with
 * their ids. The setters copy their arguments and the shared Impl pointer into a job for the GTK
 * thread, where the indicator is changed. Such a job checks that the indicator still exists,
 * because the destructor clears it on that thread too. The query methods and activate_item read
 * Impl directly instead of queueing.
 */
#include "platform/gtk_tray.hpp"

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <fmt/format.h>

#include "platform/gtk_main_thread.hpp"
#include "platform/png_image.hpp"

namespace qp::platform {

// One per menu item, owned by the item's signal connection. The shared pointer keeps the handler
// alive as long as an item of its menu can still fire.
struct TrayItemBinding {
    std::string id;
    std::shared_ptr<std::function<void(const std::string&)>> on_item;
};

struct AppIndicatorTray::Impl {
    AppIndicator* indicator = nullptr;
    // A borrowed pointer, kept for activate_item; the indicator holds the reference.
    GtkWidget* menu = nullptr;
    std::filesystem::path icon_directory;
    std::filesystem::path icon_file;
    // Kept because set_image passes it along as the icon's description.
    std::string title;
};

namespace {

// FNV-1a over the pixels and the size: a changed image gets a new file name, so a tray host that caches
// icons by name still shows the new one.
std::string image_name(const Image& image) {
    std::uint64_t hash = 1469598103934665603ULL;
    auto mix = [&hash](std::uint8_t byte) {
        hash ^= byte;
        hash *= 1099511628211ULL;
    };
    for (std::uint8_t byte : image.rgba) mix(byte);
    // Width and height bytes alternate, lowest first: 32 by 16 mixes 32, 16 and then six zeros.
    // Images with equal pixel bytes but swapped sides therefore feed different input to the hash.
    for (int shift = 0; shift < 32; shift += 8) {
        mix(static_cast<std::uint8_t>(image.width >> shift));
        mix(static_cast<std::uint8_t>(image.height >> shift));
    }
    return fmt::format("quillposter-tray-{:016x}", hash);
}

void on_item_activate(GtkMenuItem*, gpointer data) {
    auto* binding = static_cast<TrayItemBinding*>(data);
    // Calling an empty std::function throws, so a menu set without a handler ignores the click.
    if (binding->on_item && *binding->on_item) (*binding->on_item)(binding->id);
}

// GLib calls this when the signal connection goes away, which happens at the latest with the menu
// item.
void delete_binding(gpointer data, GClosure*) { delete static_cast<TrayItemBinding*>(data); }

}  // namespace

Result<std::unique_ptr<AppIndicatorTray>> AppIndicatorTray::create(const std::string& id,
                                                                   const std::filesystem::path& icon_directory) {
    if (!gtk::on_main_thread()) return fail("the tray must be created on the GTK thread");
    std::error_code error;
    std::filesystem::create_directories(icon_directory, error);
    // A directory that already exists is no error, so later starts pass here.
    if (error) return fail("Unable to create the tray icon directory: " + error.message());

    auto impl = std::make_shared<Impl>();
    impl->icon_directory = icon_directory;
    impl->indicator = app_indicator_new(id.c_str(), "", APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
    if (impl->indicator == nullptr) return fail("the tray indicator cannot be created");
    app_indicator_set_icon_theme_path(impl->indicator, icon_directory.c_str());
    app_indicator_set_status(impl->indicator, APP_INDICATOR_STATUS_ACTIVE);
    return std::unique_ptr<AppIndicatorTray>(new AppIndicatorTray(std::move(impl)));
}

AppIndicatorTray::~AppIndicatorTray() {
    // The copy keeps Impl alive until the job has run, which may be after this object is gone.
    auto impl = impl_;
    gtk::run_on_main([impl] {
        // The indicator owns its menu and drops it with itself.
        impl->menu = nullptr;
        if (impl->indicator != nullptr) g_object_unref(impl->indicator);
        impl->indicator = nullptr;
    });
}

void AppIndicatorTray::set_image(const Image& image) {
    auto impl = impl_;
    gtk::run_on_main([impl, image] {
        if (impl->indicator == nullptr) return;
        const std::string name = image_name(image);
        const auto file = impl->icon_directory / (name + ".png");
        // Tray errors are ignored: a missing image leaves the previous one in place.
        if (!std::filesystem::exists(file) && !write_png(image, file)) return;
        impl->icon_file = file;
        // The icon goes by bare name, without directory or extension; it is found through the
        // theme path given in create.
        app_indicator_set_icon_full(impl->indicator, name.c_str(), impl->title.c_str());
    });
}

void AppIndicatorTray::set_title(const std::string& title) {
    auto impl = impl_;
    gtk::run_on_main([impl, title] {
        if (impl->indicator == nullptr) return;
        impl->title = title;
        app_indicator_set_title(impl->indicator, title.c_str());
    });
}

Status AppIndicatorTray::set_menu(std::vector<TrayMenuItem> items,
                                  std::function<void(const std::string& id)> on_item) {
    auto impl = impl_;
    // Shared, so that the bindings of all items refer to one handler instead of a copy each.
    auto handler = std::make_shared<std::function<void(const std::string&)>>(std::move(on_item));
    gtk::run_on_main([impl, items = std::move(items), handler] {
        if (impl->indicator == nullptr) return;
        GtkWidget* menu = gtk_menu_new();
        GtkWidget* first = nullptr;
        for (const auto& item : items) {
            GtkWidget* widget = gtk_menu_item_new_with_label(item.label.c_str());
            // The widget name carries the id, which is how activate_item finds the item again.
            gtk_widget_set_name(widget, item.id.c_str());
            g_signal_connect_data(widget, "activate", G_CALLBACK(on_item_activate),
                                  new TrayItemBinding{item.id, handler}, delete_binding, GConnectFlags{});
            gtk_menu_shell_append(GTK_MENU_SHELL(menu), widget);
            if (first == nullptr) first = widget;
        }
        // Makes the items visible; it does not pop the menu up.
        gtk_widget_show_all(menu);
        app_indicator_set_menu(impl->indicator, GTK_MENU(menu));
        // No left click exists here; the middle click opens the window like the menu's first item.
        if (first != nullptr) app_indicator_set_secondary_activate_target(impl->indicator, first);
        // The indicator took the new menu and dropped the one it had.
        impl->menu = menu;
    });
    // Reports that the job was handed over. When called from another thread, the menu may not be
    // built yet.
    return ok();
}

std::filesystem::path AppIndicatorTray::current_icon_file() const { return impl_->icon_file; }

std::string AppIndicatorTray::current_title() const {
    const char* title = impl_->indicator != nullptr ? app_indicator_get_title(impl_->indicator) : nullptr;
    // A std::string cannot be built from null, so a missing title becomes an empty one.
    return title != nullptr ? title : "";
}

bool AppIndicatorTray::activate_item(const std::string& id) {
    if (impl_->menu == nullptr) return false;
    GList* children = gtk_container_get_children(GTK_CONTAINER(impl_->menu));
    bool found = false;
    for (GList* node = children; node != nullptr; node = node->next) {
        GtkWidget* widget = GTK_WIDGET(node->data);
        if (id == gtk_widget_get_name(widget)) {
            gtk_menu_item_activate(GTK_MENU_ITEM(widget));
            found = true;
            // Stops at the first match. The handler has already run by now and may have replaced
            // the menu, so no further child is touched.
            break;
        }
    }
    // Frees the list cells alone; the widgets still belong to the menu.
    g_list_free(children);
    return found;
}

}  // namespace qp::platform
