/*
 * Checks the autostart desktop entry and the lookup of the XDG directories. The entry goes through
 * a full cycle of enabling, reading back and disabling, while its quoting is tested on the
 * generated text alone, without files. The directory test changes the environment of the whole
 * test process and puts it back at the end.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "platform/data_directory.hpp"
#include "platform/xdg_autostart.hpp"
#include "support/temp_dir.hpp"

namespace qp::platform {
namespace {

TEST(XdgAutostart, enable_writes_an_entry_launching_hidden_and_disable_removes_it) {
    const test::TempDir temp("autostart");
    const auto& root = temp.path();
    XdgAutostart autostart(root / "autostart" / "com.quillpost.desktop.desktop", "/opt/Quill Poster/quillposter");
    // The autostart folder does not exist yet. That counts as disabled, not as an error, and
    // enable has to create the folder.
    EXPECT_EQ(*autostart.is_enabled(), false);
    ASSERT_TRUE(autostart.enable());
    EXPECT_EQ(*autostart.is_enabled(), true);
    std::ifstream file(autostart.entry());
    std::stringstream text;
    text << file.rdbuf();
    EXPECT_NE(text.str().find("Exec=\"/opt/Quill Poster/quillposter\" --hidden\n"), std::string::npos) << text.str();
    EXPECT_TRUE(text.str().starts_with("[Desktop Entry]\nType=Application\n"));
    ASSERT_TRUE(autostart.enable()) << "enabling twice rewrites the same entry";
    ASSERT_TRUE(autostart.disable());
    EXPECT_EQ(*autostart.is_enabled(), false);
    EXPECT_TRUE(autostart.disable()) << "disabling what is off succeeds";
}

// Two layers of escaping apply. Quoting puts one backslash before a reserved character, and the
// entry's string format then doubles each backslash: $ ends up with two in front, and a backslash
// becomes four. A percent sign is doubled because a single one starts a field code.
TEST(XdgAutostart, the_exec_line_quotes_every_reserved_character) {
    struct Case {
        const char* path;
        const char* exec;
    };
    const Case cases[] = {
        {"/a b/q", R"(Exec="/a b/q" --hidden)"},
        {"/a\"b/q", R"(Exec="/a\\"b/q" --hidden)"},
        {"/a$HOME/q", R"(Exec="/a\\$HOME/q" --hidden)"},
        {"/a`x`/q", R"(Exec="/a\\`x\\`/q" --hidden)"},
        {"/a\\b/q", R"(Exec="/a\\\\b/q" --hidden)"},
        {"/100%/q", R"(Exec="/100%%/q" --hidden)"},
    };
    for (const auto& c : cases)
        EXPECT_NE(XdgAutostart::entry_text(c.path).find(std::string(c.exec) + "\n"), std::string::npos) << c.path;
}

TEST(DataDirectory, follows_xdg_rules) {
    // Copied into strings because a later setenv may invalidate the pointer from getenv.
    auto saved_data = std::getenv("XDG_DATA_HOME") ? std::string(std::getenv("XDG_DATA_HOME")) : std::string();
    auto saved_home = std::getenv("HOME") ? std::string(std::getenv("HOME")) : std::string();
    auto saved_config = std::getenv("XDG_CONFIG_HOME") ? std::string(std::getenv("XDG_CONFIG_HOME")) : std::string();
    ::setenv("HOME", "/home/tester", 1);
    ::setenv("XDG_DATA_HOME", "/tmp/xdg-data", 1);
    EXPECT_EQ(*application_data_directory(), "/tmp/xdg-data/com.quillpost.desktop");
    ::setenv("XDG_DATA_HOME", "relative/data", 1);
    EXPECT_EQ(*application_data_directory(), "/home/tester/.local/share/com.quillpost.desktop")
        << "a relative XDG path is ignored";
    ::setenv("XDG_DATA_HOME", "", 1);
    EXPECT_EQ(*application_data_directory(), "/home/tester/.local/share/com.quillpost.desktop");
    ::unsetenv("XDG_CONFIG_HOME");
    EXPECT_EQ(*config_directory(), "/home/tester/.config");
    if (saved_data.empty()) ::unsetenv("XDG_DATA_HOME"); else ::setenv("XDG_DATA_HOME", saved_data.c_str(), 1);
    if (!saved_config.empty()) ::setenv("XDG_CONFIG_HOME", saved_config.c_str(), 1);
    ::setenv("HOME", saved_home.c_str(), 1);
}

}  // namespace
}  // namespace qp::platform
