// The one-time setup step: database, diagnostic log, update runtime, desktop state and tray, "--hidden",
// then the services in their fixed order, ending with the application state every command receives.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/result.hpp"
#include "desktop/desktop.hpp"
#include "platform/shell.hpp"
#include "state/app_state.hpp"
#include "update/check.hpp"

namespace qp::app {

class Runtime;

struct SetupOutput {
    std::shared_ptr<const state::AppState> state;
    std::unique_ptr<desktop::DesktopState> desktop;
};

struct SetupOptions {
    // Replaces the Telegram runtime's defaults; in-process tests use it to keep TDLib unloaded, since TDLib
    // allows one receiving thread per process and every test builds a fresh application.
    std::optional<telegram::ServiceOptions> telegram;
    // False for the headless tray, which shows no image, title or menu: the application icon is not
    // decoded and the menu's labels are not translated for it.
    bool tray_shown = true;
    // The update service's address, allow-list and certificates; only a test build changes them.
    update::UpdateEndpoints update_endpoints;
    // The Bot API server, trusting update_endpoints.ca_file's certificates when given; empty for Telegram's.
    std::string bot_api_base_url;
};

// shell.data_directory must hold the resolved application-data directory. arguments are the process
// arguments with the program path first. Any error ends the start; nothing is retried.
Result<SetupOutput> run_setup(platform::Shell& shell, Runtime& runtime, const std::vector<std::string>& arguments,
                              SetupOptions options = {});

// True when an argument is exactly "--hidden".
bool started_hidden(const std::vector<std::string>& arguments);

}  // namespace qp::app
