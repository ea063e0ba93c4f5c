// The window "main": a GTK 3 window holding a WebKitGTK view, a thin client of the loopback bridge.
// Created and used on the GTK thread; the Window requests may come from any thread and are marshalled.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "common/result.hpp"
#include "platform/shell.hpp"

typedef struct _GtkWindow GtkWindow;

namespace qp::platform {

inline constexpr const char* kMainWindowLabel = "main";
inline constexpr const char* kMainWindowTitle = "QuillPoster";

class GtkWebWindow final : public Window {
public:
    // Builds the window, not yet shown. WebKit keeps its data and cache under the data directory.
    // Must run on the GTK thread after gtk::init().
    static Result<std::unique_ptr<GtkWebWindow>> create(const std::filesystem::path& data_directory);
    ~GtkWebWindow() override;

    // Opens the bridge's launch address (which carries the launch token; never logged).
    void load(const std::string& url);
    // Runs once the window has really closed (a close that was not turned into hiding).
    void set_closed_handler(std::function<void()> handler);

    void show() override;
    void unminimize() override;
    void focus() override;
    void hide() override;
    bool exists() const override;
    bool is_minimized() const override;
    void set_event_handler(std::function<bool(WindowEvent)> handler) override;

    // For dialogs that want a parent; null once the window is gone. GTK thread only.
    GtkWindow* native() const;
    // Whether the window is mapped and shown; for dialogs and tests.
    bool is_visible() const;

    struct Impl;

private:
    explicit GtkWebWindow(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
    std::shared_ptr<Impl> impl_;
};

}  // namespace qp::platform
