/*
 * Tests the application from outside as a child process, and its start-up code from inside. The
 * process tests spawn the binary, wait for launch.url, take the port and session cookie from that
 * URL and then post commands to it. Everything the child writes lands under a temporary root, so
 * the tests can read its database, log, autostart entry and error output directly. The start-up
 * tests call run_setup in the test process with window, tray and notifier objects that record
 * calls, repeating it on the same shell and runtime to see what a second start changes.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "app/application.hpp"
#include "app/runtime.hpp"
#include "app/setup.hpp"
#include "db/database.hpp"
#include "platform/headless.hpp"
#include "platform/headless_desktop.hpp"
#include "platform/recording_desktop.hpp"
#include "support/temp_dir.hpp"
#include "unit/bridge/http_client.hpp"

// POSIX expects a program that uses this variable to declare it itself.
extern char** environ;

namespace qp::app {
namespace {

namespace fs = std::filesystem;

// A missing file gives an empty string, so callers that compare or search the text fail with a
// readable message instead of throwing.
std::string read_file(const fs::path& path) {
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// The real binary, headless, with private XDG directories.
class RunningApp {
public:
    // Builds the child's environment from the current one, without the display variables so that
    // it finds no desktop, and with data and config homes under the given root.
    explicit RunningApp(const fs::path& root, std::vector<std::string> extra_arguments = {}) : root_(root) {
        fs::create_directories(root / "data");
        fs::create_directories(root / "config");
        std::vector<std::string> environment;
        for (char** entry = environ; *entry != nullptr; ++entry) {
            std::string text = *entry;
            // The old XDG values are removed before the new ones are appended, so the child sees
            // one value for each name. The equals sign in each prefix keeps longer names that
            // merely begin alike.
            for (const char* drop : {"DISPLAY=", "WAYLAND_DISPLAY=", "XDG_DATA_HOME=", "XDG_CONFIG_HOME="})
                if (text.starts_with(drop)) text.clear();
            if (!text.empty()) environment.push_back(text);
        }
        environment.push_back("XDG_DATA_HOME=" + (root / "data").string());
        environment.push_back("XDG_CONFIG_HOME=" + (root / "config").string());
        std::vector<std::string> arguments{std::string(QP_BINARY_DIR) + "/quillposter"};
        arguments.insert(arguments.end(), extra_arguments.begin(), extra_arguments.end());
        // These arrays hold pointers into the strings above, so both string vectors must be
        // complete before this point and stay alive until the spawn. posix_spawn finds the end of
        // each array by its null pointer.
        std::vector<char*> argv, envp;
        for (auto& a : arguments) argv.push_back(a.data());
        argv.push_back(nullptr);
        for (auto& e : environment) envp.push_back(e.data());
        envp.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        auto output = (root / "stderr.log").string();
        // Standard error goes to a file, so that a fatal message can still be read after the
        // process has ended; standard output is discarded.
        posix_spawn_file_actions_addopen(&actions, 2, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        EXPECT_EQ(posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()), 0);
        posix_spawn_file_actions_destroy(&actions);
    }
    ~RunningApp() {
        // A stored status means the child has already been reaped. Its pid may then belong to
        // another process, so it must not be signalled.
        if (pid_ > 0 && !status_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }

    fs::path data() const { return root_ / "data" / "com.quillpost.desktop"; }
    fs::path launch_file() const { return data() / "launch.url"; }

    // Waits until launch.url appears, or the process ends (then the answer is empty).
    std::string wait_for_launch() {
        // 6000 rounds of 10 ms allow about a minute, and a child that ends early stops the wait
        // sooner.
        for (int i = 0; i < 6000; ++i) {
            if (fs::exists(launch_file())) {
                // The newline is the last character of the file, so a read that catches it half
                // written is tried again.
                auto text = read_file(launch_file());
                if (!text.empty() && text.back() == '\n') return text;
            }
            if (exited()) return "";
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return "";
    }

    // Does not block. A successful waitpid reaps the child and its status can be collected only
    // once, so it is stored for wait_exit and the destructor.
    bool exited() {
        if (status_) return true;
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) status_ = status;
        return status_.has_value();
    }

    int wait_exit() {
        if (!status_) {
            int status = 0;
            ::waitpid(pid_, &status, 0);
            status_ = status;
        }
        // Death by signal is reported the way shells do it: an unhandled SIGTERM, signal 15, would
        // give 143, which cannot be mistaken for an exit code of 0 or 101.
        return WIFEXITED(*status_) ? WEXITSTATUS(*status_) : 128 + WTERMSIG(*status_);
    }

    std::string stderr_text() const { return read_file(root_ / "stderr.log"); }
    pid_t pid() const { return pid_; }

private:
    fs::path root_;
    pid_t pid_ = -1;
    std::optional<int> status_;
};

// Holds the session that start obtains, so start must succeed before invoke is used: until then
// the port is 0 and the cookie is empty.
class HeadlessApp : public ::testing::Test {
protected:
    // Starts the binary and signs in like the window would.
    void start(RunningApp& app) {
        auto line = app.wait_for_launch();
        ASSERT_FALSE(line.empty()) << app.stderr_text();
        // Drops the newline that wait_for_launch insists on, leaving the bare URL.
        url_ = line.substr(0, line.size() - 1);
        port_ = test::split_launch_url(url_).first;
        cookie_ = test::session_cookie(url_);
        ASSERT_FALSE(cookie_.empty());
    }

    // Sends the Host, Origin and Cookie headers of a signed-in page. The default body is an empty
    // JSON object, for commands that take no arguments.
    test::HttpResponse invoke(const std::string& name, const std::string& body = "{}") {
        return test::request(port_, "POST", "/ipc/" + name,
                             {{"Host", test::host_of(port_)}, {"Origin", test::origin_of(port_)}, {"Cookie", cookie_}}, body);
    }

    test::TempDir temp_{"app"};
    // Initialised from temp_, so it has to be declared after it.
    const fs::path root_ = temp_.path();
    std::string url_;
    std::uint16_t port_ = 0;
    std::string cookie_;
};

TEST_F(HeadlessApp, starts_serves_commands_and_exits_after_answering) {
    RunningApp app(root_);
    start(app);
    struct stat info {};
    ASSERT_EQ(::stat(app.launch_file().c_str(), &info), 0);
    // The mask strips the file type bits from st_mode and leaves the permissions: read and write
    // for the owner, nothing for others.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_TRUE(url_.starts_with("http://127.0.0.1:"));

    auto boot = invoke("bootstrap_app");
    ASSERT_EQ(boot.status, 200) << boot.body;
    auto data = Json::parse(boot.body);
    EXPECT_EQ(data["appVersion"], "1.1.0");
    EXPECT_EQ(data["schemaVersion"], 14);
    EXPECT_EQ(data["dashboard"].size(), 16u);
    EXPECT_EQ(data["databasePath"], (app.data() / "quillpost.sqlite3").string());

    // Command names match by exact case. The path is percent-decoded before the lookup, so %20
    // shows up as a trailing space in the message and the name still does not match.
    for (const std::string name : {"Bootstrap_app", "bootstrap_app%20", "nope"}) {
        auto missing = invoke(name);
        EXPECT_EQ(missing.status, 404);
        auto shown = name == "bootstrap_app%20" ? std::string("bootstrap_app ") : name;
        EXPECT_EQ(missing.body, "Command " + shown + " not found");
    }
    auto no_key = invoke("delete_ai_knowledge");
    EXPECT_EQ(no_key.status, 400);
    EXPECT_EQ(no_key.header("content-type"), "text/plain; charset=utf-8");
    EXPECT_EQ(no_key.body,
              "invalid args `id` for command `delete_ai_knowledge`: command delete_ai_knowledge missing required key id");
    // A number sent as a string is refused, not converted, and the message quotes the value
    // received.
    EXPECT_EQ(invoke("delete_ai_knowledge", R"({"id":"5"})").body,
              "invalid args `id` for command `delete_ai_knowledge`: invalid type: string \"5\", expected i64");

    // The command must deliver its answer before the process goes down, and an orderly exit also
    // removes launch.url.
    auto exit = invoke("exit_application");
    EXPECT_EQ(exit.status, 200);
    EXPECT_EQ(exit.body, "null");
    EXPECT_EQ(app.wait_exit(), 0);
    EXPECT_FALSE(fs::exists(app.launch_file()));
}

TEST_F(HeadlessApp, save_settings_switches_the_autostart_entry) {
    RunningApp app(root_);
    start(app);
    auto settings = Json::parse(invoke("bootstrap_app").body)["settings"];
    // Starts from the settings the application reported, so only this one field differs when the
    // whole object is saved.
    settings["startOnLogin"] = true;
    auto saved = invoke("save_settings", Json{{"settings", settings}}.dump());
    ASSERT_EQ(saved.status, 200) << saved.body;
    EXPECT_EQ(Json::parse(saved.body), settings);
    auto entry = root_ / "config" / "autostart" / "com.quillpost.desktop.desktop";
    auto text = read_file(entry);
    // The entry must hold the resolved path of the binary in quotes, followed by the argument that
    // starts it hidden.
    EXPECT_NE(text.find("Exec=\"" + fs::canonical(std::string(QP_BINARY_DIR) + "/quillposter").string() + "\" --hidden\n"),
              std::string::npos)
        << text;

    settings["startOnLogin"] = false;
    ASSERT_EQ(invoke("save_settings", Json{{"settings", settings}}.dump()).status, 200);
    EXPECT_FALSE(fs::exists(entry));

    // The event name decides whether a client event is accepted. A refused one still has its text
    // returned in the body.
    EXPECT_EQ(invoke("log_client_event", R"({"event":"route_changed","message":"telegram/accounts"})").body, "null");
    EXPECT_EQ(invoke("log_client_event", R"({"event":"language_changed","message":"zh-CN"})").body,
              "Unsupported diagnostic event.");
    ::kill(app.pid(), SIGTERM);
    EXPECT_EQ(app.wait_exit(), 0) << "a termination signal takes the ordinary exit";

    // Opened only after the child has exited, so all its writes are done. The two saves above
    // account for the two audit rows.
    db::Database database(app.data() / "quillpost.sqlite3");
    auto connection = database.connect();
    ASSERT_TRUE(connection);
    EXPECT_EQ(*connection->query_int("SELECT COUNT(*) FROM audit_log WHERE event_type = 'settings_updated'"), 2);
    auto log = read_file(app.data() / "logs" / "quillpost.log");
    EXPECT_NE(log.find("[INFO] settings_updated: Application settings saved"), std::string::npos);
    EXPECT_NE(log.find("[INFO] route_changed: telegram/accounts"), std::string::npos);
    // Skips the six characters of "token=" to search the log for the token value alone, in
    // whatever context it might appear.
    EXPECT_EQ(log.find(url_.substr(url_.find("token=") + 6)), std::string::npos) << "the token is never logged";
}

TEST_F(HeadlessApp, a_failed_start_prints_the_fatal_text_and_ends_with_101) {
    struct Case {
        const char* name;
        std::function<void(const fs::path& data_home)> prepare;
        bool log_expected;
    };
    // The first case puts a file where the data directory belongs. The second supplies a database
    // file of 4096 x characters, which has no SQLite header. Neither start gets as far as writing
    // a log.
    const std::vector<Case> cases = {
        {"data directory is a file",
         [](const fs::path& home) { std::ofstream(home / "com.quillpost.desktop") << "not a directory"; }, false},
        {"database cannot be migrated",
         [](const fs::path& home) {
             fs::create_directories(home / "com.quillpost.desktop");
             std::ofstream(home / "com.quillpost.desktop" / "quillpost.sqlite3") << std::string(4096, 'x');
         },
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto root = root_ / c.name;
        // The data folder must exist before prepare writes into it. RunningApp creates it too, but
        // would do so only after the broken state was needed.
        fs::create_directories(root / "data");
        c.prepare(root / "data");
        RunningApp app(root);
        EXPECT_EQ(app.wait_exit(), 101);
        EXPECT_TRUE(app.stderr_text().starts_with("QuillPoster encountered a fatal startup error: ")) << app.stderr_text();
        EXPECT_FALSE(fs::exists(root / "data" / "com.quillpost.desktop" / "launch.url"));
        EXPECT_EQ(fs::exists(root / "data" / "com.quillpost.desktop" / "logs" / "quillpost.log"), c.log_expected);
    }
}

// The whole argument has to match, at any position and any number of times; a different case, a
// value after an equals sign or extra text does not count.
TEST(StartedHidden, only_the_exact_argument_counts) {
    struct Case {
        std::vector<std::string> arguments;
        bool hidden;
    };
    const Case cases[] = {
        {{"quillposter", "--hidden"}, true},
        {{"quillposter", "--other", "--hidden", "--hidden"}, true},
        {{"quillposter"}, false},
        {{"quillposter", "--Hidden"}, false},
        {{"quillposter", "--hidden=1"}, false},
        {{"quillposter", "--hidden value"}, false},
        {{"--hidden"}, true},  // the program path is looked at too
    };
    for (const auto& c : cases) EXPECT_EQ(started_hidden(c.arguments), c.hidden) << c.arguments.back();
}

// Runs the start-up code without a real desktop. The shell only points at the recorders, which are
// declared before the runtime and so outlive it.
class Setup : public ::testing::Test {
protected:
    void SetUp() override {
        shell_.data_directory = root_ / "com.quillpost.desktop";
        shell_.window = &window_;
        shell_.tray = &tray_;
        shell_.notifier = &notifier_;
        options_.telegram.emplace();
        // This path lies in a folder the fixture never creates, so nothing can be found beside the
        // executable.
        options_.telegram->executable_path = root_ / "no-tdlib" / "quillposter";
    }
    void TearDown() override { runtime_.stop(); }
    test::TempDir temp_{"setup"};
    const fs::path root_ = temp_.path();
    platform::RecordingWindow window_;
    platform::RecordingTray tray_;
    platform::RecordingNotifier notifier_;
    platform::Shell shell_;
    Runtime runtime_{1, 1};
    SetupOptions options_;
};

TEST_F(Setup, seeds_the_four_providers_and_keeps_their_rows_afterwards) {
    auto first = run_setup(shell_, runtime_, {"quillposter"}, options_);
    ASSERT_TRUE(first) << first.error();
    auto connection = first->state->database.connect();
    ASSERT_TRUE(connection);
    // Ordering by rowid shows the rows in the order they were inserted, so the seeding order is
    // checked too.
    auto rows = connection->prepare("SELECT provider, display_name, model, status FROM ai_providers ORDER BY rowid");
    std::vector<std::string> seen;
    while (*rows->step()) seen.push_back(rows->text(0) + "|" + rows->text(1) + "|" + rows->text(2) + "|" + rows->text(3));
    EXPECT_EQ(seen, (std::vector<std::string>{"openai|OpenAI|gpt-5|not_configured",
                                              "gemini|Google Gemini|gemini-2.5-flash|not_configured",
                                              "anthropic|Anthropic Claude|claude-sonnet-4-5|not_configured",
                                              "openrouter|OpenRouter|openai/gpt-5|not_configured"}));
    // Stands for a model chosen by the user. The second start must neither reset it nor add the
    // providers again.
    ASSERT_TRUE(connection->exec("UPDATE ai_providers SET model = 'gpt-5-mini' WHERE provider = 'openai'"));
    auto second = run_setup(shell_, runtime_, {"quillposter"}, options_);
    ASSERT_TRUE(second) << second.error();
    EXPECT_EQ(*connection->query_text("SELECT model FROM ai_providers WHERE provider = 'openai'"), "gpt-5-mini");
    EXPECT_EQ(*connection->query_int("SELECT COUNT(*) FROM ai_providers"), 4);
    EXPECT_FALSE(second->state->update.required()) << "the mandatory-update flag starts false";
}

TEST_F(Setup, hidden_start_hides_the_window_and_a_missing_window_is_no_error) {
    auto shown = run_setup(shell_, runtime_, {"quillposter"}, options_);
    ASSERT_TRUE(shown);
    EXPECT_EQ(std::count(window_.calls().begin(), window_.calls().end(), "hide"), 0);
    // The recorder keeps its calls across runs, so it is cleared to count only those of the next
    // start.
    window_.clear();
    auto hidden = run_setup(shell_, runtime_, {"quillposter", "--hidden"}, options_);
    ASSERT_TRUE(hidden);
    auto calls = window_.calls();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "hide"), 1);
    window_.clear();
    // With no window, even a hidden start succeeds and no hide call is recorded.
    window_.set_exists(false);
    EXPECT_TRUE(run_setup(shell_, runtime_, {"quillposter", "--hidden"}, options_));
    calls = window_.calls();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "hide"), 0);
}

TEST(LaunchUrl, is_written_for_the_user_only) {
    const test::TempDir temp("launch");
    const fs::path& root = temp.path();
    ASSERT_TRUE(platform::write_launch_url(root, "http://127.0.0.1:5/launch?token=ab"));
    // The file ends with a newline, which wait_for_launch takes as the sign that the URL is
    // complete.
    EXPECT_EQ(read_file(root / "launch.url"), "http://127.0.0.1:5/launch?token=ab\n");
    struct stat info {};
    ::stat((root / "launch.url").c_str(), &info);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    // A stale file from another start is replaced, never appended to.
    ASSERT_TRUE(platform::write_launch_url(root, "http://127.0.0.1:6/launch?token=cd"));
    EXPECT_EQ(read_file(root / "launch.url"), "http://127.0.0.1:6/launch?token=cd\n");
}

}  // namespace
}  // namespace qp::app
