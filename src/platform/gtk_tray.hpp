// The tray on Linux: an Ayatana AppIndicator (StatusNotifierItem). The indicator loads its images from
// files, so each image is written once as a PNG under the icon directory, named by its content.
// AppIndicator has no left click and no tooltip: "tray-open" is also the middle-click target, and the
// tooltip becomes the indicator's title. Without a tray host the indicator simply stays unconnected.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "common/result.hpp"
#include "platform/shell.hpp"

namespace qp::platform {

class AppIndicatorTray final : public Tray {
public:
    // Must run on the GTK thread after gtk::init().
    static Result<std::unique_ptr<AppIndicatorTray>> create(const std::string& id,
                                                            const std::filesystem::path& icon_directory);
    ~AppIndicatorTray() override;

    void set_image(const Image& image) override;
    void set_title(const std::string& title) override;
    Status set_menu(std::vector<TrayMenuItem> items, std::function<void(const std::string& id)> on_item) override;

    // What the indicator currently shows; GTK thread only (tests).
    std::filesystem::path current_icon_file() const;
    std::string current_title() const;
    // Activates the menu item with that id as a click would; GTK thread only (tests).
    bool activate_item(const std::string& id);

    struct Impl;

private:
    explicit AppIndicatorTray(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
    std::shared_ptr<Impl> impl_;
};

}  // namespace qp::platform
