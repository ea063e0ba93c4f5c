// Admission of connections to one database file, and the connections kept open between operations.
// Normally open; a restore closes it, waits until the connections of other threads have ended, closes
// the kept ones, swaps the file and opens it again, so that no connection of the replaced file writes
// into (or removes the journal of) the restored one.
#pragma once

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sys/types.h>
#include <thread>
#include <vector>

#include "common/clock.hpp"
#include "common/result.hpp"
#include "db/sqlite.hpp"

namespace qp::db {

class ConnectionGate : public ConnectionKeeper, public std::enable_shared_from_this<ConnectionGate> {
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

    // A kept connection for an admitted thread, when one is free and the file at path is still the
    // one it was opened on; nothing while the gate is closed.
    std::optional<Connection> take_kept(const std::filesystem::path& path);
    // Marks a newly configured connection of the file at path as one to keep after its operation.
    void keep_after_use(Connection& connection, const std::filesystem::path& path);
    void keep(Connection connection) override;
    // Closes every kept connection (the next operations open new ones).
    void close_kept();
    std::size_t kept_count() const;
    // Closes the oldest kept connection to make room for another file's; false when there is none.
    bool give_up_one_kept();

    // What a kept connection was opened on: the file (device and inode) and the gate's generation, which
    // a restore, or a file found replaced behind the gate's back, moves on.
    struct Origin {
        dev_t device = 0;
        ino_t inode = 0;
        std::uint64_t generation = 0;
    };
    // The origin of a connection the gate keeps; null for one it does not.
    static const Origin* origin_of(const Connection& connection);

    void set_timeouts(std::chrono::milliseconds admit_wait, std::chrono::milliseconds drain_wait);
    // The clock both waits run on; the operating system's unless set. Null restores that.
    void set_clock(std::shared_ptr<Clock> clock);

    ConnectionGate() = default;

private:
    void release(std::thread::id thread);
    std::size_t leases_of_others(std::thread::id self) const;

    bool still_valid(const Origin& origin, const std::filesystem::path& path) const;
    std::vector<Connection> kept_;
    // A restore begins a new generation: no connection opened before it is kept after it.
    std::uint64_t generation_ = 1;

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
