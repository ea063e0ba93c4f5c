#include "app/blocking_pool.hpp"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "common/fault.hpp"
#include "platform/thread_name.hpp"

namespace qp::app {

struct BlockingPool::State {
    std::string name;
    unsigned cap = 1;
    std::chrono::milliseconds idle{0};

    mutable std::mutex mutex;
    // Wakes an idle thread for new work, and every thread at the stop.
    std::condition_variable work;
    // Wakes the stop when a thread ends.
    std::condition_variable ended;
    std::deque<std::function<void()>> queue;
    // Which numbers live threads use, so that names stay within 1..cap.
    std::vector<bool> numbers;
    unsigned live = 0;
    unsigned idle_threads = 0;
    bool stopping = false;
};

namespace {

// The pool the calling thread belongs to, if any: a job that stops its own pool must not wait for itself.
thread_local const BlockingPool::State* t_pool = nullptr;

void run_job(const std::function<void()>& job, const std::string& pool) noexcept {
    // A job must not take its thread down with it; handlers report their own failures, and what escapes
    // them is logged.
    try {
        job();
    } catch (...) {
        report_current_exception("A job on " + pool);
    }
}

void serve(const std::shared_ptr<BlockingPool::State>& state, unsigned number) {
    platform::set_thread_name(state->name + "-" + std::to_string(number));
    t_pool = state.get();
    std::unique_lock lock(state->mutex);
    while (true) {
        if (!state->queue.empty()) {
            auto job = std::move(state->queue.front());
            state->queue.pop_front();
            lock.unlock();
            run_job(job, state->name);
            job = nullptr;
            lock.lock();
            continue;
        }
        if (state->stopping) break;
        ++state->idle_threads;
        const bool woken = state->work.wait_for(lock, state->idle,
                                                [&] { return !state->queue.empty() || state->stopping; });
        --state->idle_threads;
        if (!woken) break;
    }
    state->numbers[number - 1] = false;
    --state->live;
    state->ended.notify_all();
}

// Called with the mutex held. False when the system has no thread to give; the work then waits for the
// threads already there, or for the next post to try again.
bool spawn(const std::shared_ptr<BlockingPool::State>& state) {
    unsigned number = 1;
    while (state->numbers[number - 1]) ++number;
    try {
        std::thread([state, number] { serve(state, number); }).detach();
    } catch (const std::system_error&) {
        return false;
    }
    state->numbers[number - 1] = true;
    ++state->live;
    return true;
}

}  // namespace

BlockingPool::BlockingPool(std::string name, unsigned cap, std::chrono::milliseconds idle)
    : state_(std::make_shared<State>()) {
    state_->name = std::move(name);
    state_->cap = cap == 0 ? 1 : cap;
    state_->idle = idle;
    state_->numbers.assign(state_->cap, false);
}

BlockingPool::~BlockingPool() { stop(); }

void BlockingPool::post(std::function<void()> job) {
    std::lock_guard lock(state_->mutex);
    if (state_->stopping) return;
    state_->queue.push_back(std::move(job));
    // An idle thread counts as free until it wakes, so a second job posted before it has woken gets a
    // thread of its own rather than waiting behind the first.
    if (state_->queue.size() > state_->idle_threads && state_->live < state_->cap) {
        if (!spawn(state_) && state_->live == 0) return;
    }
    state_->work.notify_one();
}

std::size_t BlockingPool::threads() const {
    std::lock_guard lock(state_->mutex);
    return state_->live;
}

std::size_t BlockingPool::idle() const {
    std::lock_guard lock(state_->mutex);
    return state_->idle_threads;
}

void BlockingPool::stop() {
    std::unique_lock lock(state_->mutex);
    state_->stopping = true;
    state_->work.notify_all();
    const unsigned own = t_pool == state_.get() ? 1 : 0;
    state_->ended.wait(lock, [&] { return state_->live <= own; });
}

}  // namespace qp::app
