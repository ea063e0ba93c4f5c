// The scheduled jobs of one clock, earliest deadline first. Internal to common: the real clock drains it
// on its timer thread, a manual clock on the thread that advances it.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "common/clock.hpp"

namespace qp::detail {

class TimerQueue : public std::enable_shared_from_this<TimerQueue> {
public:
    struct Due {
        SteadyTime deadline;
        std::function<void()> job;
    };

    // The handle keeps only a weak reference, so it may outlive the queue.
    std::shared_ptr<Timer> add(SteadyTime deadline, std::function<void()> job);

    // Removes and returns the earliest job whose deadline is at or before now. Jobs of equal deadline
    // come out in the order they were added.
    std::optional<Due> take_due(SteadyTime now);
    // Blocks, waiting on the given clock, until the earliest job is due and returns it. The real
    // clock's timer thread calls this; a manual clock takes due jobs as it advances instead.
    Due wait_due(const Clock& clock);

    std::size_t size() const;
    std::optional<SteadyTime> next_deadline() const;
    // Whether some job is due exactly at the deadline.
    bool has_deadline(SteadyTime deadline) const;

    // Runs a job; an exception it throws ends that job only, never the thread that runs timers.
    static void run(const std::function<void()>& job) noexcept;

private:
    class Handle;
    using Key = std::pair<SteadyTime, std::uint64_t>;
    void cancel(const Key& key);

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::map<Key, std::function<void()>> jobs_;
    std::uint64_t next_sequence_ = 0;
};

}  // namespace qp::detail
