// Building the shell and running it: data directory, backends, bridge, setup, dispatcher, then the
// desktop loop (or the headless wait) until exit or restart.
#pragma once

#include "update/check.hpp"

namespace qp::app {

// What a build of the executable may set before the start. The release main sets nothing; the test build
// points the update check at a loopback service and records its headless desktop effects.
struct RunOptions {
    update::UpdateEndpoints update_endpoints;
    // The Bot API server; empty for Telegram's own. Its certificates are update_endpoints.ca_file's.
    std::string bot_api_base_url;
    bool record_headless_effects = false;
};

inline constexpr const char* kFatalStartupText = "QuillPoster encountered a fatal startup error";
inline constexpr int kFatalStartupStatus = 101;

// Returns the process status; a restart replaces the process and does not return.
int run(int argc, char** argv, RunOptions options = {});

}  // namespace qp::app
