/*
 * Serves secrets from a process-wide map in front of a backend that is created on first use. A
 * read answers from the map when it can, and otherwise asks the backend and keeps the result. A
 * write or removal goes to the backend first and touches the map only once that succeeded. Where
 * locks nest, the order is write_mutex, cache_mutex, backend_mutex; a new function that takes them
 * in another order risks a deadlock.
 */
#include "secrets/secret_store.hpp"

#include <map>
#include <mutex>
#include <utility>

#include "common/utf8.hpp"

namespace qp::secrets {

namespace {

struct Store {
    // Guards the map; get holds it across the backend read so uncached reads happen one at a time.
    std::mutex cache_mutex;
    std::map<std::pair<std::string, std::string>, std::string> cache;
    // Held across a write's backend step and its map step, so two writes of one pair never interleave
    // and the map never ends holding something other than the store.
    std::mutex write_mutex;
    // Guards the pointer alone: backend() copies it out and lets go, so a slow find or store does
    // not run under this lock.
    std::mutex backend_mutex;
    std::shared_ptr<Backend> backend;
};

Store& store() {
    static Store instance;
    return instance;
}

std::shared_ptr<Backend> backend() {
    auto& s = store();
    std::lock_guard lock(s.backend_mutex);
    if (!s.backend) s.backend = make_libsecret_backend();
    return s.backend;
}

// The text of a failed backend step; failed_step words an operation that reached the store and failed.
std::string failure_text(const BackendError& error, std::string_view failed_step) {
    switch (error.kind) {
        // kKeyringLocked opens with the same words as kStoreUnavailable, so is_store_unavailable
        // is true for a locked keyring as well; rewording either one alone would break that.
        case BackendError::Kind::Locked: return kKeyringLocked;
        case BackendError::Kind::Unreachable: return kStoreUnavailable + error.text;
        case BackendError::Kind::Failed: break;
    }
    return std::string(failed_step) + error.text;
}

}  // namespace

Result<std::string> get(const std::string& service, const std::string& account) {
    auto& s = store();
    std::lock_guard lock(s.cache_mutex);
    if (auto it = s.cache.find({service, account}); it != s.cache.end()) return it->second;
    auto found = backend()->find(service, account);
    if (!found) return fail(failure_text(found.error(), "Unable to read the protected credential: "));
    // A missing secret is not cached, so the next get asks the backend again and can see one
    // stored meanwhile.
    if (!*found) return fail(kNotConfigured);
    if (!is_valid_utf8(**found)) return fail("Unable to read the protected credential: the stored secret is not valid UTF-8");
    s.cache[{service, account}] = **found;
    return std::move(**found);
}

Status set(const std::string& service, const std::string& account, const std::string& secret) {
    auto& s = store();
    std::lock_guard write(s.write_mutex);
    auto stored = backend()->store(service, account, secret);
    if (!stored) return fail(failure_text(stored.error(), "Unable to protect the credential: "));
    std::lock_guard lock(s.cache_mutex);
    s.cache[{service, account}] = secret;
    return ok();
}

Status remove(const std::string& service, const std::string& account) {
    auto& s = store();
    std::lock_guard write(s.write_mutex);
    auto removed = backend()->remove(service, account);
    if (!removed) return fail(failure_text(removed.error(), "Unable to remove the protected Telegram credential: "));
    std::lock_guard lock(s.cache_mutex);
    s.cache.erase({service, account});
    return ok();
}

bool is_store_unavailable(std::string_view error) { return error.starts_with(kStoreUnavailable); }

// A provider named abc is looked up as account provider-abc in kAiService.
Result<std::string> get_ai_api_key(const std::string& provider) { return get(kAiService, "provider-" + provider); }
Status delete_api_hash(const std::string& account_uuid) {
    return remove(kTelegramService, "telegram-api-hash-" + account_uuid);
}
Status set_database_key(const std::string& account_uuid, const std::string& key) {
    return set(kTelegramService, "tdlib-database-" + account_uuid, key);
}
Status delete_database_key(const std::string& account_uuid) {
    return remove(kTelegramService, "tdlib-database-" + account_uuid);
}

// Holding both outer locks lets a running get, set or remove finish first, so no value from the
// old backend enters the map after it is cleared. A null replacement makes the next call create
// the default backend.
void use_backend(std::shared_ptr<Backend> replacement) {
    auto& s = store();
    std::lock_guard write(s.write_mutex);
    std::lock_guard lock(s.cache_mutex);
    {
        std::lock_guard backend_lock(s.backend_mutex);
        s.backend = std::move(replacement);
    }
    s.cache.clear();
}

}  // namespace qp::secrets
