// The threads that run file, CPU and store work: none at first, one more whenever work arrives and no
// thread is free, up to a cap. Past the cap work waits in arrival order; it is never refused or dropped
// while the pool runs. A thread that found nothing to do for the idle time ends.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

namespace qp::app {

class BlockingPool {
public:
    // Threads are named "<name>-N", N being the lowest number no live thread of the pool uses.
    BlockingPool(std::string name, unsigned cap, std::chrono::milliseconds idle);
    ~BlockingPool();
    BlockingPool(const BlockingPool&) = delete;
    BlockingPool& operator=(const BlockingPool&) = delete;

    // Dropped once the pool has stopped.
    void post(std::function<void()> job);
    // Threads alive, and those of them waiting for work.
    std::size_t threads() const;
    std::size_t idle() const;
    // Takes no more work, lets the work already queued finish and waits for every thread to end. A job of
    // the pool that stops it is not waited for, only the others. Idempotent.
    void stop();

    struct State;

private:
    // Shared with the threads, which may still be finishing their last instructions when stop returns.
    std::shared_ptr<State> state_;
};

}  // namespace qp::app
