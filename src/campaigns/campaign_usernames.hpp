// Telegram usernames as campaigns take them: typed into the wizard, read from an audience file, or stored
// on a contact. Telegram matches usernames without regard to letter case, so one account is one
// username whatever its case: lists keep the first form seen.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"

namespace qp::campaigns {

// 20 MiB; a file of exactly this size is read.
inline constexpr std::uint64_t kMaxAudienceFileBytes = 20'971'520;
inline constexpr std::size_t kMaxAudienceUsernames = 100'000;
inline constexpr const char* kAudienceFileTooLarge = "AUDIENCE_FILE_TOO_LARGE";
inline constexpr const char* kAudienceWorkbookEmpty = "AUDIENCE_WORKBOOK_EMPTY";

// Trimmed of white space, every leading "@" removed, then 5 to 32 characters of ASCII letters, digits
// and "_", its case kept; nothing otherwise.
std::optional<std::string> normalize_username(std::string_view text);

// The key under which two usernames are the same account.
std::string username_key(std::string_view username);

// The accepted usernames of the file, in file order, each account once, at most kMaxAudienceUsernames.
// Workbooks (by extension, any letter case: xlsx, xls, ods) give the first column of the first sheet's
// used area; anything else is read as UTF-8 text, one value per line, cut at the first tab, comma or
// semicolon.
Result<std::vector<std::string>> parse_username_file(const std::filesystem::path& path);

}  // namespace qp::campaigns
