#include "app/runtime.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/manual_clock.hpp"
#include "platform/thread_name.hpp"

namespace qp::app {
namespace {

using namespace std::chrono_literals;

// Waits until every async job posted before this call has run: the lane has one thread, in order.
void drain_async(Runtime& runtime) {
    std::promise<void> done;
    runtime.post_async([&] { done.set_value(); });
    ASSERT_EQ(done.get_future().wait_for(30s), std::future_status::ready);
}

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
    for (auto& job : handed) EXPECT_NO_THROW(job());
    EXPECT_EQ(order, (std::vector<int>{1, 3}));

    runtime.stop();
    runtime.post_serial([&] { order.push_back(4); });
    EXPECT_EQ(handed.size(), 3u);
}

}  // namespace
}  // namespace qp::app
