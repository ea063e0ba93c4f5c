// The backends used without a display: no window or tray, and an exit path that the main thread waits
// on. The headless notifier, opener and dialogs sit in headless_desktop.hpp.
#pragma once

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/shell.hpp"

namespace qp::platform {

class HeadlessWindow final : public Window {
public:
    void show() override {}
    void unminimize() override {}
    void focus() override {}
    void hide() override {}
    bool exists() const override { return false; }
};

class HeadlessTray final : public Tray {
public:
    void set_image(const Image&) override {}
    void set_title(const std::string&) override {}
};

struct ExitRequest {
    int status = 0;
    bool restart = false;
};

// Records the first exit or restart request and wakes whoever waits for it.
class WaitingAppControl final : public AppControl {
public:
    void exit(int status) override;
    void restart() override;
    ExitRequest wait();
    std::optional<ExitRequest> requested() const;

private:
    void request(ExitRequest request);
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::optional<ExitRequest> request_;
};

// Writes the launch address as one line to <data>/launch.url, readable by the user only. The file is
// created with mode 0600 before anything is written, so the token is never readable by others.
Status write_launch_url(const std::filesystem::path& data_directory, const std::string& url);

}  // namespace qp::platform
