/*
 * Shares one flag and its list of wake-ups among token copies and registrations; a mutex orders
 * cancelling, registering and removing, while cancelled() reads the atomic flag without locking.
 */
#include "http/cancel_token.hpp"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <utility>
#include <vector>

namespace qp::http {

struct CancelToken::Registration::State {
    // Wake-ups run while this is held, so removing a registration waits for one that is running.
    std::mutex mutex;
    std::atomic<bool> cancelled{false};
    unsigned long next_id = 1;
    std::vector<std::pair<unsigned long, std::function<void()>>> wakes;
};

CancelToken::CancelToken() : state_(std::make_shared<Registration::State>()) {}

void CancelToken::cancel() const {
    std::lock_guard lock(state_->mutex);
    state_->cancelled.store(true);
    // The mutex is held here and is not recursive, so a wake-up must not cancel, register or drop
    // a registration on this token.
    for (const auto& [id, wake] : state_->wakes) wake();
}

bool CancelToken::cancelled() const { return state_->cancelled.load(); }

CancelToken::Registration CancelToken::on_cancel(std::function<void()> wake) const {
    std::lock_guard lock(state_->mutex);
    const auto id = state_->next_id++;
    // Checked under the lock: a concurrent cancel() has either set the flag already or will find
    // the new entry in the list.
    if (state_->cancelled.load()) wake();
    state_->wakes.emplace_back(id, std::move(wake));
    return Registration(state_, id);
}

CancelToken::Registration::Registration(Registration&& other) noexcept
    : state_(std::move(other.state_)), id_(std::exchange(other.id_, 0)) {}

CancelToken::Registration::~Registration() {
    // Moved from: the new owner removes the entry.
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    std::erase_if(state_->wakes, [this](const auto& entry) { return entry.first == id_; });
}

}  // namespace qp::http
