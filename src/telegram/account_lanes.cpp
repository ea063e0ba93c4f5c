#include "telegram/account_lanes.hpp"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform/thread_name.hpp"
#include "telegram/work_queue.hpp"

namespace qp::telegram {

struct AccountLanes::State {
    struct Lane {
        std::deque<std::function<void()>> jobs;
        std::condition_variable changed;
        // A thread serves the lane; it alone removes the lane once it ends with nothing left to do.
        bool served = false;
    };

    std::string name;
    std::size_t capacity = 1;
    std::chrono::milliseconds linger{0};
    mutable std::mutex mutex;
    // Only accounts with work waiting or a thread still lingering have a lane.
    std::unordered_map<std::int64_t, std::unique_ptr<Lane>> lanes;
    std::size_t threads = 0;
    bool stopped = false;
};

namespace {

using Lane = AccountLanes::State::Lane;

void serve(const std::shared_ptr<AccountLanes::State>& state, std::int64_t account_id, Lane& lane) {
    platform::set_thread_name(state->name + "-" + std::to_string(account_id));
    std::unique_lock lock(state->mutex);
    for (;;) {
        const bool woken =
            lane.changed.wait_for(lock, state->linger, [&] { return state->stopped || !lane.jobs.empty(); });
        if (state->stopped || !woken) break;
        auto job = std::move(lane.jobs.front());
        lane.jobs.pop_front();
        lock.unlock();
        run_queued_job(job, state->name);
        lock.lock();
    }
    lane.served = false;
    --state->threads;
    // Nothing is waiting (the wait ended without work, or a stop took it all): the lane goes with its thread.
    state->lanes.erase(account_id);
}

}  // namespace

AccountLanes::AccountLanes(std::string name, std::size_t capacity, std::chrono::milliseconds linger)
    : state_(std::make_shared<State>()) {
    state_->name = std::move(name);
    state_->capacity = capacity == 0 ? 1 : capacity;
    state_->linger = linger;
}

AccountLanes::~AccountLanes() { stop(); }

bool AccountLanes::post(std::int64_t account_id, std::function<void()> job) {
    std::unique_lock lock(state_->mutex);
    if (state_->stopped) return false;
    auto& slot = state_->lanes[account_id];
    if (!slot) slot = std::make_unique<Lane>();
    Lane& lane = *slot;
    if (lane.jobs.size() >= state_->capacity) return false;
    lane.jobs.push_back(std::move(job));
    if (lane.served) {
        // Notified under the lock: once unlocked, the lane's thread may finish the job and retire the lane.
        lane.changed.notify_one();
        return true;
    }
    try {
        std::thread([state = state_, account_id, &lane] { serve(state, account_id, lane); }).detach();
    } catch (...) {
        // No thread for the lane: the job is dropped, and released once the lock is.
        auto dropped = std::move(lane.jobs.back());
        lane.jobs.pop_back();
        if (lane.jobs.empty()) state_->lanes.erase(account_id);
        lock.unlock();
        return false;
    }
    lane.served = true;
    ++state_->threads;
    return true;
}

void AccountLanes::stop() {
    std::vector<std::function<void()>> dropped;
    {
        std::lock_guard lock(state_->mutex);
        state_->stopped = true;
        for (auto& [account, lane] : state_->lanes) {
            for (auto& job : lane->jobs) dropped.push_back(std::move(job));
            lane->jobs.clear();
            lane->changed.notify_all();
        }
    }
    // The dropped jobs are destroyed here, outside the lock: they may hold what owns these lanes.
}

std::size_t AccountLanes::threads() const {
    std::lock_guard lock(state_->mutex);
    return state_->threads;
}

}  // namespace qp::telegram
