#include "commands/settings_commands.hpp"

#include "state/app_state.hpp"

namespace qp::commands {

namespace {

constexpr std::size_t kMaxExportDirectoryBytes = 4096;

Result<Json> bootstrap_app(const state::AppState& state) {
    auto settings = QP_TRY(state.database.settings());
    auto dashboard = QP_TRY(state.database.dashboard_summary());
    auto schema_version = QP_TRY(state.database.schema_version());
    Json answer = Json::object();
    answer["settings"] = db::to_json(settings);
    answer["dashboard"] = db::to_json(dashboard);
    answer["appVersion"] = QP_VERSION;
    answer["databasePath"] = lossy_utf8(state.database.path().native());
    answer["diagnosticLogPath"] = lossy_utf8(state.logger.path().native());
    answer["schemaVersion"] = schema_version;
    return answer;
}

// Switches start on login to the wanted value, asking the facility first so an entry that is already
// right is left alone.
Status apply_start_on_login(platform::Autostart& autostart, bool wanted) {
    auto enabled = autostart.is_enabled();
    if (!enabled) {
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

Result<Json> save_settings(const state::AppState& state, const db::AppSettings& settings) {
    if (settings.language != "en-US" && settings.language != "ms-MY" && settings.language != "zh-CN")
        return fail("The selected language is not supported.");
    if (settings.theme != "light" && settings.theme != "dark") return fail("The selected theme is not supported.");
    if (settings.default_export_directory && settings.default_export_directory->size() > kMaxExportDirectoryBytes)
        return fail("The export directory path is too long.");
    if (state.shell == nullptr || state.shell->autostart == nullptr) return fail("Unable to enable start on login: unavailable");
    QP_CHECK(apply_start_on_login(*state.shell->autostart, settings.start_on_login));
    QP_CHECK(state.database.save_settings(settings));
    QP_CHECK(state.database.write_audit_event("settings_updated", "{}"));
    QP_CHECK(state.logger.write("INFO", "settings_updated", "Application settings saved"));
    return db::to_json(settings);
}

Status log_client_event(const state::AppState& state, const std::string& event, const std::string& message) {
    if (event != "ui_ready" && event != "route_changed" && event != "theme_changed")
        return fail("Unsupported diagnostic event.");
    return state.logger.write("INFO", event, message);
}

}  // namespace

Result<db::AppSettings> decode_settings(const Json& value) {
    Record record(value, "struct AppSettings");
    QP_CHECK(record.expect_object());
    db::AppSettings settings;
    settings.language = QP_TRY(record.text("language"));
    settings.theme = QP_TRY(record.text("theme"));
    settings.start_on_login = QP_TRY(record.boolean("startOnLogin"));
    settings.minimize_to_tray = QP_TRY(record.boolean("minimizeToTray"));
    settings.minimize_on_close = QP_TRY(record.boolean("minimizeOnClose"));
    settings.confirmation_dialogs = QP_TRY(record.boolean("confirmationDialogs"));
    settings.notifications_enabled = QP_TRY(record.boolean("notificationsEnabled"));
    settings.campaign_notifications = QP_TRY(record.boolean("campaignNotifications"));
    settings.telegram_notifications = QP_TRY(record.boolean("telegramNotifications"));
    settings.notification_sound = QP_TRY(record.boolean("notificationSound"));
    settings.enter_sends = QP_TRY(record.boolean("enterSends"));
    settings.message_preview_notifications = QP_TRY(record.boolean("messagePreviewNotifications"));
    settings.default_export_directory = QP_TRY(record.opt_text("defaultExportDirectory"));
    settings.onboarding_language_selected = QP_TRY(record.boolean("onboardingLanguageSelected"));
    return settings;
}

void register_settings_commands(Dispatcher& dispatcher) {
    dispatcher.add("bootstrap_app", Mode::UiThread,
                   [](const state::AppState& state, const Args&) { return bootstrap_app(state); });
    dispatcher.add("save_settings", Mode::UiThread, [](const state::AppState& state, const Args& args) -> Result<Json> {
        auto value = QP_TRY(args.object("settings"));
        auto settings = decode_settings(value);
        if (!settings) return fail(args.invalid("settings", settings.error()));
        return save_settings(state, *settings);
    });
    dispatcher.add("log_client_event", Mode::UiThread, [](const state::AppState& state, const Args& args) -> Result<Json> {
        auto event = QP_TRY(args.text("event"));
        auto message = QP_TRY(args.text("message"));
        QP_CHECK(log_client_event(state, event, message));
        return Json(nullptr);
    });
    dispatcher.add("exit_application", Mode::UiThread, [](const state::AppState& state, const Args&) -> Result<Json> {
        // The shell ends the process only after this answer has gone out.
        if (state.shell != nullptr && state.shell->control != nullptr) state.shell->control->exit(0);
        return Json(nullptr);
    });
}

}  // namespace qp::commands
