// A clock that only moves when told to, for tests and benchmarks: the code under test waits and
// schedules on it as on the real clock, and the test advances simulated time instead of sleeping.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <set>

#include "common/clock.hpp"

namespace qp {

namespace detail {
class TimerQueue;
}

class ManualClock final : public Clock {
public:
    // Steady time starts at a fixed point; wall-clock time at the given moment (by default
    // 2025-01-01 00:00:00 UTC), so that runs are reproducible.
    ManualClock();
    explicit ManualClock(SystemTime system_start);
    ~ManualClock() override;

    SteadyTime steady_now() const override;
    SystemTime system_now() const override;
    bool wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& changed, SteadyTime deadline,
                    const std::function<bool()>& ready) const override;
    std::shared_ptr<Timer> schedule(SteadyTime deadline, std::function<void()> job) override;

    // Moves steady and wall-clock time forward together. Timers that come due run in deadline order on
    // the calling thread, each seeing the time at its own deadline; then this returns once every waiter
    // whose deadline has passed has seen it. Call it from one thread at a time.
    void advance(Duration by);
    // Sets the wall-clock time alone, as when the operator changes the system clock.
    void set_system_time(SystemTime time);

    // Threads waiting on this clock right now, and timers scheduled and not yet run or cancelled.
    std::size_t waiters() const;
    std::size_t timers() const;
    // Wait in real time until at least count threads wait (or count timers are scheduled), so that a
    // test advances only after the code under test has set its deadline. False after give_up.
    bool wait_for_waiters(std::size_t count, Duration give_up = std::chrono::seconds(30)) const;
    bool wait_for_timers(std::size_t count, Duration give_up = std::chrono::seconds(30)) const;
    // The same until a thread waits for, or a timer is due at, exactly this deadline: tells one wait from
    // others that are around at the same time, such as a send's wait for its verdict from the request
    // before it.
    bool wait_for_deadline(SteadyTime deadline, Duration give_up = std::chrono::seconds(30)) const;
    // The earliest deadline a waiter or a timer has, if any.
    std::optional<SteadyTime> next_deadline() const;

private:
    using Waiting = std::multiset<SteadyTime>;
    Waiting::iterator enter(SteadyTime deadline) const;
    void leave(Waiting::iterator entry) const;
    void move_to(SteadyTime time);

    mutable std::mutex mutex_;
    // Notified when a waiter or timer comes or goes; only the helpers above wait on it.
    mutable std::condition_variable registered_;
    SteadyTime steady_;
    SystemTime system_;
    mutable Waiting waiting_;
    std::shared_ptr<detail::TimerQueue> timers_;
};

}  // namespace qp
