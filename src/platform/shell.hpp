// The desktop facilities the application uses, each behind a narrow interface so that the
// GTK backend, the headless backend and the in-process test fakes are interchangeable.
// Window, tray and notification requests never fail visibly: their errors are ignored.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.hpp"
#include "common/result.hpp"
#include "platform/picked_files.hpp"

namespace qp::desktop {
struct DesktopState;
}

namespace qp::platform {

// RGBA pixels, 4 bytes a pixel, rows top to bottom.
struct Image {
    std::vector<std::uint8_t> rgba;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// Delivers backend events to every page subscribed over the bridge's event socket.
class EventSink {
public:
    virtual ~EventSink() = default;
    virtual void emit(std::string_view event, const Json& payload) = 0;
};

enum class WindowEvent { Resized, CloseRequested };

// The window "main".
class Window {
public:
    virtual ~Window() = default;
    virtual void show() = 0;
    virtual void unminimize() = 0;
    virtual void focus() = 0;
    virtual void hide() = 0;
    virtual bool exists() const = 0;
    virtual bool is_minimized() const { return false; }
    // Called on the GTK main thread for each event; for CloseRequested the answer true cancels the close
    // (the handler hides the window instead). A window without events ignores the handler.
    virtual void set_event_handler(std::function<bool(WindowEvent)> handler) {}
};

struct TrayMenuItem {
    std::string id;
    std::string label;
};

class Tray {
public:
    virtual ~Tray() = default;
    virtual void set_image(const Image& image) = 0;
    // Called the tooltip on other platforms; the indicator's title here.
    virtual void set_title(const std::string& title) = 0;
    // Builds the tray's menu; on_item gets the id of the chosen item, on the GTK main thread.
    // A tray without a menu (headless) accepts and ignores it.
    virtual Status set_menu(std::vector<TrayMenuItem> items, std::function<void(const std::string& id)> on_item) {
        return ok();
    }
};

struct NotificationRequest {
    std::string title;
    std::string body;
    bool sound = false;
    // Runs on an arbitrary thread when the operator clicks the notice; empty for no click action.
    std::function<void()> on_click;
};

class Notifier {
public:
    virtual ~Notifier() = default;
    virtual void show(NotificationRequest request) = 0;
};

struct FileFilter {
    std::string name;
    std::vector<std::string> extensions;  // without dots
};

enum class DialogKind { OpenOne, OpenMany, Save };

struct DialogRequest {
    DialogKind kind = DialogKind::OpenOne;
    FileFilter filter;
    std::optional<std::string> suggested_name;
};

// Blocks the calling (blocking-pool) thread until the operator answers. An empty vector is a cancel.
// An empty path inside the vector stands for a chosen entry that is not a local file.
// A failure of the dialog facility itself is an error text.
class Dialogs {
public:
    virtual ~Dialogs() = default;
    virtual Result<std::vector<std::filesystem::path>> ask(const DialogRequest& request) = 0;
};

// Opens URLs, files and folders with the desktop's default programs.
class Opener {
public:
    virtual ~Opener() = default;
    virtual Status open_url(const std::string& url) = 0;
    virtual Status open_path(const std::filesystem::path& path) = 0;
};

// Start on login, launching the application with "--hidden".
class Autostart {
public:
    virtual ~Autostart() = default;
    virtual Result<bool> is_enabled() = 0;
    virtual Status enable() = 0;
    virtual Status disable() = 0;
};

// Ending and restarting the process through the shell's ordinary path.
class AppControl {
public:
    virtual ~AppControl() = default;
    virtual void exit(int status) = 0;
    virtual void restart() = 0;
};

// Everything a service or command may ask of the desktop. Owned by the application for its whole run.
struct Shell {
    std::filesystem::path data_directory;
    EventSink* events = nullptr;
    Window* window = nullptr;
    Tray* tray = nullptr;
    Notifier* notifier = nullptr;
    Dialogs* dialogs = nullptr;
    Opener* opener = nullptr;
    Autostart* autostart = nullptr;
    AppControl* control = nullptr;
    // What the attachment dialog returned, kept for the whole run: the only files the chat may upload.
    PickedFiles* picked_files = nullptr;
    // The tray images and the quitting flag, registered by the setup step.
    desktop::DesktopState* desktop = nullptr;
};

}  // namespace qp::platform
