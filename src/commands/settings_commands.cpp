/*
 * Answers the page's start-up request, saves settings, logs page events and ends the application.
 * Each handler works on the shared AppState: its database, its logger and a shell that may be
 * absent. Saving decodes the whole record before anything is updated, so a malformed record
 * changes nothing.
 */
#include "commands/settings_commands.hpp"

#include "db/dashboard.hpp"
#include "settings/store.hpp"
#include "settings/update.hpp"
#include "state/app_state.hpp"

namespace qp::commands {

namespace {

Result<Json> bootstrap_app(const state::AppState& state) {
    // The three reads come before the answer is built, so if one fails the page gets its error and
    // no partial start-up data.
    auto settings = QP_TRY(settings::Store(state.database).load());
    auto dashboard = QP_TRY(db::dashboard_summary(state.database));
    auto schema_version = QP_TRY(state.database.schema_version());
    Json answer = Json::object();
    answer["settings"] = settings::to_json(settings);
    answer["dashboard"] = db::to_json(dashboard);
    answer["appVersion"] = QP_VERSION;
    // A native path need not be valid UTF-8. The converted text may differ from the real path, so
    // it suits display and not opening the file.
    answer["databasePath"] = lossy_utf8(state.database.path().native());
    answer["diagnosticLogPath"] = lossy_utf8(state.logger.path().native());
    answer["schemaVersion"] = schema_version;
    return answer;
}

Status log_client_event(const state::AppState& state, const std::string& event, const std::string& message) {
    // A fixed list of event names: "theme_changed" is logged, while another name is refused before
    // the logger is called.
    if (event != "ui_ready" && event != "route_changed" && event != "theme_changed")
        return fail("Unsupported diagnostic event.");
    return state.logger.write("INFO", event, message);
}

}  // namespace

Result<settings::AppSettings> decode_settings(const Json& value) {
    return Record(value, "struct AppSettings").decode<settings::AppSettings>();
}

void register_settings_commands(Dispatcher& dispatcher) {
    dispatcher.add("bootstrap_app", Mode::UiThread,
                   [](const state::AppState& state, const Args&) { return bootstrap_app(state); });
    dispatcher.add("save_settings", Mode::UiThread, [](const state::AppState& state, const Args& args) -> Result<Json> {
        auto value = QP_TRY(args.object("settings"));
        auto settings = decode_settings(value);
        if (!settings) return fail(args.invalid("settings", settings.error()));
        // Without a shell the update still runs and receives a null autostart.
        auto* autostart = state.shell != nullptr ? state.shell->autostart : nullptr;
        QP_CHECK(settings::update(state.database, state.logger, autostart, *settings));
        // Answers the settings as decoded from the request; they are not read back from the
        // database.
        return settings::to_json(*settings);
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
