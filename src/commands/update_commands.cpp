/*
 * Puts three update commands on the dispatcher, each a thin layer that turns the update module's
 * results into JSON or an error. The check delivers its outcome later through a callback, while
 * the other two return theirs directly from the handler.
 */
#include "commands/update_commands.hpp"

#include "state/app_state.hpp"
#include "update/commands.hpp"

namespace qp::commands {

void register_update_commands(Dispatcher& dispatcher) {
    dispatcher.add_deferred(
        "check_for_updates", Mode::Async,
        [](const state::AppState& state, const Args& args, Answer answer) {
            // A bad "manual" argument is answered here and ends the command before any check
            // starts.
            auto manual = args.boolean("manual");
            if (!manual) {
                answer(fail(std::move(manual).error()));
                return;
            }
            update::CheckContext context{state.database, state.update, state.update_service, state.shell};
            // The callback holds its own copy of answer, so it can still reply after this handler
            // has returned.
            update::check_for_updates(std::move(context), *manual, [answer](Result<update::UpdateStatus> status) {
                if (!status) {
                    answer(fail(std::move(status).error()));
                    return;
                }
                answer(update::to_json(*status));
            });
        },
        "Unable to contact the update service: the check was stopped");
    dispatcher.add("clear_ignored_update", Mode::UiThread, [](const state::AppState& state, const Args&) -> Result<Json> {
        return update::to_json(QP_TRY(update::clear_ignored_update(state.database)));
    });
    dispatcher.add("open_update_download", Mode::UiThread, [](const state::AppState& state, const Args&) -> Result<Json> {
        // Tested in this order because the opener is reached through the shell and dereferenced
        // below.
        if (state.shell == nullptr || state.shell->opener == nullptr)
            return fail("Unable to open the QuillPoster download page: no opener is available");
        QP_CHECK(update::open_update_download(state.database, *state.shell->opener));
        return Json(nullptr);
    });
}

}  // namespace qp::commands
