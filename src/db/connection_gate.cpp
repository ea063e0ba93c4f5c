#include "db/connection_gate.hpp"

#include <pthread.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <atomic>
#include <string>
#include <unordered_map>

#include "common/fault.hpp"

namespace qp::db {

namespace {

// Kept connections of one file, and of all files together (a test run opens hundreds of stores; each
// kept connection holds three open files).
constexpr std::size_t kKeptPerFile = 8;
constexpr std::size_t kKeptInProcess = 16;
std::atomic<std::size_t> kept_in_process{0};

std::mutex& registry_mutex() {
    static std::mutex mutex;
    return mutex;
}

std::unordered_map<std::string, std::shared_ptr<ConnectionGate>>& registry() {
    static std::unordered_map<std::string, std::shared_ptr<ConnectionGate>> gates;
    return gates;
}

// A child made by fork() must not use or close connections of its parent (SQLite's locks belong to
// the process): before any fork the kept connections are closed, so the child inherits none.
void close_kept_before_fork() {
    std::vector<std::shared_ptr<ConnectionGate>> gates;
    {
        std::lock_guard lock(registry_mutex());
        for (const auto& [key, gate] : registry()) gates.push_back(gate);
    }
    for (const auto& gate : gates) gate->close_kept();
}

// A connection of a file that was replaced behind its back: closing it must not remove the journal
// files beside the path, which now belong to the new file.
void close_detached(Connection connection) {
    int persist = 1;
    if (connection) sqlite3_file_control(connection.raw(), "main", SQLITE_FCNTL_PERSIST_WAL, &persist);
}

std::string gate_key(const std::filesystem::path& path) {
    std::error_code error;
    auto absolute = std::filesystem::absolute(path, error);
    if (error) return path.lexically_normal().string();
    auto canonical = std::filesystem::weakly_canonical(absolute, error);
    if (error) return absolute.lexically_normal().string();
    return canonical.string();
}

}  // namespace

struct ConnectionGate::Lease {
    std::shared_ptr<ConnectionGate> gate;
    std::thread::id thread;
    ~Lease() { gate->release(thread); }
};

std::shared_ptr<ConnectionGate> ConnectionGate::for_path(const std::filesystem::path& database_path) {
    static std::once_flag fork_handler;
    std::call_once(fork_handler, [] { ::pthread_atfork(close_kept_before_fork, nullptr, nullptr); });
    std::string key = gate_key(database_path);
    std::lock_guard lock(registry_mutex());
    auto& gate = registry()[key];
    if (!gate) gate = std::make_shared<ConnectionGate>();
    return gate;
}

Result<std::shared_ptr<void>> ConnectionGate::admit() {
    const auto self = std::this_thread::get_id();
    std::unique_lock lock(mutex_);
    auto passes = [&] { return !closed_ || closer_ == self || leases_.contains(self); };
    // A copy: set_clock may replace the member while this thread waits with the lock released.
    const auto clock = clock_;
    if (!clock->wait_for(lock, changed_, admit_wait_, passes)) {
        return fail("a database restore is in progress and did not finish in time");
    }
    ++leases_[self];
    // Built in place: a temporary Lease would release on its own destruction.
    return std::shared_ptr<void>(std::shared_ptr<Lease>(new Lease{shared_from_this(), self}));
}

void ConnectionGate::release(std::thread::id thread) {
    {
        std::lock_guard lock(mutex_);
        auto it = leases_.find(thread);
        if (it != leases_.end() && --it->second == 0) leases_.erase(it);
    }
    changed_.notify_all();
}

std::size_t ConnectionGate::leases_of_others(std::thread::id self) const {
    std::size_t count = 0;
    for (const auto& [thread, leases] : leases_) {
        if (thread != self) count += leases;
    }
    return count;
}

bool ConnectionGate::is_closed() const {
    std::lock_guard lock(mutex_);
    return closed_;
}

bool ConnectionGate::was_restored() const {
    std::lock_guard lock(mutex_);
    return restored_;
}

Status ConnectionGate::close_and_drain() {
    const auto self = std::this_thread::get_id();
    std::unique_lock lock(mutex_);
    const auto clock = clock_;
    // Another restore of the same file holds the gate: wait for it to finish first.
    if (!clock->wait_for(lock, changed_, drain_wait_, [&] { return !closed_; })) {
        return fail("database is busy");
    }
    closed_ = true;
    closer_ = self;
    if (!clock->wait_for(lock, changed_, drain_wait_, [&] { return leases_of_others(self) == 0; })) {
        closed_ = false;
        closer_ = {};
        lock.unlock();
        changed_.notify_all();
        return fail("database is busy");
    }
    // No connection of the file is in use now; the kept ones close while the file is still in place.
    ++generation_;
    std::vector<Connection> closing;
    closing.swap(kept_);
    kept_in_process -= closing.size();
    lock.unlock();
    closing.clear();
    return ok();
}

void ConnectionGate::reopen(bool restored) {
    std::vector<std::function<void()>> listeners;
    {
        std::lock_guard lock(mutex_);
        closed_ = false;
        closer_ = {};
        // Connections the restoring thread opened while the gate was closed are not kept either.
        ++generation_;
        if (restored) {
            restored_ = true;
            listeners = listeners_;
        }
    }
    changed_.notify_all();
    for (auto& listener : listeners) {
        try {
            listener();
        } catch (...) {
            // A listener's failure must not undo or hide a completed restore; the log keeps it.
            report_current_exception("A listener of the restored database");
        }
    }
}

void ConnectionGate::on_restored(std::function<void()> listener) {
    std::lock_guard lock(mutex_);
    listeners_.push_back(std::move(listener));
}

const ConnectionGate::Origin* ConnectionGate::origin_of(const Connection& connection) {
    return static_cast<const Origin*>(connection.keep_note().get());
}

bool ConnectionGate::still_valid(const Origin& origin, const std::filesystem::path& path) const {
    struct stat now {};
    return ::stat(path.c_str(), &now) == 0 && now.st_dev == origin.device && now.st_ino == origin.inode;
}

std::optional<Connection> ConnectionGate::take_kept(const std::filesystem::path& path) {
    while (true) {
        std::unique_lock lock(mutex_);
        if (closed_ || kept_.empty()) return std::nullopt;
        Connection connection = std::move(kept_.back());
        kept_.pop_back();
        --kept_in_process;
        const auto note = connection.keep_note();
        const auto* origin = static_cast<const Origin*>(note.get());
        const bool current = origin != nullptr && origin->generation == generation_;
        lock.unlock();
        if (current && still_valid(*origin, path)) {
            connection.keep_with(shared_from_this(), note);
            return connection;
        }
        // The file was replaced by something other than a restore: none of the kept ones is of use, and
        // what was learnt about the old file is not true of the new one.
        close_detached(std::move(connection));
        std::vector<Connection> stale;
        {
            std::lock_guard again(mutex_);
            stale.swap(kept_);
            kept_in_process -= stale.size();
            if (current) ++generation_;
        }
        for (auto& old : stale) close_detached(std::move(old));
    }
}

void ConnectionGate::keep_after_use(Connection& connection, const std::filesystem::path& path) {
    struct stat opened {};
    if (::stat(path.c_str(), &opened) != 0) return;
    auto origin = std::make_shared<Origin>();
    origin->device = opened.st_dev;
    origin->inode = opened.st_ino;
    {
        std::lock_guard lock(mutex_);
        origin->generation = generation_;
    }
    connection.keep_with(shared_from_this(), std::move(origin));
}

void ConnectionGate::keep(Connection connection) {
    // The admission lease stays held until the connection is either among the kept ones or closed: a
    // drain that saw it released must find it in one of those two places.
    auto lease = connection.hold({});
    bool kept = false;
    {
        std::lock_guard lock(mutex_);
        const auto* origin = static_cast<const Origin*>(connection.keep_note().get());
        if (!closed_ && origin != nullptr && origin->generation == generation_ && kept_.size() < kKeptPerFile) {
            kept_.push_back(std::move(connection));
            ++kept_in_process;
            kept = true;
        }
    }
    if (!kept) {
        Connection closing = std::move(connection);
    }
    lease.reset();
    if (kept && kept_in_process.load() > kKeptInProcess) {
        // Another file's oldest kept connection makes room.
        std::vector<std::shared_ptr<ConnectionGate>> gates;
        {
            std::lock_guard lock(registry_mutex());
            for (const auto& [key, gate] : registry()) {
                if (gate.get() != this) gates.push_back(gate);
            }
        }
        for (const auto& gate : gates) {
            if (gate->give_up_one_kept()) break;
        }
    }
}

bool ConnectionGate::give_up_one_kept() {
    const auto self = std::this_thread::get_id();
    Connection closing;
    {
        std::lock_guard lock(mutex_);
        if (closed_ || kept_.empty()) return false;
        closing = std::move(kept_.front());
        kept_.erase(kept_.begin());
        --kept_in_process;
        // Closed like a connection in use: a restore that starts meanwhile waits for it.
        ++leases_[self];
    }
    closing = Connection();
    release(self);
    return true;
}

void ConnectionGate::close_kept() {
    const auto self = std::this_thread::get_id();
    std::vector<Connection> closing;
    {
        std::lock_guard lock(mutex_);
        if (closed_) return;  // the restore closes them itself
        closing.swap(kept_);
        kept_in_process -= closing.size();
        if (closing.empty()) return;
        ++leases_[self];
    }
    closing.clear();
    release(self);
}

std::size_t ConnectionGate::kept_count() const {
    std::lock_guard lock(mutex_);
    return kept_.size();
}

void ConnectionGate::set_clock(std::shared_ptr<Clock> clock) {
    std::lock_guard lock(mutex_);
    clock_ = clock ? std::move(clock) : Clock::real();
}

void ConnectionGate::set_timeouts(std::chrono::milliseconds admit_wait, std::chrono::milliseconds drain_wait) {
    std::lock_guard lock(mutex_);
    admit_wait_ = admit_wait;
    drain_wait_ = drain_wait;
}

}  // namespace qp::db
