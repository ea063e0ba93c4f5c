// Admission of connections to one database file. Normally open; a restore closes it, waits until the
// connections of other threads have ended, swaps the file and opens it again, so that no connection
// of the replaced file writes into (or removes the journal of) the restored one.
#pragma once

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "common/clock.hpp"
#include "common/result.hpp"

namespace qp::db {

class ConnectionGate : public std::enable_shared_from_this<ConnectionGate> {
public:
    // The one gate of a database file, whatever written form of its path is used.
    static std::shared_ptr<ConnectionGate> for_path(const std::filesystem::path& database_path);

    // Admits the calling thread: the lease is held by the connection and released when it closes.
    // While the gate is closed this waits (up to the admission time-out); a thread that already holds
    // a lease, and the thread that closed the gate, pass at once.
    Result<std::shared_ptr<void>> admit();

    bool is_closed() const;
    // True once a restore replaced the file during this run.
    bool was_restored() const;

    // Closes the gate for the calling thread and waits until no other thread holds a lease. When the
    // drain time-out passes first, the gate is opened again and the call fails.
    Status close_and_drain();
    // Opens the gate again; after a completed swap (restored true) the restore listeners run.
    void reopen(bool restored);

    // Called, on the restoring thread, after a restore replaced the file.
    void on_restored(std::function<void()> listener);

    void set_timeouts(std::chrono::milliseconds admit_wait, std::chrono::milliseconds drain_wait);
    // The clock both waits run on; the operating system's unless set. Null restores that.
    void set_clock(std::shared_ptr<Clock> clock);

    ConnectionGate() = default;

private:
    void release(std::thread::id thread);
    std::size_t leases_of_others(std::thread::id self) const;

    struct Lease;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool closed_ = false;
    bool restored_ = false;
    std::thread::id closer_;
    std::map<std::thread::id, std::size_t> leases_;
    std::vector<std::function<void()>> listeners_;
    std::chrono::milliseconds admit_wait_{30000};
    std::chrono::milliseconds drain_wait_{10000};
    std::shared_ptr<Clock> clock_ = Clock::real();
};

}  // namespace qp::db
