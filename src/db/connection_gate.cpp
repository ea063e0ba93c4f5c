#include "db/connection_gate.hpp"

#include <string>
#include <unordered_map>

namespace qp::db {

namespace {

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
    static std::mutex registry_mutex;
    static std::unordered_map<std::string, std::shared_ptr<ConnectionGate>> registry;
    std::string key = gate_key(database_path);
    std::lock_guard lock(registry_mutex);
    auto& gate = registry[key];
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
    return ok();
}

void ConnectionGate::reopen(bool restored) {
    std::vector<std::function<void()>> listeners;
    {
        std::lock_guard lock(mutex_);
        closed_ = false;
        closer_ = {};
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
            // A listener's failure must not undo or hide a completed restore.
        }
    }
}

void ConnectionGate::on_restored(std::function<void()> listener) {
    std::lock_guard lock(mutex_);
    listeners_.push_back(std::move(listener));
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
