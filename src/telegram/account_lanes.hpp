// One serial lane per account for the automatic responders' work. A rule reply waits synchronously for
// Telegram's answer, so an account whose sends stall keeps its own lane busy; the other accounts' lanes
// go on. A lane's thread starts with its first job and ends after a while without work, so accounts that
// receive nothing cost no thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace qp::telegram {

class AccountLanes {
public:
    // At most `capacity` jobs wait on each lane besides the one running. An idle lane's thread ends after
    // `linger` without work. Threads are named `name` and the account id ("qp-auto-12").
    AccountLanes(std::string name, std::size_t capacity, std::chrono::milliseconds linger);
    ~AccountLanes();
    AccountLanes(const AccountLanes&) = delete;
    AccountLanes& operator=(const AccountLanes&) = delete;

    // Runs the job after the account's earlier jobs. False when the account's lane is full or the lanes
    // are stopped; the job is then dropped without running.
    bool post(std::int64_t account_id, std::function<void()> job);
    // Drops the jobs that have not started and takes no more. A job already running is not waited for:
    // it ends on its own thread, which then ends too.
    void stop();
    // Lanes whose thread is running now.
    std::size_t threads() const;

    // Shared with the lanes' threads, which outlive this object when they are busy as it goes.
    struct State;

private:
    std::shared_ptr<State> state_;
};

}  // namespace qp::telegram
