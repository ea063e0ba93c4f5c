#include "common/manual_clock.hpp"

#include "common/timer_queue.hpp"

namespace qp {

namespace {

using namespace std::chrono_literals;

constexpr auto kRecheck = 1ms;
// How long advance() lets the waiters it woke take to notice; generous, as a loaded machine is slow.
constexpr auto kWakeGiveUp = 30s;
// 2025-01-01 00:00:00 UTC.
constexpr auto kDefaultSystemStart = std::chrono::seconds(1'735'689'600);

}  // namespace

ManualClock::ManualClock() : ManualClock(SystemTime(kDefaultSystemStart)) {}

ManualClock::ManualClock(SystemTime system_start)
    : steady_(SteadyTime(std::chrono::hours(1))),
      system_(system_start),
      timers_(std::make_shared<detail::TimerQueue>()) {}

ManualClock::~ManualClock() = default;

SteadyTime ManualClock::steady_now() const {
    std::lock_guard lock(mutex_);
    return steady_;
}

SystemTime ManualClock::system_now() const {
    std::lock_guard lock(mutex_);
    return system_;
}

ManualClock::Waiting::iterator ManualClock::enter(SteadyTime deadline) const {
    Waiting::iterator entry;
    {
        std::lock_guard lock(mutex_);
        entry = waiting_.insert(deadline);
    }
    registered_.notify_all();
    return entry;
}

void ManualClock::leave(Waiting::iterator entry) const {
    {
        std::lock_guard lock(mutex_);
        waiting_.erase(entry);
    }
    registered_.notify_all();
}

bool ManualClock::wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& changed, SteadyTime deadline,
                             const std::function<bool()>& ready) const {
    // Moving the time does not notify the waiters: that would take a waiter's mutex while this clock's
    // is held, or the other way round, and either order can deadlock against the code under test. Each
    // waiter instead looks at its predicate and the simulated time every millisecond of real time, and
    // still wakes at once when the code under test notifies it.
    struct Registration {
        const ManualClock& clock;
        Waiting::iterator entry;
        ~Registration() { clock.leave(entry); }
    } registration{*this, enter(deadline)};
    while (true) {
        if (ready()) return true;
        if (steady_now() >= deadline) return false;
        changed.wait_for(lock, kRecheck);
    }
}

std::shared_ptr<Timer> ManualClock::schedule(SteadyTime deadline, std::function<void()> job) {
    auto timer = timers_->add(deadline, std::move(job));
    // Passing through the mutex orders this notice after a check that wait_for_timers may be making.
    { std::lock_guard lock(mutex_); }
    registered_.notify_all();
    return timer;
}

void ManualClock::move_to(SteadyTime time) {
    std::lock_guard lock(mutex_);
    if (time <= steady_) return;
    system_ += std::chrono::duration_cast<SystemTime::duration>(time - steady_);
    steady_ = time;
}

void ManualClock::advance(Duration by) {
    const auto target = steady_now() + by;
    while (auto due = timers_->take_due(target)) {
        move_to(due->deadline);
        detail::TimerQueue::run(due->job);
    }
    move_to(target);
    std::unique_lock lock(mutex_);
    Clock::real()->wait_for(lock, registered_, kWakeGiveUp,
                            [this] { return waiting_.empty() || *waiting_.begin() > steady_; });
}

void ManualClock::set_system_time(SystemTime time) {
    std::lock_guard lock(mutex_);
    system_ = time;
}

std::size_t ManualClock::waiters() const {
    std::lock_guard lock(mutex_);
    return waiting_.size();
}

std::size_t ManualClock::timers() const { return timers_->size(); }

bool ManualClock::wait_for_waiters(std::size_t count, Duration give_up) const {
    std::unique_lock lock(mutex_);
    return Clock::real()->wait_for(lock, registered_, give_up, [&] { return waiting_.size() >= count; });
}

bool ManualClock::wait_for_timers(std::size_t count, Duration give_up) const {
    std::unique_lock lock(mutex_);
    return Clock::real()->wait_for(lock, registered_, give_up, [&] { return timers_->size() >= count; });
}

bool ManualClock::wait_for_deadline(SteadyTime deadline, Duration give_up) const {
    std::unique_lock lock(mutex_);
    return Clock::real()->wait_for(lock, registered_, give_up, [&] {
        return waiting_.contains(deadline) || timers_->has_deadline(deadline);
    });
}

std::optional<SteadyTime> ManualClock::next_deadline() const {
    std::optional<SteadyTime> next = timers_->next_deadline();
    std::lock_guard lock(mutex_);
    if (!waiting_.empty() && (!next || *waiting_.begin() < *next)) next = *waiting_.begin();
    return next;
}

}  // namespace qp
