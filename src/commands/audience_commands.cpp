/*
 * Turns dispatcher calls into saved-audience operations and their results back into JSON. Each
 * handler reads its arguments first, so a bad one ends the call before the database is used, then
 * passes `state.database` and the values on and serialises what comes back. Create and update
 * share one reader for the `input` record. Nothing is kept here between calls: a handler works
 * only from its two parameters.
 */
#include "commands/audience_commands.hpp"

#include <utility>

#include "commands/args.hpp"
#include "commands/dispatcher.hpp"
#include "state/app_state.hpp"

namespace qp::commands {

namespace {

// Fails in two ways: a missing `input` comes back as `args.any` words it, while a bad field inside
// it keeps the record reader's message and is wrapped by `args.invalid`, so the caller learns
// which argument held it.
Result<audiences::SavedAudienceInput> audience_input_arg(const Args& args) {
    auto value = QP_TRY(args.any("input"));
    auto input = read_saved_audience_input(Record(value, "struct SavedAudienceInput"));
    if (!input) return fail(args.invalid("input", input.error()));
    return input;
}

Result<Json> list_saved_audiences(const state::AppState& state, const Args& args) {
    auto search = QP_TRY(args.text("search"));
    return audiences::to_json(QP_TRY(audiences::list_saved_audiences(state.database, search)));
}

Result<Json> get_saved_audience(const state::AppState& state, const Args& args) {
    auto audience_id = QP_TRY(args.i64("audienceId"));
    return audiences::to_json(QP_TRY(audiences::get_saved_audience(state.database, audience_id)));
}

Result<Json> create_saved_audience(const state::AppState& state, const Args& args) {
    auto input = QP_TRY(audience_input_arg(args));
    return audiences::to_json(QP_TRY(audiences::create_saved_audience(state.database, input)));
}

// The id is read before the record, so when both are bad the caller hears about `audienceId` only.
Result<Json> update_saved_audience(const state::AppState& state, const Args& args) {
    auto audience_id = QP_TRY(args.i64("audienceId"));
    auto input = QP_TRY(audience_input_arg(args));
    return audiences::to_json(QP_TRY(audiences::update_saved_audience(state.database, audience_id, input)));
}

Result<Json> set_saved_audience_favourite(const state::AppState& state, const Args& args) {
    auto audience_id = QP_TRY(args.i64("audienceId"));
    auto favourite = QP_TRY(args.boolean("favourite"));
    return audiences::to_json(QP_TRY(audiences::set_saved_audience_favourite(state.database, audience_id, favourite)));
}

// There is no record left to return, so success is JSON null; a failed delete leaves through
// QP_CHECK before that line.
Result<Json> delete_saved_audience(const state::AppState& state, const Args& args) {
    auto audience_id = QP_TRY(args.i64("audienceId"));
    QP_CHECK(audiences::delete_saved_audience(state.database, audience_id));
    return Json(nullptr);
}

Result<Json> list_saved_audience_contacts(const state::AppState& state, const Args& args) {
    auto audience_id = QP_TRY(args.i64("audienceId"));
    return audiences::to_json(QP_TRY(audiences::list_saved_audience_contacts(state.database, audience_id)));
}

}  // namespace

// The object check comes before any field is looked up. Reading stops at the first failure: with
// `name` and `rules` both wrong, only `name` is reported. `rules` is fetched untyped because its
// layout is known to `rules_from_json`, not here.
Result<audiences::SavedAudienceInput> read_saved_audience_input(const Record& record) {
    QP_CHECK(record.expect_object());
    audiences::SavedAudienceInput input;
    input.name = QP_TRY(record.text("name"));
    input.description = QP_TRY(record.text("description"));
    input.rules = QP_TRY(audiences::rules_from_json(QP_TRY(record.any("rules"))));
    return input;
}

void register_audience_commands(Dispatcher& dispatcher) {
    dispatcher.add("list_saved_audiences", Mode::UiThread, list_saved_audiences);
    dispatcher.add("get_saved_audience", Mode::UiThread, get_saved_audience);
    dispatcher.add("create_saved_audience", Mode::UiThread, create_saved_audience);
    dispatcher.add("update_saved_audience", Mode::UiThread, update_saved_audience);
    dispatcher.add("set_saved_audience_favourite", Mode::UiThread, set_saved_audience_favourite);
    dispatcher.add("delete_saved_audience", Mode::UiThread, delete_saved_audience);
    dispatcher.add("list_saved_audience_contacts", Mode::UiThread, list_saved_audience_contacts);
}

}  // namespace qp::commands
