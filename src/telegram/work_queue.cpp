#include "telegram/work_queue.hpp"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "common/fault.hpp"
#include "platform/thread_name.hpp"

namespace qp::telegram {

struct WorkQueue::State {
    std::string name;
    std::size_t max_threads = 1;
    std::size_t capacity = 0;
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::function<void()>> jobs;
    std::size_t threads = 0;
    std::size_t idle = 0;
    bool stopped = false;
};

namespace {

void work(const std::shared_ptr<WorkQueue::State>& state) {
    platform::set_thread_name(state->name);
    std::unique_lock lock(state->mutex);
    for (;;) {
        ++state->idle;
        state->changed.wait(lock, [&] { return state->stopped || !state->jobs.empty(); });
        --state->idle;
        if (state->stopped) break;
        auto job = std::move(state->jobs.front());
        state->jobs.pop_front();
        lock.unlock();
        run_queued_job(job, state->name);
        lock.lock();
    }
    --state->threads;
}

}  // namespace

void run_queued_job(std::function<void()>& job, std::string_view queue) {
    try {
        job();
    } catch (...) {
        // Nobody to answer; the thread goes on with the next job once the log has it.
        report_current_exception("A job on " + std::string(queue));
    }
    job = nullptr;
}

WorkQueue::WorkQueue(std::string name, std::size_t threads, std::size_t capacity)
    : state_(std::make_shared<State>()) {
    state_->name = std::move(name);
    state_->max_threads = threads == 0 ? 1 : threads;
    state_->capacity = capacity;
}

WorkQueue::~WorkQueue() { stop(); }

bool WorkQueue::post(std::function<void()> job) {
    std::unique_lock lock(state_->mutex);
    if (state_->stopped || state_->jobs.size() >= state_->capacity) return false;
    state_->jobs.push_back(std::move(job));
    if (state_->idle < state_->jobs.size() && state_->threads < state_->max_threads) {
        try {
            std::thread([state = state_] { work(state); }).detach();
            ++state_->threads;
        } catch (...) {
            // No new thread: the ones running take the job in turn; with none at all it is dropped.
            if (state_->threads == 0) {
                state_->jobs.pop_back();
                return false;
            }
        }
    }
    lock.unlock();
    state_->changed.notify_one();
    return true;
}

void WorkQueue::stop() {
    std::deque<std::function<void()>> dropped;
    {
        std::lock_guard lock(state_->mutex);
        state_->stopped = true;
        dropped.swap(state_->jobs);
    }
    state_->changed.notify_all();
    // The dropped jobs are destroyed here, outside the lock: they may hold what owns this queue.
}

}  // namespace qp::telegram
