#include "common/clock.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "common/manual_clock.hpp"
#include "common/timer_queue.hpp"

namespace qp {
namespace {

using namespace std::chrono_literals;

// One thread waiting on a clock for a flag, the way the code base waits for an answer.
struct Waiting {
    std::mutex mutex;
    std::condition_variable changed;
    bool flag = false;

    void set() {
        {
            std::lock_guard lock(mutex);
            flag = true;
        }
        changed.notify_all();
    }
};

TEST(ManualClock, a_waiter_wakes_at_its_deadline_and_not_before) {
    ManualClock clock;
    const auto start = clock.steady_now();
    Waiting waiting;
    std::atomic<bool> done = false;
    SteadyTime woke_at{};
    bool result = true;
    std::thread waiter([&] {
        std::unique_lock lock(waiting.mutex);
        result = clock.wait_until(lock, waiting.changed, start + 10s, [&] { return waiting.flag; });
        woke_at = clock.steady_now();
        done = true;
    });
    ASSERT_TRUE(clock.wait_for_waiters(1));
    EXPECT_TRUE(clock.wait_for_deadline(start + 10s));
    EXPECT_FALSE(clock.wait_for_deadline(start + 9s, 20ms));
    EXPECT_EQ(clock.next_deadline(), start + 10s);

    clock.advance(10s - 1ms);
    // advance() returns only after every waiter whose deadline passed has seen it: this one has not.
    EXPECT_FALSE(done);
    EXPECT_EQ(clock.waiters(), 1u);

    clock.advance(1ms);
    waiter.join();
    EXPECT_FALSE(result) << "the deadline passed without the flag";
    EXPECT_EQ(woke_at, start + 10s);
    EXPECT_EQ(clock.waiters(), 0u);
    EXPECT_EQ(clock.next_deadline(), std::nullopt);
}

TEST(ManualClock, a_notified_waiter_wakes_early_without_time_moving) {
    ManualClock clock;
    const auto start = clock.steady_now();
    Waiting waiting;
    auto result = std::async(std::launch::async, [&] {
        std::unique_lock lock(waiting.mutex);
        return clock.wait_for(lock, waiting.changed, 1h, [&] { return waiting.flag; });
    });
    ASSERT_TRUE(clock.wait_for_waiters(1));
    waiting.set();
    EXPECT_TRUE(result.get());
    EXPECT_EQ(clock.steady_now(), start);
    EXPECT_EQ(clock.waiters(), 0u);

    // A predicate that already holds does not wait at all, even with a deadline in the past.
    std::unique_lock lock(waiting.mutex);
    EXPECT_TRUE(clock.wait_until(lock, waiting.changed, start - 1s, [&] { return waiting.flag; }));
}

TEST(ManualClock, timers_fire_in_deadline_order_on_the_advancing_thread_at_their_own_time) {
    ManualClock clock;
    const auto start = clock.steady_now();
    std::vector<std::string> fired;
    std::vector<SteadyTime> seen;
    const auto caller = std::this_thread::get_id();
    auto job = [&](std::string name) {
        return [&, name] {
            EXPECT_EQ(std::this_thread::get_id(), caller) << name;
            fired.push_back(name);
            seen.push_back(clock.steady_now());
        };
    };
    clock.schedule(start + 3s, job("third"));
    clock.schedule_after(1s, job("first"));
    clock.schedule(start + 2s, job("second a"));
    clock.schedule(start + 2s, job("second b"));  // equal deadlines keep their order
    clock.schedule(start + 9s, job("later"));
    // A job may schedule another; one that falls inside the same advance runs in it.
    clock.schedule(start + 1500ms, [&] { clock.schedule_after(1s, job("chained")); });
    EXPECT_EQ(clock.timers(), 6u);
    EXPECT_EQ(clock.next_deadline(), start + 1s);

    clock.advance(5s);
    EXPECT_EQ(fired, (std::vector<std::string>{"first", "second a", "second b", "chained", "third"}));
    EXPECT_EQ(seen, (std::vector<SteadyTime>{start + 1s, start + 2s, start + 2s, start + 2500ms, start + 3s}));
    EXPECT_EQ(clock.steady_now(), start + 5s);
    EXPECT_EQ(clock.timers(), 1u);

    clock.advance(4s);
    EXPECT_EQ(fired.back(), "later");
    EXPECT_EQ(clock.timers(), 0u);
}

TEST(ManualClock, a_cancelled_timer_never_fires_and_a_dropped_handle_does_not_cancel) {
    ManualClock clock;
    std::vector<std::string> fired;
    auto cancelled = clock.schedule_after(1s, [&] { fired.push_back("cancelled"); });
    clock.schedule_after(2s, [&] { fired.push_back("dropped handle"); });
    auto fires = clock.schedule_after(3s, [&] { fired.push_back("kept"); });
    cancelled->cancel();
    cancelled->cancel();  // twice is harmless
    EXPECT_EQ(clock.timers(), 2u);
    clock.advance(10s);
    EXPECT_EQ(fired, (std::vector<std::string>{"dropped handle", "kept"}));
    fires->cancel();  // after it ran: nothing to do
    EXPECT_EQ(fired.size(), 2u);

    // A handle outlives its clock safely.
    std::shared_ptr<Timer> orphan;
    {
        ManualClock gone;
        orphan = gone.schedule_after(1s, [] {});
    }
    orphan->cancel();
}

TEST(ManualClock, wall_clock_time_moves_with_advance_and_can_be_set_alone) {
    ManualClock clock(SystemTime(std::chrono::seconds(1'700'000'000)));
    const auto steady = clock.steady_now();
    EXPECT_EQ(clock.system_now(), SystemTime(std::chrono::seconds(1'700'000'000)));
    clock.advance(90s);
    EXPECT_EQ(clock.system_now(), SystemTime(std::chrono::seconds(1'700'000'090)));
    EXPECT_EQ(clock.steady_now(), steady + 90s);

    // The operator sets the system clock back an hour: steady time, and deadlines on it, are untouched.
    clock.set_system_time(SystemTime(std::chrono::seconds(1'699'996'490)));
    EXPECT_EQ(clock.system_now(), SystemTime(std::chrono::seconds(1'699'996'490)));
    EXPECT_EQ(clock.steady_now(), steady + 90s);
    clock.advance(10s);
    EXPECT_EQ(clock.system_now(), SystemTime(std::chrono::seconds(1'699'996'500)));

    EXPECT_EQ(ManualClock().system_now(), SystemTime(std::chrono::seconds(1'735'689'600)));  // 2025-01-01
}

TEST(ManualClock, waiting_for_registrations_gives_up_when_nothing_comes) {
    ManualClock clock;
    EXPECT_FALSE(clock.wait_for_waiters(1, 20ms));
    EXPECT_FALSE(clock.wait_for_timers(1, 20ms));
    EXPECT_TRUE(clock.wait_for_waiters(0));
    clock.schedule_after(1s, [] {});
    EXPECT_TRUE(clock.wait_for_timers(1));
}

TEST(ManualClock, polling_sees_an_unsignalled_condition_or_gives_up_at_the_deadline) {
    ManualClock clock;
    std::atomic<bool> ready = false;
    auto seen = std::async(std::launch::async,
                           [&] { return clock.poll_until(clock.steady_now() + 10s, 50ms, [&] { return ready.load(); }); });
    ASSERT_TRUE(clock.wait_for_waiters(1));
    ready = true;  // nobody notifies: the poll finds it by itself
    EXPECT_TRUE(seen.get());

    ready = false;
    const auto start = clock.steady_now();
    auto given_up = std::async(std::launch::async,
                               [&] { return clock.poll_until(start + 10s, 50ms, [&] { return ready.load(); }); });
    ASSERT_TRUE(clock.wait_for_waiters(1));
    clock.advance(10s);  // one step past every interval and the deadline
    EXPECT_FALSE(given_up.get());
}

TEST(StopSignal, a_pause_lasts_its_period_unless_a_stop_wakes_it) {
    ManualClock clock;
    StopSignal signal;
    auto full = std::async(std::launch::async, [&] { return signal.pause(clock, 5s); });
    ASSERT_TRUE(clock.wait_for_waiters(1));
    clock.advance(5s);
    EXPECT_TRUE(full.get());

    auto stopped = std::async(std::launch::async, [&] { return signal.pause(clock, 5s); });
    ASSERT_TRUE(clock.wait_for_waiters(1));
    signal.request_stop();
    EXPECT_FALSE(stopped.get());
    EXPECT_TRUE(signal.stop_requested());
    EXPECT_FALSE(signal.pause(clock, 5s)) << "a stopped signal does not pause again";
}

// The real clock: its timers fire on its own thread, in deadline order. Nothing here measures how long
// anything takes; the waits only give up after a generous limit so that a fault fails instead of hanging.
TEST(RealClock, a_timer_fires_and_a_cancelled_one_does_not) {
    const auto& clock = Clock::real();
    std::atomic<bool> cancelled_ran = false;
    std::promise<std::thread::id> fired;
    auto cancelled = clock->schedule_after(20ms, [&] { cancelled_ran = true; });
    cancelled->cancel();
    // Later than the cancelled one: once it has run, the cancelled one would have run before it.
    clock->schedule_after(40ms, [&] { fired.set_value(std::this_thread::get_id()); });
    auto future = fired.get_future();
    ASSERT_EQ(future.wait_for(30s), std::future_status::ready);
    EXPECT_NE(future.get(), std::this_thread::get_id());
    EXPECT_FALSE(cancelled_ran);
}

// A timer queue served by a thread of its own, as the real clock serves its queue. The thread is let go
// rather than joined, so that a queue that never wakes it fails the test instead of hanging it.
struct ServedQueue {
    std::shared_ptr<detail::TimerQueue> queue = std::make_shared<detail::TimerQueue>();
    std::shared_ptr<std::atomic<bool>> done = std::make_shared<std::atomic<bool>>(false);

    ServedQueue() {
        std::thread([queue = queue, done = done] {
            while (!*done) detail::TimerQueue::run(queue->wait_due(*Clock::real()).job);
        }).detach();
    }
    ~ServedQueue() {
        (void)queue->add(Clock::real()->steady_now(), [done = done] { *done = true; });
    }
    SteadyTime in(Duration delay) const { return Clock::real()->steady_now() + delay; }
};

// The thread sleeps until the earliest deadline it knows; whatever the queue held and whatever was
// cancelled, a job added afterwards still runs. Each case first lets the thread settle into its sleep.
TEST(RealClock, a_job_added_to_a_sleeping_timer_thread_runs_whatever_the_queue_held) {
    struct Case {
        const char* name;
        std::function<void(ServedQueue&, std::vector<std::shared_ptr<Timer>>&)> before;
    };
    const std::vector<Case> cases = {
        {"an empty queue", [](ServedQueue&, std::vector<std::shared_ptr<Timer>>&) {}},
        {"a later job pending", [](ServedQueue& served, std::vector<std::shared_ptr<Timer>>& kept) {
             kept.push_back(served.queue->add(served.in(1h), [] {}));
         }},
        {"the only job cancelled", [](ServedQueue& served, std::vector<std::shared_ptr<Timer>>&) {
             served.queue->add(served.in(1h), [] {})->cancel();
         }},
        {"the earliest of two cancelled", [](ServedQueue& served, std::vector<std::shared_ptr<Timer>>& kept) {
             auto earliest = served.queue->add(served.in(1h), [] {});
             kept.push_back(served.queue->add(served.in(2h), [] {}));
             std::this_thread::sleep_for(50ms);
             earliest->cancel();
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ServedQueue served;
        std::vector<std::shared_ptr<Timer>> kept;
        c.before(served, kept);
        std::this_thread::sleep_for(50ms);
        auto fired = std::make_shared<std::promise<void>>();
        auto future = fired->get_future();
        (void)served.queue->add(served.in(10ms), [fired] { fired->set_value(); });
        EXPECT_EQ(future.wait_for(20s), std::future_status::ready);
        for (const auto& timer : kept) timer->cancel();
    }
}

TEST(RealClock, waits_end_on_notification_or_deadline) {
    const auto& clock = Clock::real();
    Waiting waiting;
    std::unique_lock lock(waiting.mutex);
    EXPECT_FALSE(clock->wait_for(lock, waiting.changed, 1ms, [&] { return waiting.flag; }));
    lock.unlock();

    auto result = std::async(std::launch::async, [&] {
        std::unique_lock inner(waiting.mutex);
        return clock->wait_for(inner, waiting.changed, 1h, [&] { return waiting.flag; });
    });
    waiting.set();
    ASSERT_EQ(result.wait_for(30s), std::future_status::ready);
    EXPECT_TRUE(result.get());
}

}  // namespace
}  // namespace qp
