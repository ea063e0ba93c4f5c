#include "common/clock.hpp"

#include <pthread.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <thread>

#include "common/timer_queue.hpp"

namespace qp {

namespace {

class RealClock final : public Clock {
public:
    SteadyTime steady_now() const override { return std::chrono::steady_clock::now(); }
    SystemTime system_now() const override { return std::chrono::system_clock::now(); }

    bool wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& changed, SteadyTime deadline,
                    const std::function<bool()>& ready) const override {
        return changed.wait_until(lock, deadline, ready);
    }

    std::shared_ptr<Timer> schedule(SteadyTime deadline, std::function<void()> job) override {
        std::call_once(started_, [this] { start_thread(); });
        return queue_->add(deadline, std::move(job));
    }

private:
    // Started on the first timer, so that a process that never schedules one has no extra thread. The
    // thread is detached and never stopped: the clock lives until the process ends, and so may it.
    void start_thread() {
        try {
            std::thread([this, queue = queue_] {
                // Linux keeps 15 characters of a thread's name.
                pthread_setname_np(pthread_self(), "qp-clock-timers");
                while (true) TimerQueue::run(queue->wait_due(*this).job);
            }).detach();
        } catch (const std::system_error&) {
            // Without it no delay or time-out would ever fire; going on would hang later, silently.
            std::fprintf(stderr, "QuillPoster cannot go on: unable to start its timer thread\n");
            std::abort();
        }
    }

    using TimerQueue = detail::TimerQueue;
    std::shared_ptr<TimerQueue> queue_ = std::make_shared<TimerQueue>();
    std::once_flag started_;
};

}  // namespace

bool Clock::poll_until(SteadyTime deadline, Duration interval, const std::function<bool()>& ready) const {
    // Nobody notifies this variable: each wait ends at the next check, or earlier on a clock whose
    // waits look at ready by themselves.
    std::mutex mutex;
    std::condition_variable unsignalled;
    std::unique_lock lock(mutex);
    while (!ready()) {
        const auto now = steady_now();
        if (now >= deadline) return false;
        if (wait_until(lock, unsignalled, std::min(deadline, now + interval), ready)) return true;
    }
    return true;
}

const std::shared_ptr<Clock>& Clock::real() {
    // Deliberately never destroyed: static destructors run while TDLib's threads and detached tasks may
    // still wait on it or hold its timers, and the timer thread itself uses it until the process ends.
    static const auto* clock = new std::shared_ptr<Clock>(std::make_shared<RealClock>());
    return *clock;
}

void StopSignal::request_stop() {
    {
        std::lock_guard lock(mutex_);
        stopped_ = true;
    }
    changed_.notify_all();
}

bool StopSignal::stop_requested() const {
    std::lock_guard lock(mutex_);
    return stopped_;
}

bool StopSignal::pause(const Clock& clock, Duration period) {
    std::unique_lock lock(mutex_);
    return !clock.wait_for(lock, changed_, period, [this] { return stopped_; });
}

}  // namespace qp
