// The names an account's secrets and files go by, all derived from its UUID.
#pragma once

#include <string>

namespace qp::telegram {

// A random version 4 UUID in its 36-character lower-case form.
std::string new_account_uuid();

inline std::string api_hash_item(const std::string& uuid) { return "telegram-api-hash-" + uuid; }
inline std::string database_key_item(const std::string& uuid) { return "tdlib-database-" + uuid; }

}  // namespace qp::telegram
