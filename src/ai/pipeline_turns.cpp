/*
 * Hands out turns as stored callbacks: enter runs the callback or queues it, and leave gives the
 * turn to the oldest waiter. Turns counts holders against a limit, while ChatTurns marks a held
 * chat by its map entry. Both run callbacks after unlocking, since a callback may enter or leave
 * the same object again and the mutex is not recursive.
 */
#include "ai/pipeline_turns.hpp"

namespace qp::ai {

void Turns::enter(std::function<void()> go) {
    {
        std::lock_guard lock(mutex_);
        if (holders_ >= limit_) {
            waiting_.push_back(std::move(go));
            return;
        }
        ++holders_;
    }
    go();
}

void Turns::leave() {
    std::function<void()> next;
    {
        std::lock_guard lock(mutex_);
        if (waiting_.empty()) {
            // The count drops only when nobody waits; a waiter inherits the place, so holders_
            // stays as it is.
            if (holders_ > 0) --holders_;
            return;
        }
        // The turn passes straight to the next waiter, so a newcomer cannot overtake it.
        next = std::move(waiting_.front());
        waiting_.pop_front();
    }
    next();
}

std::size_t Turns::holders() const {
    std::lock_guard lock(mutex_);
    return holders_;
}

std::size_t Turns::waiting() const {
    std::lock_guard lock(mutex_);
    return waiting_.size();
}

void ChatTurns::enter(const Key& key, std::function<void()> go) {
    {
        std::lock_guard lock(mutex_);
        auto [entry, fresh] = held_.try_emplace(key);
        if (!fresh) {
            entry->second.push_back(std::move(go));
            return;
        }
    }
    go();
}

void ChatTurns::leave(const Key& key) {
    std::function<void()> next;
    {
        std::lock_guard lock(mutex_);
        const auto entry = held_.find(key);
        if (entry == held_.end()) return;
        if (entry->second.empty()) {
            held_.erase(entry);
            return;
        }
        next = std::move(entry->second.front());
        entry->second.pop_front();
    }
    next();
}

std::size_t ChatTurns::chats() const {
    std::lock_guard lock(mutex_);
    return held_.size();
}

}  // namespace qp::ai
