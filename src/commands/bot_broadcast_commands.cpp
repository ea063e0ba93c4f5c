/*
 * Saves, lists and runs bot broadcasts and reports the analytics totals. Saving, listing and
 * analytics work on `state.database` and answer at once; running goes through `state.bots` and
 * answers later from a callback.
 */
#include "commands/bot_broadcast_commands.hpp"

#include "bots/analytics.hpp"
#include "bots/broadcast.hpp"
#include "bots/broadcast_run.hpp"
#include "common/random.hpp"
#include "state/app_state.hpp"

namespace qp::commands {

void register_bot_broadcast_commands(Dispatcher& dispatcher) {
    dispatcher.add("save_bot_broadcast", Mode::UiThread, [](const state::AppState& state, const Args& args) -> Result<Json> {
        const auto id = QP_TRY(args.opt_i64("id"));
        // Only presence is checked here; the shape is judged by `read_broadcast`, whose message is
        // returned as an error about `value`. The save is reached only with a fully parsed
        // broadcast.
        const auto value = QP_TRY(args.any("value"));
        auto broadcast = bots::read_broadcast(value, invalid_type);
        if (!broadcast) return fail(args.invalid("value", broadcast.error()));
        // Callback keys must not be guessable, whatever source the service was given for other draws.
        return write_record(
            QP_TRY(bots::save_broadcast(state.database, *Random::system(), id, std::move(*broadcast))));
    });
    dispatcher.add("list_bot_broadcasts", Mode::UiThread, [](const state::AppState& state, const Args& args) -> Result<Json> {
        Json list = Json::array();
        // `botId` is optional here, so the call is also accepted without one and an empty optional
        // is passed on.
        for (const auto& broadcast : QP_TRY(bots::list_broadcasts(state.database, QP_TRY(args.opt_i64("botId")))))
            list.push_back(write_record(broadcast));
        return list;
    });
    // Answers when the run ends; a caller that goes away meanwhile does not stop it.
    dispatcher.add_deferred(
        "run_bot_broadcast", Mode::Async,
        [](const state::AppState& state, const Args& args, Answer answer) {
            // A bad id is answered and the handler returns, so the run is not started and `answer`
            // is used once on this path.
            auto id = args.i64("id");
            if (!id) {
                answer(fail(std::move(id).error()));
                return;
            }
            // The status carries no data, so a completed run is answered with null and a failed
            // one with its error.
            state.bots.run_broadcast(*id, [answer](Status done) {
                if (!done) {
                    answer(fail(std::move(done).error()));
                    return;
                }
                answer(Json(nullptr));
            });
        },
        bots::kBroadcastStopped);
    dispatcher.add("get_bot_analytics", Mode::UiThread, [](const state::AppState& state, const Args&) -> Result<Json> {
        return write_record(QP_TRY(bots::analytics(state.database, state.logger)));
    });
}

}  // namespace qp::commands
