/*
 * Keeps secrets in an in-process map instead of a keyring, behind find, store and remove. Each of
 * these takes the one mutex, then looks at the planted failure first, the locked flag second, and
 * the map last. fail_next and set_locked steer those checks from outside.
 */
#include "secrets/backend.hpp"

namespace qp::secrets {

namespace {
const BackendError kLocked{BackendError::Kind::Locked, "the keyring is locked"};
}  // namespace

BackendResult<std::optional<std::string>> MemoryBackend::find(const std::string& service, const std::string& account) {
    std::lock_guard lock(mutex_);
    // Counted before the checks, so a read that fails or meets a locked store adds one too.
    ++finds_;
    if (fail_next_) {
        // The exchange empties fail_next_, so a planted error hits one call and the next goes on
        // to the locked check.
        auto error = *std::exchange(fail_next_, std::nullopt);
        return std::unexpected(error);
    }
    if (locked_) return std::unexpected(kLocked);
    auto it = items_.find({service, account});
    if (it == items_.end()) return std::optional<std::string>();
    return std::optional<std::string>(it->second);
}

BackendResult<void> MemoryBackend::store(const std::string& service, const std::string& account, const std::string& secret) {
    std::lock_guard lock(mutex_);
    if (fail_next_) return std::unexpected(*std::exchange(fail_next_, std::nullopt));
    if (locked_) return std::unexpected(kLocked);
    items_[{service, account}] = secret;
    return {};
}

BackendResult<void> MemoryBackend::remove(const std::string& service, const std::string& account) {
    std::lock_guard lock(mutex_);
    if (fail_next_) return std::unexpected(*std::exchange(fail_next_, std::nullopt));
    if (locked_) return std::unexpected(kLocked);
    // Erasing a pair that is absent still counts as success.
    items_.erase({service, account});
    return {};
}

int MemoryBackend::finds() const {
    std::lock_guard lock(mutex_);
    return finds_;
}

void MemoryBackend::fail_next(std::optional<BackendError> error) {
    std::lock_guard lock(mutex_);
    fail_next_ = std::move(error);
}

void MemoryBackend::set_locked(bool locked) {
    std::lock_guard lock(mutex_);
    locked_ = locked;
}

}  // namespace qp::secrets
