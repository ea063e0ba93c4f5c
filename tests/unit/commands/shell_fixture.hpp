// A whole application in-process for command tests: a fresh data directory, the real setup step (real
// database, log and services), the real dispatcher on the real runtime, and fakes for the desktop.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <optional>

#include "app/commands.hpp"
#include "app/runtime.hpp"
#include "app/setup.hpp"
#include "commands/dispatcher.hpp"
#include "platform/headless_desktop.hpp"
#include "platform/recording_desktop.hpp"
#include "support/temp_dir.hpp"

namespace qp::test {

// Start on login with scripted answers and a record of the switches asked for.
class FakeAutostart final : public platform::Autostart {
public:
    // The overrides take the lock because commands may call them from a runtime thread. Tests read
    // the fields without it, so they must do so only after call() has returned.
    Result<bool> is_enabled() override {
        std::lock_guard lock(mutex_);
        if (inspect_error) return fail(*inspect_error);
        return enabled;
    }
    // The request is noted before the scripted error is looked at, so a failed switch is in calls
    // too, while enabled keeps its old value. disable() works the same way.
    Status enable() override {
        std::lock_guard lock(mutex_);
        calls.push_back("enable");
        if (enable_error) return fail(*enable_error);
        enabled = true;
        return ok();
    }
    Status disable() override {
        std::lock_guard lock(mutex_);
        calls.push_back("disable");
        if (disable_error) return fail(*disable_error);
        enabled = false;
        return ok();
    }
    std::mutex mutex_;
    bool enabled = false;
    // Unset means the call succeeds; a text set here is answered as the error.
    std::optional<std::string> inspect_error, enable_error, disable_error;
    std::vector<std::string> calls;
};

class RecordingControl final : public platform::AppControl {
public:
    void exit(int status) override { calls.push_back("exit " + std::to_string(status)); }
    void restart() override { calls.push_back("restart"); }
    std::vector<std::string> calls;
};

class ShellFixture : public ::testing::Test {
protected:
    void SetUp() override {
        shell_.data_directory = root_ / "com.quillpost.desktop";
        shell_.window = &window_;
        shell_.tray = &tray_;
        shell_.notifier = &notifier_;
        shell_.opener = &opener_;
        shell_.autostart = &autostart_;
        shell_.control = &control_;
        app::SetupOptions options;
        options.telegram.emplace();
        options.telegram->executable_path = root_ / "no-tdlib" / "quillposter";
        auto setup = app::run_setup(shell_, runtime_, {"quillposter"}, options);
        // A failure here skips the test body, but TearDown still runs, so it has to cope with a
        // dispatcher that was never made.
        ASSERT_TRUE(setup) << setup.error();
        setup_ = std::move(*setup);
        // TDLib loads in the background and logs its outcome; tests that count log lines start after it.
        (void)setup_.state->telegram.runtime_status();
        // Needs the state that setup produced, so it is built only now; the commands must be
        // registered before the first call().
        dispatcher_ = std::make_unique<commands::Dispatcher>(executor_, setup_.state);
        app::register_all_commands(*dispatcher_);
    }

    void TearDown() override {
        // The runtime stops first, so that no work still running can reach a dispatcher that is
        // gone.
        runtime_.stop();
        dispatcher_.reset();
    }

    // Runs one invocation as the bridge does and waits for its single answer.
    Result<Json> call(const std::string& name, const std::string& body = "{}") {
        // The promise is shared so that the callback can be copied and keeps it alive until the
        // answer arrives. The wait below has no time limit: a command that never answers hangs the
        // test. An unknown name returns at once with the not-found text.
        auto answer = std::make_shared<std::promise<Result<Json>>>();
        auto future = answer->get_future();
        if (!dispatcher_->dispatch(name, body, [answer](Result<Json> result) { answer->set_value(std::move(result)); }))
            return fail(commands::not_found_text(name));
        return future.get();
    }

    const db::Database& database() const { return setup_.state->database; }

    std::int64_t count(const std::string& sql) {
        auto connection = database().connect();
        EXPECT_TRUE(connection);
        auto value = connection->query_int(sql);
        EXPECT_TRUE(value) << value.error();
        // A failed query gives -1, which no COUNT(*) can return, so it cannot pass for a real
        // count.
        return value.value_or(-1);
    }

    void exec(const std::string& sql) {
        auto connection = database().connect();
        ASSERT_TRUE(connection);
        auto done = connection->exec(sql);
        ASSERT_TRUE(done) << done.error();
    }

    std::vector<std::string> log_lines() {
        std::ifstream file(setup_.state->logger.path());
        std::vector<std::string> lines;
        for (std::string line; std::getline(file, line);) lines.push_back(line);
        return lines;
    }

    // Members are destroyed in reverse order, so this stays first and outlives the database, log
    // and runtime. The fakes likewise stand before shell_, which points to them, and runtime_
    // before executor_, which is built on it.
    TempDir temp_{"shell"};
    const std::filesystem::path root_ = temp_.path();
    platform::RecordingWindow window_;
    platform::RecordingTray tray_;
    platform::RecordingNotifier notifier_;
    platform::HeadlessOpener opener_;
    FakeAutostart autostart_;
    RecordingControl control_;
    platform::Shell shell_;
    app::Runtime runtime_{2, 1};
    app::RuntimeExecutor executor_{runtime_};
    app::SetupOutput setup_;
    std::unique_ptr<commands::Dispatcher> dispatcher_;
};

}  // namespace qp::test
