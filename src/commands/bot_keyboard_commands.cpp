/*
 * Gives bot rules, button templates and callback flows a list, a save and a delete command each,
 * working on `state.database`. Saves share `read_value`, which turns the `value` argument into a
 * typed record, so the handlers differ mainly in the reader and the store function they name.
 * Rules and templates are saved with a random source for their callback keys; flows are saved
 * without one.
 */
#include "commands/bot_keyboard_commands.hpp"

#include "bots/keyboard_records.hpp"
#include "commands/handler_internal.hpp"
#include "common/random.hpp"
#include "state/app_state.hpp"

namespace qp::commands {

namespace {

// The `value` record, read by its bots reader; the reader's message becomes the argument error.
template <class Read>
auto read_value(const Args& args, Read read) -> decltype(read(Json(), invalid_type)) {
    // The return type is whatever the given reader returns, so one template serves all three
    // record kinds. A missing `value` is passed on unchanged, as it is already an argument error;
    // only the reader's own failure needs wrapping below.
    auto value = args.any("value");
    if (!value) return fail(std::move(value).error());
    // The reader must accept the JSON and the `invalid_type` function, which it uses to word type
    // errors. A new record kind needs a reader of the same form.
    auto record = read(*value, invalid_type);
    if (!record) return fail(args.invalid("value", record.error()));
    return record;
}

// Callback keys must not be guessable, whatever source the service was given for other draws.
Random& key_source() { return *Random::system(); }

}  // namespace

void register_bot_keyboard_commands(Dispatcher& dispatcher) {
    dispatcher.add("list_bot_rules", Mode::UiThread, [](const state::AppState& state, const Args& args) -> Result<Json> {
        // The inner read runs first, so a bad `botId` ends the call before the query.
        return records_json(QP_TRY(bots::list_rules(state.database, QP_TRY(args.i64("botId")))));
    });
    dispatcher.add("save_bot_rule", Mode::UiThread, [](const state::AppState& state, const Args& args) -> Result<Json> {
        // `id` is optional when saving and required when deleting. It is read before `value`, so
        // it is reported first when both are wrong.
        const auto id = QP_TRY(args.opt_i64("id"));
        auto rule = QP_TRY(read_value(args, bots::read_rule));
        // The stored rule is returned, not the one sent, so the caller sees what the save
        // produced. The parsed rule is moved in and must not be used afterwards.
        return write_record(QP_TRY(bots::save_rule(state.database, key_source(), id, std::move(rule))));
    });
    dispatcher.add("delete_bot_rule", Mode::UiThread, [](const state::AppState& state, const Args& args) -> Result<Json> {
        QP_CHECK(bots::delete_rule(state.database, QP_TRY(args.i64("id"))));
        return Json(nullptr);
    });

    dispatcher.add("list_bot_button_templates", Mode::UiThread,
                   [](const state::AppState& state, const Args& args) -> Result<Json> {
                       const auto bot_id = QP_TRY(args.i64("botId"));
                       return records_json(QP_TRY(bots::list_button_templates(state.database, bot_id)));
                   });
    dispatcher.add("save_bot_button_template", Mode::UiThread,
                   [](const state::AppState& state, const Args& args) -> Result<Json> {
                       const auto id = QP_TRY(args.opt_i64("id"));
                       auto value = QP_TRY(read_value(args, bots::read_button_template));
                       // Takes the system random source and not one from `state`, as the rule save
                       // does; switching it would change how hard the callback keys are to guess.
                       return write_record(
                           QP_TRY(bots::save_button_template(state.database, key_source(), id, std::move(value))));
                   });
    dispatcher.add("delete_bot_button_template", Mode::UiThread,
                   [](const state::AppState& state, const Args& args) -> Result<Json> {
                       QP_CHECK(bots::delete_button_template(state.database, QP_TRY(args.i64("id"))));
                       return Json(nullptr);
                   });

    dispatcher.add("list_bot_callback_flows", Mode::UiThread,
                   [](const state::AppState& state, const Args& args) -> Result<Json> {
                       const auto bot_id = QP_TRY(args.i64("botId"));
                       return records_json(QP_TRY(bots::list_callback_flows(state.database, bot_id)));
                   });
    dispatcher.add("save_bot_callback_flow", Mode::UiThread,
                   [](const state::AppState& state, const Args& args) -> Result<Json> {
                       const auto id = QP_TRY(args.opt_i64("id"));
                       auto flow = QP_TRY(read_value(args, bots::read_callback_flow));
                       // No random source is passed, unlike in the two saves above:
                       // `save_callback_flow` takes just the database, the optional id and the
                       // flow.
                       return write_record(
                           QP_TRY(bots::save_callback_flow(state.database, id, std::move(flow))));
                   });
    dispatcher.add("delete_bot_callback_flow", Mode::UiThread,
                   [](const state::AppState& state, const Args& args) -> Result<Json> {
                       // A failed delete returns its error from here, so null is answered only
                       // after the store reported success.
                       QP_CHECK(bots::delete_callback_flow(state.database, QP_TRY(args.i64("id"))));
                       return Json(nullptr);
                   });
}

}  // namespace qp::commands
