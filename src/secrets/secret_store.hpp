// The only way to secrets: Telegram API hashes and database keys, AI provider keys, bot tokens. They
// live in the desktop's secret store, never in the database or the log; a process-wide cache keeps each
// one read or written during this run so it costs one store read per run.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "secrets/backend.hpp"

namespace qp::secrets {

inline constexpr const char* kTelegramService = "com.quillpost.desktop.telegram";
inline constexpr const char* kAiService = "com.quillpost.desktop.ai";
inline constexpr const char* kBotService = "com.quillpost.desktop.bot";

inline constexpr const char* kNotConfigured = "The protected credential has not been configured.";
// Every failure to reach the store at all starts with this; what follows says why.
inline constexpr const char* kStoreUnavailable = "Unable to access the operating-system credential store: ";
inline constexpr const char* kKeyringLocked =
    "Unable to access the operating-system credential store: the keyring is locked. Unlock it to use the "
    "stored credentials.";

// Whether an error of this module means that the store could not be reached or was locked, rather than
// that the secret is missing or bad: such a failure goes away by itself once the keyring is unlocked or
// the Secret Service runs, so a caller may try again later.
bool is_store_unavailable(std::string_view error);

Result<std::string> get(const std::string& service, const std::string& account);
Status set(const std::string& service, const std::string& account, const std::string& secret);
// Removing a secret that does not exist succeeds.
Status remove(const std::string& service, const std::string& account);

Result<std::string> get_ai_api_key(const std::string& provider);
Status delete_api_hash(const std::string& account_uuid);
Status set_database_key(const std::string& account_uuid, const std::string& key);
Status delete_database_key(const std::string& account_uuid);

// Replaces the backend (the Secret Service by default) and empties the cache. For start-up and tests.
void use_backend(std::shared_ptr<Backend> backend);

}  // namespace qp::secrets
