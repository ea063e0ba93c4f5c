// A few threads fed by a bounded queue, for work the receiver thread hands off and never waits for: the
// new-message notifications. A burst of incoming messages then waits here instead of starting a thread
// per message or crowding the pool that serves the page's commands.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace qp::telegram {

class WorkQueue {
public:
    // Threads start as work arrives, up to `threads`, and are named `name` (shortened for the OS).
    WorkQueue(std::string name, std::size_t threads, std::size_t capacity);
    ~WorkQueue();
    WorkQueue(const WorkQueue&) = delete;
    WorkQueue& operator=(const WorkQueue&) = delete;

    // False when the queue is full or stopped; the job is then dropped without running.
    bool post(std::function<void()> job);
    // Drops the jobs that have not started and takes no more. A job already running is not waited for:
    // it ends on its own thread, which then ends too.
    void stop();

    // Shared with the queue's threads, which outlive the queue when they are busy as it goes.
    struct State;

private:
    std::shared_ptr<State> state_;
};

// Runs a job taken from a background queue (named in the log line of a fault), then releases it. A job's
// fault has nobody to answer and must not end the thread that serves the jobs after it; it is logged. Call
// it without the queue's lock: the job may hold the last reference to what owns the queue.
void run_queued_job(std::function<void()>& job, std::string_view queue);

}  // namespace qp::telegram
