/*
 * Applies a settings change in a fixed order: check the values, bring the login entry in line,
 * save the row, write the audit entry, then the log line. The first failure ends the run, so
 * refused values touch nothing, and a login entry that cannot be changed keeps the row from being
 * saved.
 */
#include "settings/update.hpp"

#include <algorithm>

#include "db/audit_log.hpp"
#include "settings/store.hpp"

namespace qp::settings {

Status check(const AppSettings& settings) {
    if (std::ranges::find(kLanguages, settings.language) == kLanguages.end()) return fail(kLanguageNotSupported);
    if (std::ranges::find(kThemes, settings.theme) == kThemes.end()) return fail(kThemeNotSupported);
    // Counts bytes, not characters, so é in UTF-8 can take two; a length equal to the limit
    // passes, and an unset directory is not checked.
    if (settings.default_export_directory && settings.default_export_directory->size() > kMaxExportDirectoryBytes)
        return fail(kExportDirectoryTooLong);
    return ok();
}

Status apply_start_on_login(platform::Autostart& autostart, bool wanted) {
    auto enabled = autostart.is_enabled();
    if (!enabled) {
        // With the state unreadable, off is accepted without a try, while on is attempted anyway.
        if (!wanted) return ok();
        if (auto done = autostart.enable(); !done)
            return fail("Unable to inspect start on login (" + enabled.error() + ") or enable it: " + done.error());
        return ok();
    }
    if (*enabled == wanted) return ok();
    if (wanted) {
        if (auto done = autostart.enable(); !done) return fail("Unable to enable start on login: " + done.error());
    } else {
        if (auto done = autostart.disable(); !done) return fail("Unable to disable start on login: " + done.error());
    }
    return ok();
}

Status update(const db::Database& database, const logging::DiagnosticLogger& logger, platform::Autostart* autostart,
              const AppSettings& settings) {
    QP_CHECK(check(settings));
    if (autostart == nullptr) return fail(kStartOnLoginUnavailable);
    QP_CHECK(apply_start_on_login(*autostart, settings.start_on_login));
    QP_CHECK(Store(database).save(settings));
    QP_CHECK(db::AuditLog(database).write("settings_updated", "{}"));
    return logger.write("INFO", "settings_updated", "Application settings saved");
}

}  // namespace qp::settings
