// The blocking pool through the runtime: it grows while work waits and no thread is free, queues past its
// cap without dropping anything, lets idle threads go, and finishes queued work when stopped.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "app/blocking_pool.hpp"
#include "app/runtime.hpp"
#include "common/clock.hpp"
#include "platform/thread_name.hpp"

namespace qp::app {
namespace {

using namespace std::chrono_literals;

// Jobs that hold their thread until the test opens the gate, counting how many have started.
class Gate {
public:
    std::function<void()> job() {
        return [this] {
            std::unique_lock lock(mutex_);
            ++started_;
            names_.insert(platform::current_thread_name());
            changed_.notify_all();
            changed_.wait(lock, [this] { return open_; });
            ++finished_;
            changed_.notify_all();
        };
    }
    void open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }
    bool wait_started(int count) { return wait([&] { return started_ >= count; }); }
    bool wait_finished(int count) { return wait([&] { return finished_ >= count; }); }
    int started() {
        std::lock_guard lock(mutex_);
        return started_;
    }
    std::set<std::string> names() {
        std::lock_guard lock(mutex_);
        return names_;
    }

private:
    bool wait(const std::function<bool()>& done) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 30s, done);
    }
    std::mutex mutex_;
    std::condition_variable changed_;
    int started_ = 0;
    int finished_ = 0;
    bool open_ = false;
    std::set<std::string> names_;
};

// Opens the gate when a test ends, also when it ends early on a failed assertion, so that the runtime
// declared between the two can stop.
struct OpenAtEnd {
    Gate& gate;
    ~OpenAtEnd() { gate.open(); }
};

bool eventually(const std::function<bool()>& done) {
    return Clock::real()->poll_until(Clock::real()->steady_now() + 30s, 1ms, done);
}

TEST(BlockingPool, it_starts_empty_and_grows_one_named_thread_per_waiting_job) {
    Gate gate;
    Runtime runtime(32, 1);
    OpenAtEnd open_at_end{gate};
    EXPECT_EQ(runtime.blocking_threads(), 0u);
    for (int i = 0; i < 20; ++i) runtime.post_blocking(gate.job());
    // Every job runs at once: none waits behind another that holds its thread.
    ASSERT_TRUE(gate.wait_started(20)) << gate.started();
    EXPECT_EQ(runtime.blocking_threads(), 20u);
    const auto names = gate.names();
    EXPECT_EQ(names.size(), 20u);
    for (int n = 1; n <= 20; ++n) EXPECT_TRUE(names.contains("quillposter-blocking-" + std::to_string(n))) << n;
    gate.open();
    ASSERT_TRUE(gate.wait_finished(20));
}

TEST(BlockingPool, past_the_cap_work_queues_and_every_job_runs) {
    Gate gate;
    Runtime runtime(3, 1);
    OpenAtEnd open_at_end{gate};
    for (int i = 0; i < 7; ++i) runtime.post_blocking(gate.job());
    ASSERT_TRUE(gate.wait_started(3));
    // Nothing more starts while the three hold their threads.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(gate.started(), 3);
    EXPECT_EQ(runtime.blocking_threads(), 3u);
    gate.open();
    ASSERT_TRUE(gate.wait_finished(7));
    EXPECT_EQ(runtime.blocking_threads(), 3u);
    EXPECT_LE(gate.names().size(), 3u);
}

TEST(BlockingPool, a_free_thread_takes_the_next_job_and_idle_threads_retire) {
    {
        // Within the idle time one thread serves job after job.
        BlockingPool pool("quillposter-blocking", 32, 1h);
        for (int i = 0; i < 5; ++i) {
            std::promise<void> done;
            pool.post([&] { done.set_value(); });
            ASSERT_EQ(done.get_future().wait_for(30s), std::future_status::ready);
            ASSERT_TRUE(eventually([&] { return pool.idle() == 1; }));
            EXPECT_EQ(pool.threads(), 1u);
        }
    }
    Gate gate;
    Runtime runtime(32, 1, Clock::real(), 5ms);
    OpenAtEnd open_at_end{gate};
    for (int i = 0; i < 4; ++i) runtime.post_blocking(gate.job());
    ASSERT_TRUE(gate.wait_started(4));
    gate.open();
    ASSERT_TRUE(gate.wait_finished(4));
    EXPECT_TRUE(eventually([&] { return runtime.blocking_threads() == 0; })) << runtime.blocking_threads();
    // An emptied pool grows again.
    std::promise<std::string> ran;
    runtime.post_blocking([&] { ran.set_value(platform::current_thread_name()); });
    auto name = ran.get_future();
    ASSERT_EQ(name.wait_for(30s), std::future_status::ready);
    EXPECT_EQ(name.get(), "quillposter-blocking-1");
}

TEST(BlockingPool, stop_finishes_queued_work_joins_and_then_drops_new_work) {
    Gate gate;
    Runtime runtime(1, 1);
    OpenAtEnd open_at_end{gate};
    std::atomic<int> queued_ran = 0;
    runtime.post_blocking(gate.job());
    ASSERT_TRUE(gate.wait_started(1));
    for (int i = 0; i < 3; ++i) runtime.post_blocking([&] { ++queued_ran; });
    auto stopped = std::async(std::launch::async, [&] { runtime.stop(); });
    EXPECT_EQ(stopped.wait_for(50ms), std::future_status::timeout) << "stop did not wait for the running job";
    gate.open();
    ASSERT_EQ(stopped.wait_for(30s), std::future_status::ready);
    EXPECT_EQ(queued_ran.load(), 3);
    EXPECT_EQ(runtime.blocking_threads(), 0u);
    runtime.post_blocking([&] { ++queued_ran; });
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(queued_ran.load(), 3);
}

TEST(BlockingPool, a_job_that_stops_the_runtime_does_not_wait_for_itself) {
    Runtime runtime(2, 1);
    std::promise<void> returned;
    runtime.post_blocking([&] {
        runtime.stop();
        returned.set_value();
    });
    EXPECT_EQ(returned.get_future().wait_for(30s), std::future_status::ready);
}

}  // namespace
}  // namespace qp::app
