// Who of the reply runs may go on now. A run waits for its turn as a queued continuation, never as a
// blocked thread, so a thousand waiting runs cost a thousand small records and no threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <utility>

namespace qp::ai {

// At most `limit` holders at once; the others get their turn in arrival order as holders leave.
class Turns {
public:
    explicit Turns(std::size_t limit) : limit_(limit == 0 ? 1 : limit) {}
    // Runs `go` at once, on this thread, when a turn is free; otherwise when one is handed on to it.
    void enter(std::function<void()> go);
    // Ends a holder's turn; the next waiter's `go` runs on this thread.
    void leave();
    std::size_t holders() const;
    std::size_t waiting() const;

private:
    mutable std::mutex mutex_;
    std::size_t limit_;
    std::size_t holders_ = 0;
    std::deque<std::function<void()>> waiting_;
};

// One turn per (account, chat): the runs of one chat take theirs one after the other, while runs of
// different chats never wait for each other. A chat nobody holds keeps no entry.
class ChatTurns {
public:
    using Key = std::pair<std::int64_t, std::string>;
    void enter(const Key& key, std::function<void()> go);
    void leave(const Key& key);
    std::size_t chats() const;

private:
    mutable std::mutex mutex_;
    // Present while the chat is held; the waiters behind its holder.
    std::map<Key, std::deque<std::function<void()>>> held_;
};

}  // namespace qp::ai
