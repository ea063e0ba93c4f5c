/*
 * Maps the auto-reply commands onto the rule store, the activity list and the summary. Handlers
 * validate arguments, call one `auto_reply` function with `state.database` and serialise its
 * result. Create and update both go through `rule_input_of`, which adds the argument name to
 * errors from the field-by-field reader. The optional inputs, `attachment`, `limit` and the query
 * filters, are where a missing key has to be told apart from a wrong one.
 */
#include "commands/auto_reply_commands.hpp"

#include "auto_reply/activity.hpp"
#include "commands/dispatcher.hpp"
#include "commands/template_commands.hpp"
#include "state/app_state.hpp"

namespace qp::commands {

namespace {

// Looks in the raw JSON first because `record.any` is the read used for required keys. A missing
// key and an explicit null thus both come out as null, and the caller needs a single test. `value`
// must be the same JSON that `record` was built on.
Result<Json> member_or_null(const Record& record, const Json& value, std::string_view key) {
    if (!value.contains(key)) return Json(nullptr);
    return record.any(key);
}

// The reader gets both the record and the raw object, as it needs the latter to ask whether
// `attachment` is there at all. The value is moved out of the result on success.
Result<auto_reply::AutoReplyRuleInput> rule_input_of(const Args& args) {
    const auto raw = QP_TRY(args.object("input"));
    auto input = read_auto_reply_rule_input(Record(raw, "struct AutoReplyRuleInput"), raw);
    if (!input) return fail(args.invalid("input", input.error()));
    return std::move(*input);
}

Result<Json> create_auto_reply_rule(const state::AppState& state, const Args& args) {
    const auto input = QP_TRY(rule_input_of(args));
    return auto_reply::to_json(QP_TRY(auto_reply::create_rule(state.database, input)));
}

Result<Json> update_auto_reply_rule(const state::AppState& state, const Args& args) {
    const auto id = QP_TRY(args.i64("ruleId"));
    const auto input = QP_TRY(rule_input_of(args));
    return auto_reply::to_json(QP_TRY(auto_reply::update_rule(state.database, id, input)));
}

Result<Json> set_auto_reply_rule_enabled(const state::AppState& state, const Args& args) {
    const auto id = QP_TRY(args.i64("ruleId"));
    const auto enabled = QP_TRY(args.boolean("enabled"));
    return auto_reply::to_json(QP_TRY(auto_reply::set_rule_enabled(state.database, id, enabled)));
}

// Answers null on success, since the rule no longer exists to be returned.
Result<Json> delete_auto_reply_rule(const state::AppState& state, const Args& args) {
    const auto id = QP_TRY(args.i64("ruleId"));
    QP_CHECK(auto_reply::delete_rule(state.database, id));
    return Json(nullptr);
}

Result<Json> get_auto_reply_rule(const state::AppState& state, const Args& args) {
    const auto id = QP_TRY(args.i64("ruleId"));
    return auto_reply::to_json(QP_TRY(auto_reply::get_rule(state.database, id)));
}

Result<Json> list_auto_reply_rules(const state::AppState& state, const Args& args) {
    const auto raw = QP_TRY(args.object("query"));
    const Record record(raw, "struct AutoReplyQuery");
    // The reads sit in a lambda so that QP_TRY returns from the lambda and not from the handler.
    // That leaves one place below where a failure from any filter can be tied to the `query`
    // argument.
    const auto read = [&]() -> Result<auto_reply::AutoReplyQuery> {
        QP_CHECK(record.expect_object());
        auto_reply::AutoReplyQuery query;
        // A missing `search` becomes the empty string, while `accountId` and `enabled` stay empty
        // optionals, so `enabled: false` remains distinct from no filter on it.
        query.search = QP_TRY(record.opt_text("search")).value_or("");
        query.account_id = QP_TRY(record.opt_i64("accountId"));
        query.enabled = QP_TRY(record.opt_boolean("enabled"));
        return query;
    };
    const auto query = read();
    if (!query) return fail(args.invalid("query", query.error()));
    return auto_reply::to_json(QP_TRY(auto_reply::list_rules(state.database, *query)));
}

Result<Json> list_auto_reply_activity(const state::AppState& state, const Args& args) {
    // Left empty when `limit` is missing or null, and `list_activity` is then told that no limit
    // was given. Zero is different: it is passed on as a real value.
    std::optional<std::uint32_t> limit;
    if (args.raw().contains("limit")) {
        const auto value = QP_TRY(args.any("limit"));
        if (!value.is_null()) {
            // The unsigned 32-bit read works on a record's member, not on a bare value, so the
            // value is put in a one-key object. The read error is then restated as one about the
            // `limit` argument.
            const Json wrapped{{"limit", value}};
            auto read = Record(wrapped).u32("limit");
            if (!read) return fail(args.invalid("limit", read.error()));
            limit = *read;
        }
    }
    return auto_reply::to_json(QP_TRY(auto_reply::list_activity(state.database, limit)));
}

Result<Json> auto_reply_summary(const state::AppState& state, const Args&) {
    return auto_reply::to_json(QP_TRY(auto_reply::summary(state.database)));
}

}  // namespace

// Fields are read in the order below and the first failure ends the read, so a caller with several
// bad fields learns of them one at a time.
Result<auto_reply::AutoReplyRuleInput> read_auto_reply_rule_input(const Record& record, const Json& value) {
    QP_CHECK(record.expect_object());
    auto_reply::AutoReplyRuleInput input;
    input.name = QP_TRY(record.text("name"));
    input.enabled = QP_TRY(record.boolean("enabled"));
    input.account_id = QP_TRY(record.i64("accountId"));
    input.trigger_type = QP_TRY(record.text("triggerType"));
    input.trigger_text = QP_TRY(record.text("triggerText"));
    input.reply_message = QP_TRY(record.text("replyMessage"));
    if (const auto attachment = QP_TRY(member_or_null(record, value, "attachment")); !attachment.is_null()) {
        // The attachment reader takes a list, so the single object is wrapped in an array of one
        // and the first result taken. `front()` relies on that reader returning an entry for the
        // one it was given.
        input.attachment = QP_TRY(read_attachments(Json::array({attachment}))).front();
    }
    input.chat_types = QP_TRY(record.text_list("chatTypes"));
    input.selected_group_ids = QP_TRY(record.text_list("selectedGroupIds"));
    input.business_hours = QP_TRY(auto_reply::read_business_hours(QP_TRY(record.any("businessHours"))));
    input.away_message = QP_TRY(record.text("awayMessage"));
    const auto cooldown = QP_TRY(record.any("cooldownSeconds"));
    // Tests the stored number kind, not just its value: 30 passes, while -5 and 30.0 are refused.
    // Without it the `get` below would convert those silently instead of failing.
    if (!cooldown.is_number_unsigned()) return fail(invalid_type(cooldown, "u64"));
    input.cooldown_seconds = cooldown.get<std::uint64_t>();
    return input;
}

void register_auto_reply_commands(Dispatcher& dispatcher) {
    dispatcher.add("list_auto_reply_rules", Mode::UiThread, list_auto_reply_rules);
    dispatcher.add("get_auto_reply_rule", Mode::UiThread, get_auto_reply_rule);
    dispatcher.add("create_auto_reply_rule", Mode::UiThread, create_auto_reply_rule);
    dispatcher.add("update_auto_reply_rule", Mode::UiThread, update_auto_reply_rule);
    dispatcher.add("set_auto_reply_rule_enabled", Mode::UiThread, set_auto_reply_rule_enabled);
    dispatcher.add("delete_auto_reply_rule", Mode::UiThread, delete_auto_reply_rule);
    dispatcher.add("list_auto_reply_activity", Mode::UiThread, list_auto_reply_activity);
    dispatcher.add("auto_reply_summary", Mode::UiThread, auto_reply_summary);
}

}  // namespace qp::commands
