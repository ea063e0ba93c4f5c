// Changing the settings as the operator asks: the rules a new record must meet, switching start on
// login to match, and storing the record with its audit and log lines.
#pragma once

#include <cstddef>

#include "common/result.hpp"
#include "db/database.hpp"
#include "logging/diagnostic_logger.hpp"
#include "platform/shell.hpp"
#include "settings/app_settings.hpp"

namespace qp::settings {

inline constexpr const char* kLanguageNotSupported = "The selected language is not supported.";
inline constexpr const char* kThemeNotSupported = "The selected theme is not supported.";
inline constexpr const char* kExportDirectoryTooLong = "The export directory path is too long.";
inline constexpr const char* kStartOnLoginUnavailable = "Unable to enable start on login: unavailable";
// Counted in bytes of UTF-8, not in characters.
inline constexpr std::size_t kMaxExportDirectoryBytes = 4096;

// A language of kLanguages, a theme of kThemes and an export directory of at most 4096 bytes.
Status check(const AppSettings& settings);

// Switches start on login to the wanted value, asking the facility first so an entry that is already
// right is left alone.
Status apply_start_on_login(platform::Autostart& autostart, bool wanted);

// Checks the record, switches start on login, stores the record, then writes the audit row and the
// log line. A refusal or a failure to switch start on login leaves the stored settings unchanged.
// A missing autostart facility fails as one that cannot be enabled.
Status update(const db::Database& database, const logging::DiagnosticLogger& logger, platform::Autostart* autostart,
              const AppSettings& settings);

}  // namespace qp::settings
