// A headless instance beside the TDLib double, started through scripts/qp --fake-telegram in a session bus
// of its own with an unlocked keyring (where sign-in keeps its secrets), and one Python check script run
// against it. The script prints one PASS or FAIL line per check and exits 1 on any FAIL.
#pragma once

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "support/shell_run.hpp"
#include "support/temp_dir.hpp"

namespace qp::chats::test {

// Why the session cannot run here, or nothing when it can.
inline std::optional<std::string> bridge_session_unavailable() {
    if (qp::test::run("command -v dbus-run-session && command -v gnome-keyring-daemon && command -v python3").status != 0) {
        return "no session bus, keyring or python";
    }
    if (!std::filesystem::exists(std::filesystem::path(QP_BINARY_DIR) / "fake-tdlib" / "quillposter")) {
        return "no build beside the double";
    }
    return std::nullopt;
}

// Runs tests/unit/<folder>/<script> against a fresh instance and stops the instance afterwards. The
// `preamble` is shell run before the instance starts (a umask, a home folder of its own); the script
// may keep files in the folder QP_CHECK_TMP names.
inline qp::test::Output run_bridge_session(const std::string& script, const std::string& folder = "chats",
                                           const std::string& preamble = "") {
    qp::test::TempDir home{"chat-bridge"};
    const auto root = home.path();
    const auto runner = root / "run.sh";
    std::filesystem::create_directories(root / "tmp");
    // The paths are the test's own temporary directory and the source tree: no quoting beyond single quotes.
    std::ofstream(runner) << "set -u\n" << preamble << "\n"
                             "export QP_CHECK_TMP='" << (root / "tmp").string() << "'\n"
                             "export XDG_DATA_HOME='" << (root / "data").string() << "'\n"
                             "export XDG_CONFIG_HOME='" << (root / "config").string() << "'\n"
                             "export XDG_RUNTIME_DIR='" << (root / "run").string() << "'\n"
                             "export QP_FAKE_TDLIB_CONTROL='" << (root / "fake.sock").string() << "'\n"
                             "export QP_SOURCE_DIR='" << QP_SOURCE_DIR << "'\n"
                             "mkdir -p \"$XDG_DATA_HOME\" \"$XDG_CONFIG_HOME\" \"$XDG_RUNTIME_DIR\"\n"
                             "chmod 700 \"$XDG_RUNTIME_DIR\"\n"
                             "printf '\\n' | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1\n"
                             "qp=\"$QP_SOURCE_DIR/scripts/qp\"\n"
                             "\"$qp\" start --fake-telegram >/dev/null || exit 3\n"
                             "python3 \"$QP_SOURCE_DIR/tests/unit/" << folder << "/" << script << "\"\n"
                             "rc=$?\n"
                             "\"$qp\" stop >/dev/null 2>&1\n"
                             "exit $rc\n";
    return qp::test::run("dbus-run-session -- bash '" + runner.string() + "'");
}

}  // namespace qp::chats::test
