// The whole binary on a display: the window shows the page, "--hidden" keeps it away, a second launch
// brings it forward and ends, and another data directory runs its own instance. Each test starts its own
// X server, so windows of other tests running at the same time never mix with ours.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/png_image.hpp"
#include "platform/single_instance.hpp"

extern char** environ;

namespace qp::desktop_session {
namespace {

namespace fs = std::filesystem;

std::string read_file(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

bool on_path(const std::string& program) {
    std::string path = ::getenv("PATH") ? ::getenv("PATH") : "";
    std::stringstream parts(path);
    for (std::string directory; std::getline(parts, directory, ':');) {
        if (::access((fs::path(directory) / program).c_str(), X_OK) == 0) return true;
    }
    return false;
}

// Output of a command line; the words are ours, never outside input.
std::string capture(const std::string& command) {
    std::string output;
    if (FILE* pipe = ::popen((command + " 2>/dev/null").c_str(), "r")) {
        char buffer[4096];
        for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, got);
        ::pclose(pipe);
    }
    return output;
}

// Polls until the condition holds. The limit only keeps a broken build from hanging the suite; nothing
// here depends on how fast the application starts.
bool eventually(const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(150);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

pid_t spawn(const std::vector<std::string>& arguments, const std::vector<std::string>& environment,
            const fs::path& output) {
    std::vector<std::string> args = arguments, env = environment;
    std::vector<char*> argv, envp;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// A private X server for one test; Xvfb picks a free display number and reports it.
class XServer {
public:
    XServer(const fs::path& root) {
        int fds[2];
        if (::pipe(fds) != 0) return;
        const std::string fd = std::to_string(fds[1]);
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(fds[0]);
            ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x800x24", "-nolisten", "tcp",
                     "-noreset", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(fds[1]);
        std::string number;
        char c;
        while (::read(fds[0], &c, 1) == 1 && c != '\n') number.push_back(c);
        ::close(fds[0]);
        if (!number.empty()) display_ = ":" + number;
        (void)root;
    }
    ~XServer() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    const std::string& display() const { return display_; }

    struct Window {
        std::string id;
        pid_t pid = 0;
        bool viewable = false;
    };

    // The application's main windows (title "QuillPoster", class "Quillposter"), top of the stack first,
    // as xwininfo lists them.
    std::vector<Window> main_windows() const {
        std::vector<Window> windows;
        static const std::regex line(R"(^\s+(0x[0-9a-f]+) "QuillPoster": \("quillposter" "Quillposter"\))");
        std::stringstream tree(capture("xwininfo -display " + display_ + " -root -children"));
        for (std::string text; std::getline(tree, text);) {
            std::smatch match;
            if (!std::regex_search(text, match, line)) continue;
            Window window{match[1].str()};
            auto pid = capture("xprop -display " + display_ + " -id " + window.id + " _NET_WM_PID");
            if (auto at = pid.find("= "); at != std::string::npos) window.pid = std::stoi(pid.substr(at + 2));
            auto info = capture("xwininfo -display " + display_ + " -id " + window.id);
            window.viewable = info.find("Map State: IsViewable") != std::string::npos;
            windows.push_back(window);
        }
        return windows;
    }

    bool viewable_window_of(pid_t pid) const {
        auto windows = main_windows();
        return std::any_of(windows.begin(), windows.end(), [pid](const Window& w) { return w.pid == pid && w.viewable; });
    }

    // The topmost viewable main window's process.
    pid_t top_process() const {
        auto windows = main_windows();
        for (const auto& window : windows)
            if (window.viewable) return window.pid;
        return 0;
    }

    std::optional<platform::Image> screenshot(const fs::path& path) const {
        capture("import -display " + display_ + " -window root png:" + path.string());
        auto bytes = read_file(path);
        auto image = platform::decode_png({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
        if (!image) return std::nullopt;
        return *image;
    }

private:
    pid_t pid_ = -1;
    std::string display_;
};

// One launch of the binary on the test's display with its own data and config directories.
class Launch {
public:
    // Without a display (on_display false) the same binary runs headless.
    Launch(const XServer& x, const fs::path& home, std::vector<std::string> extra = {}, bool on_display = true)
        : home_(home) {
        fs::create_directories(home / "data");
        fs::create_directories(home / "config");
        std::vector<std::string> environment;
        for (char** entry = environ; *entry != nullptr; ++entry) {
            std::string text = *entry;
            bool drop = false;
            for (const char* name : {"DISPLAY=", "WAYLAND_DISPLAY=", "XDG_DATA_HOME=", "XDG_CONFIG_HOME="})
                drop = drop || text.starts_with(name);
            if (!drop) environment.push_back(text);
        }
        if (on_display) environment.push_back("DISPLAY=" + x.display());
        environment.push_back("XDG_DATA_HOME=" + (home / "data").string());
        environment.push_back("XDG_CONFIG_HOME=" + (home / "config").string());
        std::vector<std::string> arguments{std::string(QP_BINARY_DIR) + "/quillposter"};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        pid_ = spawn(arguments, environment, home / "output.log");
    }
    ~Launch() {
        if (pid_ > 0 && !status_) {
            ::kill(pid_, SIGTERM);
            if (!eventually([this] { return exited(); })) {
                ::kill(pid_, SIGKILL);
                ::waitpid(pid_, nullptr, 0);
            }
        }
    }

    pid_t pid() const { return pid_; }
    fs::path log() const { return home_ / "data" / "com.quillpost.desktop" / "logs" / "quillpost.log"; }
    std::string output() const { return read_file(home_ / "output.log"); }

    bool exited() {
        if (status_) return true;
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) status_ = status;
        return status_.has_value();
    }
    std::optional<int> exit_code() const {
        if (!status_ || !WIFEXITED(*status_)) return std::nullopt;
        return WEXITSTATUS(*status_);
    }

    fs::path launch_url() const { return home_ / "data" / "com.quillpost.desktop" / "launch.url"; }

    // The page reports "ui_ready" once it has started inside the window, hidden or not.
    bool page_ready() const { return read_file(log()).find("] ui_ready: ") != std::string::npos; }

private:
    fs::path home_;
    pid_t pid_ = -1;
    std::optional<int> status_;
};

std::size_t count_of(const std::string& text, const std::string& word) {
    std::size_t count = 0;
    for (auto at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) ++count;
    return count;
}

class DesktopSession : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* tool : {"Xvfb", "xwininfo", "xprop", "import"})
            if (!on_path(tool)) GTEST_SKIP() << tool << " is not installed";
        auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        root_ = fs::temp_directory_path() / ("qp-desktop-" + std::to_string(::getpid()) + "-" + info->name());
        fs::remove_all(root_);
        fs::create_directories(root_);
        x_.emplace(root_);
        ASSERT_FALSE(x_->display().empty()) << "Xvfb did not start";
    }
    void TearDown() override {
        x_.reset();
        if (!HasFailure()) fs::remove_all(root_);
    }

    // Waits for the page inside a launch's window; on failure the launch's output explains.
    void wait_until_ready(Launch& launch) {
        ASSERT_GT(launch.pid(), 0);
        ASSERT_TRUE(eventually([&] { return launch.page_ready() || launch.exited(); })) << launch.output();
        ASSERT_FALSE(launch.exited()) << launch.output();
    }

    fs::path root_;
    std::optional<XServer> x_;
};

TEST_F(DesktopSession, the_window_shows_the_page_and_another_data_directory_runs_alongside) {
    Launch first(*x_, root_ / "first");
    wait_until_ready(first);
    ASSERT_TRUE(eventually([&] { return x_->viewable_window_of(first.pid()); })) << first.output();

    // The onboarding card of a fresh start: a white card with the blue "Continue" button, drawn text
    // (many shades from anti-aliasing) rather than an empty or error page.
    std::optional<platform::Image> shot;
    std::size_t blue = 0, shades = 0;
    const auto rendered = [&] {
        shot = x_->screenshot(root_ / "window.png");
        if (!shot) return false;
        std::set<std::uint32_t> colours;
        blue = 0;
        for (std::size_t i = 0; i + 3 < shot->rgba.size(); i += 4) {
            const int r = shot->rgba[i], g = shot->rgba[i + 1], b = shot->rgba[i + 2];
            colours.insert(static_cast<std::uint32_t>(r << 16 | g << 8 | b));
            if (std::abs(r - 27) <= 12 && std::abs(g - 111) <= 12 && std::abs(b - 168) <= 12) ++blue;
        }
        shades = colours.size();
        return blue >= 5000 && shades >= 100;
    };
    EXPECT_TRUE(eventually(rendered)) << "blue pixels " << blue << ", colours " << shades << "; see "
                                      << (root_ / "window.png");
    // Kept beside the build so that the picture can be looked at.
    std::error_code ignored;
    fs::copy_file(root_ / "window.png", fs::path(QP_BINARY_DIR) / "desktop-window.png",
                  fs::copy_options::overwrite_existing, ignored);

    Launch second(*x_, root_ / "second");
    wait_until_ready(second);
    ASSERT_TRUE(eventually([&] { return x_->viewable_window_of(second.pid()); })) << second.output();
    EXPECT_FALSE(first.exited()) << "the first instance keeps running";
    EXPECT_EQ(x_->top_process(), second.pid()) << "the newest window opens on top";

    // A second launch for the first data directory raises the first window above the other one.
    Launch again(*x_, root_ / "first");
    ASSERT_TRUE(eventually([&] { return again.exited(); }));
    EXPECT_EQ(again.exit_code(), 0) << again.output();
    EXPECT_TRUE(eventually([&] { return x_->top_process() == first.pid(); }));
    EXPECT_FALSE(first.exited());
    EXPECT_FALSE(second.exited());
    EXPECT_EQ(count_of(read_file(first.log()), "] app_startup: "), 1u) << "the second launch opens no database or log";
}

TEST_F(DesktopSession, a_hidden_start_shows_nothing_until_a_second_launch_brings_the_window_forward) {
    Launch hidden(*x_, root_ / "home", {"--hidden"});
    wait_until_ready(hidden);
    EXPECT_FALSE(x_->viewable_window_of(hidden.pid())) << "the page runs, its window stays hidden";

    Launch again(*x_, root_ / "home");
    ASSERT_TRUE(eventually([&] { return again.exited(); }));
    EXPECT_EQ(again.exit_code(), 0) << again.output();
    EXPECT_TRUE(eventually([&] { return x_->viewable_window_of(hidden.pid()); }));
    EXPECT_FALSE(hidden.exited()) << "one process remains";
    EXPECT_EQ(count_of(read_file(hidden.log()), "] app_startup: "), 1u);
}

TEST_F(DesktopSession, a_launch_during_start_up_is_not_lost) {
    // The second launch comes as soon as the first holds the data directory, before its window exists.
    Launch first(*x_, root_ / "home", {"--hidden"});
    const auto listening = [&] {
        const auto socket = "@" + platform::SingleInstance::socket_name(root_ / "home" / "data" / "com.quillpost.desktop");
        std::stringstream table(read_file("/proc/net/unix"));
        for (std::string line; std::getline(table, line);)
            if (line.ends_with(" " + socket)) return true;
        return false;
    };
    ASSERT_TRUE(eventually([&] { return listening() || first.exited(); }));
    ASSERT_FALSE(first.exited()) << first.output();
    Launch again(*x_, root_ / "home");
    ASSERT_TRUE(eventually([&] { return again.exited(); }));
    EXPECT_EQ(again.exit_code(), 0) << again.output();
    wait_until_ready(first);
    EXPECT_TRUE(eventually([&] { return x_->viewable_window_of(first.pid()); })) << first.output();
}

// Whether the process maps a file whose name starts with `prefix`.
bool maps_any(pid_t pid, const std::string& prefix) {
    std::set<std::string> found;
    std::stringstream maps(read_file("/proc/" + std::to_string(pid) + "/maps"));
    for (std::string line; std::getline(maps, line);) {
        if (const auto slash = line.rfind('/'); slash != std::string::npos) found.insert(line.substr(slash + 1));
    }
    return std::any_of(found.begin(), found.end(), [&](const std::string& name) { return name.starts_with(prefix); });
}

// The GUI stack lives in a library of its own that only a process on a display opens: a headless run of
// the same binary maps none of GTK, WebKit, AppIndicator or libnotify.
TEST_F(DesktopSession, only_a_process_on_a_display_maps_the_gui_libraries) {
    const std::vector<std::string> gui = {"libquillposter_gui.so", "libgtk-3.so", "libwebkit2gtk-4.1.so",
                                          "libjavascriptcoregtk", "libayatana-appindicator3.so", "libnotify.so"};

    Launch headless(*x_, root_ / "headless", {}, false);
    ASSERT_TRUE(eventually([&] { return fs::exists(headless.launch_url()) || headless.exited(); })) << headless.output();
    ASSERT_FALSE(headless.exited()) << headless.output();
    for (const auto& library : gui) EXPECT_FALSE(maps_any(headless.pid(), library)) << library;

    Launch desktop(*x_, root_ / "desktop");
    wait_until_ready(desktop);
    for (const auto& library : gui) EXPECT_TRUE(maps_any(desktop.pid(), library)) << library;
}

// The HTTP client opens libcurl at its first request: an idle process maps neither it nor the second TLS
// stack, Kerberos and LDAP libraries that come with it. Likewise the workbook readers (in their child) and
// the spreadsheet writers open their libraries when first used, so neither those nor the libcrypto and
// libbz2 under libzip, nor the libminizip under libxlsxwriter, are mapped by an idle process; nor is libpng
// (with zlib), which only a process that draws a tray icon opens, nor the Brotli decoder, which only a
// client that does not take the page as stored needs, nor ICU, which idle text never needs.
TEST_F(DesktopSession, an_idle_headless_process_maps_no_http_file_format_or_image_stack) {
    Launch headless(*x_, root_ / "headless", {}, false);
    ASSERT_TRUE(eventually([&] { return fs::exists(headless.launch_url()) || headless.exited(); })) << headless.output();
    ASSERT_TRUE(eventually([&] { return read_file(headless.log()).find("] app_startup: ") != std::string::npos; }));
    ASSERT_FALSE(headless.exited()) << headless.output();
    for (const std::string library :
         {"libcurl.so", "libgnutls.so", "libldap", "libkrb5.so", "librtmp.so", "libzip.so", "libcrypto.so", "libbz2.so",
          "libexpat.so", "libfreexl.so", "libxlsxwriter.so", "libminizip.so", "libpng16.so", "libz.so", "libbrotlidec.so",
          "libicuuc.so"}) {
        EXPECT_FALSE(maps_any(headless.pid(), library)) << library;
    }
}

TEST_F(DesktopSession, a_termination_signal_ends_a_running_instance_with_status_zero) {
    // A stop from a script or the session manager takes the ordinary exit. The end of that exit once raced
    // with TDLib's receiver thread and died of a segmentation fault now and then, so each case runs more
    // than once; a second signal arrives while the first one's shutdown is under way.
    struct Case {
        const char* what;
        int signals;
    };
    int round = 0;
    for (const Case& c : {Case{"one signal", 1}, Case{"two signals", 2}}) {
        for (int repeat = 0; repeat < 2; ++repeat) {
            Launch launch(*x_, root_ / ("round-" + std::to_string(++round)));
            wait_until_ready(launch);
            if (HasFatalFailure()) return;
            for (int i = 0; i < c.signals; ++i) ::kill(launch.pid(), SIGTERM);
            ASSERT_TRUE(eventually([&] { return launch.exited(); })) << c.what;
            EXPECT_EQ(launch.exit_code(), std::optional<int>(0))
                << c.what << ", round " << round << " (no exit code: ended by a signal)\n" << launch.output();
        }
    }
}

}  // namespace
}  // namespace qp::desktop_session
