// Building the shell and running it: data directory, backends, bridge, setup, dispatcher, then the
// desktop loop (or the headless wait) until exit or restart.
#pragma once

namespace qp::app {

inline constexpr const char* kFatalStartupText = "QuillPoster encountered a fatal startup error";
inline constexpr int kFatalStartupStatus = 101;

// Returns the process status; a restart replaces the process and does not return.
int run(int argc, char** argv);

}  // namespace qp::app
