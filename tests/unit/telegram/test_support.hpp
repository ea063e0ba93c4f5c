// Shared pieces of the runtime's tests: the TDLib double and its world, recording fakes of the shell, and
// the watchdog's beat on a manual clock. Temporary folders come from tests/support.
#pragma once

#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/json.hpp"
#include "common/manual_clock.hpp"
#include "fakes/tdlib/fake_tdlib_control.hpp"
#include "platform/shell.hpp"
#include "support/shell_run.hpp"
#include "support/temp_dir.hpp"
#include "telegram/td_api.hpp"
#include "telegram/telegram_service.hpp"

namespace qp::telegram::test {

using ::qp::test::eventually;
using ::qp::test::TempDir;

inline std::filesystem::path fake_directory() { return std::filesystem::path(QP_BINARY_DIR) / "fake-tdlib"; }
inline std::filesystem::path fake_library() { return fake_directory() / "libtdjson.so"; }

inline std::string file_bytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// The double reads its control variable once, when the library is first loaded into the process, so
// every test of one process shares one socket; each test starts from an empty world.
class FakeWorld {
public:
    FakeWorld() {
        static const std::string path = [] {
            auto p = std::filesystem::temp_directory_path() / ("qp-fake-tdlib-" + std::to_string(getpid()) + ".sock");
            setenv(fake_tdlib::kControlVariable, p.c_str(), 1);
            return p.string();
        }();
        control_ = std::make_unique<fake_tdlib::Control>(path);
    }
    // Connects lazily: the socket exists once the library is loaded, which this does first.
    fake_tdlib::Control& control() {
        if (!reset_) {
            if (!TdApi::load({fake_library()})) throw std::runtime_error("the TDLib double is not built");
            reset_ = true;
            control_->call({{"op", "reset"}});
        }
        return *control_;
    }
    nlohmann::json call(const nlohmann::json& command) { return control().call(command); }

private:
    std::unique_ptr<fake_tdlib::Control> control_;
    bool reset_ = false;
};

struct RecordedEvent {
    std::string name;
    Json payload;
};

class RecordingSink final : public platform::EventSink {
public:
    void emit(std::string_view event, const Json& payload) override {
        std::lock_guard lock(mutex_);
        events_.push_back({std::string(event), payload});
        changed_.notify_all();
    }
    std::vector<RecordedEvent> events(const std::string& name = {}) const {
        std::lock_guard lock(mutex_);
        std::vector<RecordedEvent> out;
        for (const auto& e : events_) {
            if (name.empty() || e.name == name) out.push_back(e);
        }
        return out;
    }
    // Waits until a matching event has been recorded; false after a generous limit, so a broken
    // runtime fails the test instead of hanging it. Nothing here measures speed.
    template <class Predicate>
    bool wait_for(Predicate predicate) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(30), [&] {
            for (const auto& e : events_) {
                if (predicate(e)) return true;
            }
            return false;
        });
    }
    void clear() {
        std::lock_guard lock(mutex_);
        events_.clear();
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<RecordedEvent> events_;
};

class RecordingNotifier final : public platform::Notifier {
public:
    void show(platform::NotificationRequest request) override {
        std::lock_guard lock(mutex_);
        shown_.push_back(std::move(request));
    }
    std::vector<std::pair<std::string, std::string>> shown() const {
        std::lock_guard lock(mutex_);
        std::vector<std::pair<std::string, std::string>> out;
        for (const auto& n : shown_) out.emplace_back(n.title, n.body);
        return out;
    }

private:
    mutable std::mutex mutex_;
    std::vector<platform::NotificationRequest> shown_;
};

// The watchdog's beat on the service's manual clock: tick() moves the clock one watchdog period, so that
// one pass runs, and returns once the watchdog waits for its next period.
class ManualBeat {
public:
    explicit ManualBeat(std::shared_ptr<ManualClock> clock) : clock_(std::move(clock)) {}
    void tick() {
        const auto period = ServiceOptions{}.watchdog_period;
        ASSERT_TRUE(clock_->wait_for_waiters(1)) << "the watchdog never waited";
        clock_->advance(period);
        // Time stands still during the pass, so the next pause ends exactly one period from now.
        ASSERT_TRUE(clock_->wait_for_deadline(clock_->steady_now() + period)) << "the watchdog did not come back";
    }

private:
    std::shared_ptr<ManualClock> clock_;
};

}  // namespace qp::telegram::test
