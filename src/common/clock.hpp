// Time as the rest of the code base reads it: the current steady and wall-clock time, waits with a
// deadline, and cancellable timers. Everything that waits, times out, delays or schedules takes a Clock,
// so that tests move a ManualClock (common/manual_clock.hpp) instead of sleeping.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

namespace qp {

using SteadyTime = std::chrono::steady_clock::time_point;
using SystemTime = std::chrono::system_clock::time_point;
using Duration = std::chrono::steady_clock::duration;

// A job scheduled on a clock. Dropping the handle leaves the job scheduled.
class Timer {
public:
    virtual ~Timer() = default;
    // A job that has not started yet never will. A job already running is not waited for.
    virtual void cancel() = 0;
};

class Clock {
public:
    virtual ~Clock() = default;

    virtual SteadyTime steady_now() const = 0;
    virtual SystemTime system_now() const = 0;

    // The clock's form of condition_variable::wait_until with a predicate: the caller holds lock (the
    // mutex guarding what ready reads) and wakes the wait early by notifying changed. Returns ready()
    // as it was when the wait ended, so false means the deadline passed first.
    virtual bool wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& changed,
                            SteadyTime deadline, const std::function<bool()>& ready) const = 0;
    bool wait_for(std::unique_lock<std::mutex>& lock, std::condition_variable& changed, Duration timeout,
                  const std::function<bool()>& ready) const {
        return wait_until(lock, changed, steady_now() + timeout, ready);
    }

    // For a condition that nobody signals: checks ready every interval until it holds or the deadline
    // passes. Returns ready() as it was last seen.
    bool poll_until(SteadyTime deadline, Duration interval, const std::function<bool()>& ready) const;

    // Runs job once the deadline has come, on the clock's own thread (the real clock) or on the thread
    // that moves the time (a manual clock). A job must not block for long: it delays every later one.
    virtual std::shared_ptr<Timer> schedule(SteadyTime deadline, std::function<void()> job) = 0;
    std::shared_ptr<Timer> schedule_after(Duration delay, std::function<void()> job) {
        return schedule(steady_now() + delay, std::move(job));
    }

    // The process-wide clock of the operating system. It is never destroyed, so that threads still
    // running while the process exits (TDLib's, detached tasks) can read it and hold timers safely.
    static const std::shared_ptr<Clock>& real();
};

// A stop request that wakes a thread pausing on a clock, such as a background loop that must end as
// soon as its owner goes away rather than at its next period.
class StopSignal {
public:
    void request_stop();
    bool stop_requested() const;
    // Pauses for the given time on the clock. Returns false when a stop was requested first.
    bool pause(const Clock& clock, Duration period);

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool stopped_ = false;
};

}  // namespace qp
