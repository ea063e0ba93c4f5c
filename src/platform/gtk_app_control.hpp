// Exit and restart on the desktop: the request is recorded and the GTK main loop stops, so the main
// thread returns from the loop and ends (or restarts) the process through the ordinary path.
#pragma once

#include <mutex>
#include <optional>

#include "platform/headless.hpp"
#include "platform/shell.hpp"

namespace qp::platform {

class GtkAppControl final : public AppControl {
public:
    void exit(int status) override;
    void restart() override;
    // Runs the GTK main loop on the calling (main) thread until exit or restart is asked for.
    ExitRequest run_until_exit();

private:
    void request(ExitRequest request);
    std::mutex mutex_;
    std::optional<ExitRequest> request_;
};

}  // namespace qp::platform
