// In-process fakes of the desktop facilities for unit tests: each records what it was asked, in order,
// and lets the test play the operator (click a notice, answer a dialog, close the window).
#pragma once

#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "platform/shell.hpp"

namespace qp::platform {

class RecordingWindow final : public Window {
public:
    void show() override { record("show"); }
    void unminimize() override;
    void focus() override { record("focus"); }
    void hide() override;
    bool exists() const override;
    bool is_minimized() const override;
    void set_event_handler(std::function<bool(WindowEvent)> handler) override;

    // Test controls.
    void set_exists(bool exists);
    void set_minimized(bool minimized);
    // Delivers an event as the window system would; answers the handler's answer (false without one).
    bool fire(WindowEvent event);
    std::vector<std::string> calls() const;
    void clear();

private:
    void record(std::string call);
    mutable std::mutex mutex_;
    std::vector<std::string> calls_;
    bool exists_ = true;
    bool minimized_ = false;
    std::function<bool(WindowEvent)> handler_;
};

class RecordingTray final : public Tray {
public:
    void set_image(const Image& image) override;
    void set_title(const std::string& title) override;
    Status set_menu(std::vector<TrayMenuItem> items, std::function<void(const std::string& id)> on_item) override;

    std::vector<Image> images() const;
    std::vector<std::string> titles() const;
    std::vector<TrayMenuItem> menu() const;
    // Chooses a menu item as the operator would.
    void choose(const std::string& id);
    void clear();

private:
    mutable std::mutex mutex_;
    std::vector<Image> images_;
    std::vector<std::string> titles_;
    std::vector<TrayMenuItem> menu_;
    std::function<void(const std::string&)> on_item_;
};

class RecordingNotifier final : public Notifier {
public:
    void show(NotificationRequest request) override;
    std::vector<NotificationRequest> shown() const;
    // Clicks the notice with that index (in showing order); false when it has no click action.
    bool click(std::size_t index);

private:
    mutable std::mutex mutex_;
    std::vector<NotificationRequest> shown_;
};

class RecordingDialogs final : public Dialogs {
public:
    Result<std::vector<std::filesystem::path>> ask(const DialogRequest& request) override;
    // Answers given in order; with none left the dialog is cancelled.
    void push_answer(Result<std::vector<std::filesystem::path>> answer);
    std::vector<DialogRequest> requests() const;

private:
    mutable std::mutex mutex_;
    std::deque<Result<std::vector<std::filesystem::path>>> answers_;
    std::vector<DialogRequest> requests_;
};

class RecordingOpener final : public Opener {
public:
    Status open_url(const std::string& url) override;
    Status open_path(const std::filesystem::path& path) override;
    // The next requests fail with this text (empty: succeed).
    void fail_with(std::string error);
    std::vector<std::string> opened() const;

private:
    mutable std::mutex mutex_;
    std::vector<std::string> opened_;
    std::string error_;
};

class RecordingEvents final : public EventSink {
public:
    struct Event {
        std::string name;
        Json payload;
    };
    void emit(std::string_view event, const Json& payload) override;
    std::vector<Event> events() const;

private:
    mutable std::mutex mutex_;
    std::vector<Event> events_;
};

class RecordingAppControl final : public AppControl {
public:
    void exit(int status) override;
    void restart() override;
    std::vector<std::string> calls() const;

private:
    mutable std::mutex mutex_;
    std::vector<std::string> calls_;
};

}  // namespace qp::platform
