/*
 * Registers small UI-thread commands that each pass straight to the shell, the update status or
 * the AI store. Handlers that read or change stored data use the database in AppState, and the
 * first failing step ends the handler with its error. Commands with nothing to report answer null.
 */
#include "commands/shell_commands.hpp"

#include "ai/custom_actions.hpp"
#include "ai/usage.hpp"
#include "state/app_state.hpp"
#include "update/status.hpp"

namespace qp::commands {

void register_shell_commands(Dispatcher& dispatcher) {
    dispatcher.add("restart_app", Mode::UiThread, [](const state::AppState& state, const Args&) -> Result<Json> {
        // A missing shell or control is not an error here: the restart is skipped and the answer
        // is still null.
        if (state.shell != nullptr && state.shell->control != nullptr) state.shell->control->restart();
        return Json(nullptr);
    });
    dispatcher.add("open_telegram_api_credentials", Mode::UiThread,
                   [](const state::AppState& state, const Args&) -> Result<Json> {
                       // Unlike a restart, opening the page fails when there is no opener. Both
                       // failures share the "OPEN_URL_FAILED:" prefix, with the detail after the
                       // colon.
                       if (state.shell == nullptr || state.shell->opener == nullptr)
                           return fail("OPEN_URL_FAILED:no opener is available");
                       // The address is a constant and not an argument, so the caller cannot
                       // choose which page opens.
                       if (auto opened = state.shell->opener->open_url(kTelegramApiCredentialsUrl); !opened)
                           return fail("OPEN_URL_FAILED:" + opened.error());
                       return Json(nullptr);
                   });
    dispatcher.add("get_update_status", Mode::UiThread, [](const state::AppState& state, const Args&) -> Result<Json> {
        return update::to_json(QP_TRY(update::read_status(state.database)));
    });
    dispatcher.add("ignore_update_version", Mode::UiThread, [](const state::AppState& state, const Args& args) -> Result<Json> {
        auto version = QP_TRY(args.text("version"));
        return update::to_json(QP_TRY(update::ignore_offered_version(state.database, version)));
    });
    dispatcher.add("get_ai_usage", Mode::UiThread, [](const state::AppState& state, const Args& args) -> Result<Json> {
        auto period = QP_TRY(args.text("period"));
        return ai::to_json(QP_TRY(ai::usage(state.database, period)));
    });
    dispatcher.add("list_ai_custom_actions", Mode::UiThread, [](const state::AppState& state, const Args&) -> Result<Json> {
        // Starting from an array makes an empty result answer [] and not null.
        Json list = Json::array();
        for (const auto& action : QP_TRY(ai::list_custom_actions(state.database))) list.push_back(ai::to_json(action));
        return list;
    });
    dispatcher.add("delete_ai_custom_action", Mode::UiThread, [](const state::AppState& state, const Args& args) -> Result<Json> {
        // The id is decoded first, so a missing or mistyped id returns from the handler before the
        // delete is called.
        QP_CHECK(ai::delete_custom_action(state.database, QP_TRY(args.i64("id"))));
        return Json(nullptr);
    });
    dispatcher.add("delete_ai_knowledge", Mode::UiThread, [](const state::AppState& state, const Args& args) -> Result<Json> {
        QP_CHECK(ai::delete_knowledge(state.database, QP_TRY(args.i64("id"))));
        return Json(nullptr);
    });
}

}  // namespace qp::commands
