/*
 * Loads and saves the application settings, which live in the single app_settings row with id 1,
 * and turns them into JSON. Loading checks the storage class of each column before copying any
 * value; saving writes the whole set back in one UPDATE. Both open their own connection and give
 * the same error when the row is missing, and neither creates it. A new setting has to be added to
 * the SELECT, the type checks, the reads, the UPDATE, the binds and the JSON together.
 */
#include <array>

#include "db/database.hpp"

namespace qp::db {

namespace {
constexpr const char* kSettingsUnavailable = "Application settings are unavailable.";
}

// The keys are camelCase and differ from the column names, so renaming one breaks whoever reads
// this JSON.
Json to_json(const AppSettings& settings) {
    Json json = Json::object();
    json["language"] = settings.language;
    json["theme"] = settings.theme;
    json["startOnLogin"] = settings.start_on_login;
    json["minimizeToTray"] = settings.minimize_to_tray;
    json["minimizeOnClose"] = settings.minimize_on_close;
    json["confirmationDialogs"] = settings.confirmation_dialogs;
    json["notificationsEnabled"] = settings.notifications_enabled;
    json["campaignNotifications"] = settings.campaign_notifications;
    json["telegramNotifications"] = settings.telegram_notifications;
    json["notificationSound"] = settings.notification_sound;
    json["enterSends"] = settings.enter_sends;
    json["messagePreviewNotifications"] = settings.message_preview_notifications;
    // An unset directory is written as null, so the key is present either way.
    json["defaultExportDirectory"] =
        settings.default_export_directory ? Json(*settings.default_export_directory) : Json(nullptr);
    json["onboardingLanguageSelected"] = settings.onboarding_language_selected;
    return json;
}

Result<AppSettings> Database::settings() const {
    auto connection = QP_TRY(connect());
    const auto load_failed = [](const std::string& detail) {
        return fail("Unable to load application settings: " + detail);
    };
    // The order of this list fixes the zero-based column numbers used below. For example,
    // default_export_directory is column 10, between notification_sound at 9 and enter_sends at
    // 11; inserting a name in the middle shifts every later number.
    auto statement = connection.prepare(
        "SELECT language, theme, start_on_login, minimize_to_tray, minimize_on_close, confirmation_dialogs, "
        "notifications_enabled, campaign_notifications, telegram_notifications, notification_sound, "
        "default_export_directory, enter_sends, message_preview_notifications, onboarding_language_selected "
        "FROM app_settings WHERE id = 1");
    if (!statement) return load_failed(statement.error());
    auto row = statement->step();
    if (!row) return load_failed(row.error());
    // The query itself worked but found no row 1, so the fixed message is returned without the
    // load prefix.
    if (!*row) return fail(kSettingsUnavailable);

    // A column of the wrong storage class is refused rather than coerced.
    using Type = Statement::Type;
    for (int column : {0, 1}) {
        if (auto mismatch = statement->type_mismatch(column, Type::Text)) return load_failed(*mismatch);
    }
    // These are the eleven on/off settings, stored as integers. Column 10 is left out because it
    // holds the export directory.
    for (int column : {2, 3, 4, 5, 6, 7, 8, 9, 11, 12, 13}) {
        if (auto mismatch = statement->type_mismatch(column, Type::Integer)) return load_failed(*mismatch);
    }
    // The directory is the one value read as optional, so it is checked apart from the two
    // required texts.
    if (auto mismatch = statement->type_mismatch(10, Type::Text, true)) return load_failed(*mismatch);

    AppSettings settings;
    settings.language = statement->text(0);
    settings.theme = statement->text(1);
    settings.start_on_login = statement->boolean(2);
    settings.minimize_to_tray = statement->boolean(3);
    settings.minimize_on_close = statement->boolean(4);
    settings.confirmation_dialogs = statement->boolean(5);
    settings.notifications_enabled = statement->boolean(6);
    settings.campaign_notifications = statement->boolean(7);
    settings.telegram_notifications = statement->boolean(8);
    settings.notification_sound = statement->boolean(9);
    settings.default_export_directory = statement->optional_text(10);
    settings.enter_sends = statement->boolean(11);
    settings.message_preview_notifications = statement->boolean(12);
    settings.onboarding_language_selected = statement->boolean(13);
    return settings;
}

// Every field is written, not only those that changed. A caller should start from what settings()
// returned and alter that; a field left at its default would replace the stored choice.
Status Database::save_settings(const AppSettings& settings) const {
    auto connection = QP_TRY(connect());
    const auto save_failed = [](const std::string& detail) {
        return fail("Unable to save application settings: " + detail);
    };
    // Parameters count from 1 and columns from 0, so each number here is one above its column in
    // settings(): the export directory is ?11 here and column 10 there.
    auto statement = connection.prepare(
        "UPDATE app_settings SET language = ?1, theme = ?2, start_on_login = ?3, minimize_to_tray = ?4, "
        "minimize_on_close = ?5, confirmation_dialogs = ?6, notifications_enabled = ?7, "
        "campaign_notifications = ?8, telegram_notifications = ?9, notification_sound = ?10, "
        "default_export_directory = ?11, enter_sends = ?12, message_preview_notifications = ?13, "
        "onboarding_language_selected = ?14, updated_at = CURRENT_TIMESTAMP WHERE id = 1");
    if (!statement) return save_failed(statement.error());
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
    // A failed statement is reported here; a missing row is not an SQL error and needs the
    // separate check that follows. SQLite counts a matched row as changed even when the values are
    // the same, so saving identical settings still succeeds.
    if (auto ran = statement->run(); !ran) return save_failed(ran.error());
    // Without row 1 the UPDATE changes nothing; reporting that as a save would lose the operator's
    // choices silently.
    if (connection.changes() == 0) return fail(kSettingsUnavailable);
    return ok();
}

}  // namespace qp::db
