// Where secrets are kept: the desktop's Secret Service through libsecret, or an in-memory store for
// tests. A backend tells a missing item apart from a failure, and an unreachable or locked store apart
// from a failing operation, because the secret store words each case differently: a locked keyring
// must never read as a secret that was never stored.
#pragma once

#include <chrono>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace qp::secrets {

struct BackendError {
    // Unreachable: no Secret Service answers (no session bus, no daemon, no answer in time).
    // Locked: the service answers, but the keyring that holds (or would hold) the item is locked.
    enum class Kind { Unreachable, Locked, Failed };
    Kind kind = Kind::Failed;
    std::string text;
};

template <class T>
using BackendResult = std::expected<T, BackendError>;

class Backend {
public:
    virtual ~Backend() = default;
    // The stored bytes, or nullopt when no item exists. Bytes, not text: checking UTF-8 is the store's job.
    // An item that exists but is locked is a Locked error, never nullopt.
    virtual BackendResult<std::optional<std::string>> find(const std::string& service, const std::string& account) = 0;
    // Adds the item or replaces the data of the existing one.
    virtual BackendResult<void> store(const std::string& service, const std::string& account, const std::string& secret) = 0;
    // Removing an item that does not exist succeeds.
    virtual BackendResult<void> remove(const std::string& service, const std::string& account) = 0;
};

// The Secret Service over D-Bus. Every call is asynchronous with a time-out, so a locked keyring that
// waits for a prompt fails the call instead of hanging the thread.
std::shared_ptr<Backend> make_libsecret_backend(std::chrono::milliseconds timeout = std::chrono::seconds(10));

// Keeps secrets in memory and counts the calls; for tests only.
class MemoryBackend final : public Backend {
public:
    BackendResult<std::optional<std::string>> find(const std::string& service, const std::string& account) override;
    BackendResult<void> store(const std::string& service, const std::string& account, const std::string& secret) override;
    BackendResult<void> remove(const std::string& service, const std::string& account) override;

    int finds() const;
    // The next call of each kind fails with this error instead.
    void fail_next(std::optional<BackendError> error);
    // While locked, every call fails as a locked keyring does; the items stay and read again once unlocked.
    void set_locked(bool locked);

private:
    mutable std::mutex mutex_;
    std::map<std::pair<std::string, std::string>, std::string> items_;
    int finds_ = 0;
    bool locked_ = false;
    std::optional<BackendError> fail_next_;
};

}  // namespace qp::secrets
