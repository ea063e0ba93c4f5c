// The names an account's secrets and files go by, all derived from its UUID.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace qp::telegram {

inline constexpr const char* kInvalidSessionDirectory = "The account's session directory is not valid.";

// Whether the text is a version 4 UUID in exactly the 36-character lower-case form of qp::uuid_v4.
bool is_account_uuid(std::string_view text);

inline std::string api_hash_item(const std::string& uuid) { return "telegram-api-hash-" + uuid; }
inline std::string database_key_item(const std::string& uuid) { return "tdlib-database-" + uuid; }

// <application data>/telegram/<uuid>. The directory stored on the row is only shown: a restored backup
// or an edited database must never point TDLib, or the recursive delete of a removal, anywhere else.
Result<std::filesystem::path> session_directory(const std::filesystem::path& data_directory, const std::string& uuid);

// Creates the directory (and missing parents) and makes it owner-only: it holds the account's
// Telegram session and its files.
Status make_private_directory(const std::filesystem::path& directory);

}  // namespace qp::telegram
