/*
 * Moves the settings between the AppSettings record and row 1 of app_settings. load runs kSelect,
 * and decode reads the row's columns by name; save binds the fields by position to kUpdate. Both
 * treat a missing row as an error of its own, kSettingsUnavailable, and put other statement errors
 * behind a text saying which of the two failed. A new setting needs a column in both statements, a
 * line in decode and a bind, since nothing here ties the four together.
 */
#include "settings/store.hpp"

#include "db/columns.hpp"

namespace qp::settings {

namespace {

constexpr const char* kSelect =
    "SELECT language, theme, start_on_login, minimize_to_tray, minimize_on_close, confirmation_dialogs, "
    "notifications_enabled, campaign_notifications, telegram_notifications, notification_sound, "
    "default_export_directory, enter_sends, message_preview_notifications, onboarding_language_selected "
    "FROM app_settings WHERE id = 1";

// The placeholder numbers are the contract with the bind calls in save. They do not follow the
// struct: the export directory is ?11 here but the thirteenth member of AppSettings. updated_at is
// set on each save that finds the row, even one that changes no value.
constexpr const char* kUpdate =
    "UPDATE app_settings SET language = ?1, theme = ?2, start_on_login = ?3, minimize_to_tray = ?4, "
    "minimize_on_close = ?5, confirmation_dialogs = ?6, notifications_enabled = ?7, "
    "campaign_notifications = ?8, telegram_notifications = ?9, notification_sound = ?10, "
    "default_export_directory = ?11, enter_sends = ?12, message_preview_notifications = ?13, "
    "onboarding_language_selected = ?14, updated_at = CURRENT_TIMESTAMP WHERE id = 1";

// The first column that does not fit is the one reported; the nullable text is looked at last.
Result<AppSettings> decode(const db::Columns& row) {
    // Starts from the defaults in AppSettings, and each of them is overwritten below. A field left
    // out here would load as its default whatever the row holds.
    AppSettings settings;
    settings.language = QP_TRY(row.text("language"));
    settings.theme = QP_TRY(row.text("theme"));
    settings.start_on_login = QP_TRY(row.boolean("start_on_login"));
    settings.minimize_to_tray = QP_TRY(row.boolean("minimize_to_tray"));
    settings.minimize_on_close = QP_TRY(row.boolean("minimize_on_close"));
    settings.confirmation_dialogs = QP_TRY(row.boolean("confirmation_dialogs"));
    settings.notifications_enabled = QP_TRY(row.boolean("notifications_enabled"));
    settings.campaign_notifications = QP_TRY(row.boolean("campaign_notifications"));
    settings.telegram_notifications = QP_TRY(row.boolean("telegram_notifications"));
    settings.notification_sound = QP_TRY(row.boolean("notification_sound"));
    settings.enter_sends = QP_TRY(row.boolean("enter_sends"));
    settings.message_preview_notifications = QP_TRY(row.boolean("message_preview_notifications"));
    settings.onboarding_language_selected = QP_TRY(row.boolean("onboarding_language_selected"));
    settings.default_export_directory = QP_TRY(row.optional_text("default_export_directory"));
    return settings;
}

}  // namespace

Result<AppSettings> Store::load() const {
    auto connection = QP_TRY(database_.connect());
    const auto load_failed = [](const std::string& detail) {
        return fail("Unable to load application settings: " + detail);
    };
    auto statement = connection.prepare(kSelect);
    if (!statement) return load_failed(statement.error());
    auto row = statement->step();
    if (!row) return load_failed(row.error());
    // The step itself worked but gave no row, so row 1 does not exist; that is told apart from a
    // failed read.
    if (!*row) return fail(kSettingsUnavailable);
    auto settings = decode(db::Columns(*statement));
    if (!settings) return load_failed(settings.error());
    return settings;
}

Status Store::save(const AppSettings& settings) const {
    auto connection = QP_TRY(database_.connect());
    const auto save_failed = [](const std::string& detail) {
        return fail("Unable to save application settings: " + detail);
    };
    auto statement = connection.prepare(kUpdate);
    if (!statement) return save_failed(statement.error());
    // Number and field must agree with kUpdate: two swapped booleans would bind without complaint
    // and each be saved in the other's column.
    statement->bind(1, settings.language)
        .bind(2, settings.theme)
        .bind(3, settings.start_on_login)
        .bind(4, settings.minimize_to_tray)
        .bind(5, settings.minimize_on_close)
        .bind(6, settings.confirmation_dialogs)
        .bind(7, settings.notifications_enabled)
        .bind(8, settings.campaign_notifications)
        .bind(9, settings.telegram_notifications)
        .bind(10, settings.notification_sound)
        .bind(11, settings.default_export_directory)
        .bind(12, settings.enter_sends)
        .bind(13, settings.message_preview_notifications)
        .bind(14, settings.onboarding_language_selected);
    if (auto ran = statement->run(); !ran) return save_failed(ran.error());
    // Without row 1 the UPDATE changes nothing; reporting that as a save would lose the operator's
    // choices silently.
    if (connection.changes() == 0) return fail(kSettingsUnavailable);
    return ok();
}

}  // namespace qp::settings
