#include "commands/update_commands.hpp"

#include "state/app_state.hpp"
#include "update/commands.hpp"

namespace qp::commands {

void register_update_commands(Dispatcher& dispatcher) {
    // The request blocks its thread for at most the 15 seconds of one check.
    dispatcher.add("check_for_updates", Mode::Async, [](const state::AppState& state, const Args& args) -> Result<Json> {
        const bool manual = QP_TRY(args.boolean("manual"));
        const update::CheckContext context{state.database, state.update, *state.update_service, state.shell};
        return update::to_json(QP_TRY(update::check_for_updates(context, manual)));
    });
    dispatcher.add("clear_ignored_update", Mode::UiThread, [](const state::AppState& state, const Args&) -> Result<Json> {
        return update::to_json(QP_TRY(update::clear_ignored_update(state.database)));
    });
    dispatcher.add("open_update_download", Mode::UiThread, [](const state::AppState& state, const Args&) -> Result<Json> {
        if (state.shell == nullptr || state.shell->opener == nullptr)
            return fail("Unable to open the QuillPoster download page: no opener is available");
        QP_CHECK(update::open_update_download(state.database, *state.shell->opener));
        return Json(nullptr);
    });
}

}  // namespace qp::commands
