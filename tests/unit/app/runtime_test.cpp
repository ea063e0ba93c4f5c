#include "app/runtime.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "common/fault.hpp"
#include "common/manual_clock.hpp"
#include "logging/diagnostic_logger.hpp"
#include "platform/thread_name.hpp"
#include "support/diagnostic_log.hpp"
#include "support/temp_dir.hpp"

namespace qp::app {
namespace {

using namespace std::chrono_literals;

// Waits until every async job posted before this call has run: the lane has one thread, in order.
void drain_async(Runtime& runtime) {
    std::promise<void> done;
    runtime.post_async([&] { done.set_value(); });
    ASSERT_EQ(done.get_future().wait_for(30s), std::future_status::ready);
}

// A diagnostic log of the test's own that receives the faults no caller can be told of, while it lives.
class FaultLog {
public:
    FaultLog() {
        auto logger = logging::DiagnosticLogger::initialize(temp_.path());
        EXPECT_TRUE(logger) << logger.error();
        if (!logger) return;
        set_fault_sink([logger = *logger](std::string_view event, std::string_view message) {
            (void)logger.write("ERROR", event, message);
        });
    }
    ~FaultLog() { set_fault_sink(nullptr); }
    FaultLog(const FaultLog&) = delete;
    FaultLog& operator=(const FaultLog&) = delete;

    std::vector<std::string> lines() const { return test::log_lines(temp_.path(), "job_failed"); }
    // Waits, with a deadline, until the log holds that many lines.
    std::vector<std::string> wait_for(std::size_t count) const {
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        auto found = lines();
        while (found.size() < count && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(2ms);  // a poll of the condition, not a wait standing in for it
            found = lines();
        }
        return found;
    }

private:
    test::TempDir temp_{"faults"};
};

TEST(RuntimeDelays, a_delayed_job_runs_on_the_async_lane_once_its_time_has_come) {
    auto clock = std::make_shared<ManualClock>();
    Runtime runtime(1, 1, clock);
    EXPECT_EQ(runtime.clock(), clock);
    std::promise<std::string> ran;
    runtime.after(5s, [&] { ran.set_value(platform::current_thread_name()); });
    EXPECT_EQ(clock->timers(), 1u);

    clock->advance(5s - 1ms);
    EXPECT_EQ(clock->timers(), 1u) << "not due yet";
    clock->advance(1ms);
    EXPECT_EQ(clock->timers(), 0u);
    auto thread = ran.get_future();
    ASSERT_EQ(thread.wait_for(30s), std::future_status::ready);
    EXPECT_EQ(thread.get(), "quillposter-async");
}

TEST(RuntimeDelays, a_cancelled_job_never_runs) {
    auto clock = std::make_shared<ManualClock>();
    Runtime runtime(1, 1, clock);
    std::atomic<int> ran = 0;
    auto cancelled = runtime.after(1s, [&] { ++ran; });
    runtime.after(2s, [&] { ran += 10; });
    cancelled->cancel();
    clock->advance(3s);
    drain_async(runtime);
    EXPECT_EQ(ran.load(), 10);
}

TEST(RuntimeDelays, a_job_due_after_stop_or_after_the_runtime_is_gone_is_dropped) {
    auto clock = std::make_shared<ManualClock>();
    std::atomic<int> ran = 0;
    {
        Runtime stopped(1, 1, clock);
        stopped.after(1s, [&] { ++ran; });
        stopped.stop();
        clock->advance(1s);
        EXPECT_EQ(clock->timers(), 0u);
    }
    {
        Runtime gone(1, 1, clock);
        gone.after(1s, [&] { ++ran; });
    }
    clock->advance(1s);
    EXPECT_EQ(clock->timers(), 0u);
    EXPECT_EQ(ran.load(), 0);
}

TEST(RuntimeDelays, the_operating_system_clock_is_the_default) {
    Runtime runtime(1, 1);
    EXPECT_EQ(runtime.clock(), Clock::real());
    std::promise<void> ran;
    runtime.after(1ms, [&] { ran.set_value(); });
    EXPECT_EQ(ran.get_future().wait_for(30s), std::future_status::ready);
}

// Serial jobs moved to another loop (the bridge's) go there in order; a job that throws does not take the
// loop down; after stop() nothing more is handed over.
TEST(RuntimeSerial, serial_jobs_move_to_the_loop_they_are_given) {
    Runtime runtime(1, 1);
    std::vector<std::function<void()>> handed;
    runtime.run_serial_on([&](std::function<void()> job) { handed.push_back(std::move(job)); });
    std::vector<int> order;
    runtime.post_serial([&] { order.push_back(1); });
    runtime.post_serial([] { throw std::runtime_error("a handler's own failure"); });
    runtime.post_serial([&] { order.push_back(3); });
    ASSERT_EQ(handed.size(), 3u);
    const FaultLog faults;
    for (auto& job : handed) EXPECT_NO_THROW(job());
    EXPECT_EQ(order, (std::vector<int>{1, 3}));
    const auto lines = faults.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("[ERROR] job_failed: A job on quillposter-commands: a handler's own failure"),
              std::string::npos)
        << lines[0];

    runtime.stop();
    runtime.post_serial([&] { order.push_back(4); });
    EXPECT_EQ(handed.size(), 3u);
}

// What escapes a job or a timer is one ERROR line naming where it ran, and the thread goes on.
TEST(RuntimeFaults, a_job_or_timer_that_throws_leaves_one_error_line_naming_where_it_ran) {
    auto clock = std::make_shared<ManualClock>();
    Runtime runtime(1, 1, clock);
    struct Case {
        const char* where;
        std::function<void(std::function<void()>)> post;
    };
    const std::vector<Case> cases = {
        {"A job on quillposter-commands", [&](auto job) { runtime.post_serial(std::move(job)); }},
        {"A job on quillposter-async", [&](auto job) { runtime.post_async(std::move(job)); }},
        {"A job on quillposter-blocking", [&](auto job) { runtime.post_blocking(std::move(job)); }},
        {"A timer of the clock",
         [&](auto job) {
             clock->schedule_after(1s, std::move(job));
             clock->advance(1s);
         }},
    };
    const FaultLog faults;
    std::size_t expected = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.where);
        c.post([where = std::string(c.where)] { throw std::runtime_error("broken in " + where); });
        const auto lines = faults.wait_for(++expected);
        ASSERT_EQ(lines.size(), expected);
        EXPECT_NE(lines.back().find(std::string("[ERROR] job_failed: ") + c.where + ": broken in " + c.where),
                  std::string::npos)
            << lines.back();
    }
    // The lanes still serve.
    std::promise<void> served;
    runtime.post_serial([&] { runtime.post_async([&] { served.set_value(); }); });
    EXPECT_EQ(served.get_future().wait_for(30s), std::future_status::ready);
    // An exception of no standard type still names its place.
    runtime.post_async([] { throw 7; });
    const auto lines = faults.wait_for(expected + 1);
    ASSERT_EQ(lines.size(), expected + 1);
    EXPECT_NE(lines.back().find("A job on quillposter-async: an exception of an unknown type"), std::string::npos);
}

}  // namespace
}  // namespace qp::app
