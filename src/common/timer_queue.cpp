#include "common/timer_queue.hpp"

#include "common/fault.hpp"

namespace qp::detail {

class TimerQueue::Handle final : public Timer {
public:
    Handle(std::weak_ptr<TimerQueue> queue, Key key) : queue_(std::move(queue)), key_(key) {}
    void cancel() override {
        if (auto queue = queue_.lock()) queue->cancel(key_);
    }

private:
    std::weak_ptr<TimerQueue> queue_;
    Key key_;
};

std::shared_ptr<Timer> TimerQueue::add(SteadyTime deadline, std::function<void()> job) {
    Key key;
    bool earliest = false;
    {
        std::lock_guard lock(mutex_);
        key = Key{deadline, next_sequence_++};
        const auto added = jobs_.emplace(key, std::move(job)).first;
        earliest = added == jobs_.begin();
    }
    // Only a new earliest deadline shortens the clock thread's sleep; waking it for any other job (every
    // Telegram request arms a time-out) would cost a context switch for nothing.
    if (earliest) changed_.notify_all();
    return std::make_shared<Handle>(weak_from_this(), key);
}

void TimerQueue::cancel(const Key& key) {
    // Erased under the lock that take_due also holds, so a cancelled job can no longer be taken. Its
    // captures are destroyed outside the lock: they may hold the last reference to anything.
    std::function<void()> dropped;
    {
        std::lock_guard lock(mutex_);
        auto it = jobs_.find(key);
        if (it == jobs_.end()) return;
        dropped = std::move(it->second);
        jobs_.erase(it);
    }
    // Not woken: a cancelled deadline can only make the clock's thread wake once for nothing, which is
    // no later than a wake now would be.
}

std::optional<TimerQueue::Due> TimerQueue::take_due(SteadyTime now) {
    std::lock_guard lock(mutex_);
    if (jobs_.empty() || jobs_.begin()->first.first > now) return std::nullopt;
    auto node = jobs_.extract(jobs_.begin());
    return Due{node.key().first, std::move(node.mapped())};
}

TimerQueue::Due TimerQueue::wait_due(const Clock& clock) {
    std::unique_lock lock(mutex_);
    while (true) {
        if (jobs_.empty()) {
            changed_.wait(lock);
            continue;
        }
        const auto earliest = jobs_.begin()->first;
        if (clock.steady_now() >= earliest.first) {
            auto node = jobs_.extract(jobs_.begin());
            return Due{earliest.first, std::move(node.mapped())};
        }
        // A job added ahead of the earliest ends the wait, so that an earlier deadline is never slept through.
        clock.wait_until(lock, changed_, earliest.first,
                         [&] { return jobs_.empty() || jobs_.begin()->first != earliest; });
    }
}

std::size_t TimerQueue::size() const {
    std::lock_guard lock(mutex_);
    return jobs_.size();
}

std::optional<SteadyTime> TimerQueue::next_deadline() const {
    std::lock_guard lock(mutex_);
    if (jobs_.empty()) return std::nullopt;
    return jobs_.begin()->first.first;
}

bool TimerQueue::has_deadline(SteadyTime deadline) const {
    std::lock_guard lock(mutex_);
    const auto it = jobs_.lower_bound(Key{deadline, 0});
    return it != jobs_.end() && it->first.first == deadline;
}

void TimerQueue::run(const std::function<void()>& job) noexcept {
    try {
        if (job) job();
    } catch (...) {
        report_current_exception("A timer of the clock");
    }
}

}  // namespace qp::detail
