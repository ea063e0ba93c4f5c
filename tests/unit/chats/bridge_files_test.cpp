// Chat files, links, saved replies and tabs through the whole application: a headless instance beside the
// TDLib double with two accounts signed in, every command driven through scripts/qp by
// bridge_files_check.py, in a session bus of its own with an unlocked keyring.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "support/shell_run.hpp"
#include "support/temp_dir.hpp"

namespace qp::chats {
namespace {

namespace fs = std::filesystem;
using qp::test::run;

TEST(ChatFilesBridge, files_links_replies_and_tabs_answer_through_scripts_qp_against_the_tdlib_double) {
    if (run("command -v dbus-run-session && command -v gnome-keyring-daemon && command -v python3").status != 0) {
        GTEST_SKIP() << "no session bus, keyring or python";
    }
    if (!fs::exists(fs::path(QP_BINARY_DIR) / "fake-tdlib" / "quillposter")) GTEST_SKIP() << "no build beside the double";
    qp::test::TempDir home{"chat-files-bridge"};
    const auto root = home.path();
    const auto script = root / "run.sh";
    fs::create_directories(root / "tmp");
    // The paths are the test's own temporary directory and the source tree: no quoting beyond single quotes.
    std::ofstream(script) << "set -u\n"
                             "export XDG_DATA_HOME='" << (root / "data").string() << "'\n"
                             "export XDG_CONFIG_HOME='" << (root / "config").string() << "'\n"
                             "export XDG_RUNTIME_DIR='" << (root / "run").string() << "'\n"
                             "export QP_FAKE_TDLIB_CONTROL='" << (root / "fake.sock").string() << "'\n"
                             "export QP_CHECK_TMP='" << (root / "tmp").string() << "'\n"
                             "export QP_SOURCE_DIR='" << QP_SOURCE_DIR << "'\n"
                             "mkdir -p \"$XDG_DATA_HOME\" \"$XDG_CONFIG_HOME\" \"$XDG_RUNTIME_DIR\"\n"
                             "chmod 700 \"$XDG_RUNTIME_DIR\"\n"
                             "printf '\\n' | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1\n"
                             "qp=\"$QP_SOURCE_DIR/scripts/qp\"\n"
                             "\"$qp\" start --fake-telegram >/dev/null || exit 3\n"
                             "python3 \"$QP_SOURCE_DIR/tests/unit/chats/bridge_files_check.py\"\n"
                             "rc=$?\n"
                             "\"$qp\" stop >/dev/null 2>&1\n"
                             "exit $rc\n";
    const auto out = run("dbus-run-session -- bash '" + script.string() + "'");
    EXPECT_EQ(out.status, 0) << out.text;
    EXPECT_EQ(out.text.find("FAIL "), std::string::npos) << out.text;
    EXPECT_NE(out.text.find("PASS removing the account removes its tabs"), std::string::npos) << out.text;
}

}  // namespace
}  // namespace qp::chats
