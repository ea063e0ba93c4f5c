#include "bots/keyboard_records.hpp"

#include <array>
#include <utility>

#include "bots/json_members.hpp"
#include "common/utf8.hpp"

namespace qp::bots {

namespace {

constexpr const char* kNoRows = "Query returned no rows";
constexpr std::array<std::string_view, 6> kTriggerTypes = {"exact",     "contains", "starts_with",
                                                           "ends_with", "command",  "default"};
constexpr const char* kRuleColumns =
    "SELECT id,bot_id,name,trigger_type,trigger_text,response,inline_keyboard_json,enabled FROM bot_auto_reply_rules";

bool known_trigger(std::string_view type) {
    for (const auto known : kTriggerTypes)
        if (type == known) return true;
    return false;
}

// The bot of a stored rule: an update goes to the rule's own bot whatever the record says.
Result<std::int64_t> rule_bot(const db::Database& database, std::int64_t id) {
    auto connection = QP_TRY(database.connect());
    auto statement = QP_TRY(connection.prepare("SELECT bot_id FROM bot_auto_reply_rules WHERE id=?1"));
    statement.bind(1, id);
    if (!QP_TRY(statement.step())) return fail(kNoRows);
    return statement.int64(0);
}

// The one record with the id from a bot's list, as a save answers it.
template <class T>
Result<T> pick(Result<std::vector<T>> listed, std::int64_t id, const char* not_found) {
    if (!listed) return fail(std::move(listed).error());
    for (auto& record : *listed)
        if (record.id == id) return std::move(record);
    return fail(not_found);
}

}  // namespace

Result<BotRule> read_rule(const Json& value, TypeMismatch mismatch) {
    if (!value.is_object()) return fail(mismatch(value, "struct BotRule"));
    const Members members(value, mismatch);
    BotRule rule;
    rule.id = QP_TRY(members.i64("id"));
    rule.bot_id = QP_TRY(members.i64("botId"));
    rule.name = QP_TRY(members.text("name"));
    rule.trigger_type = QP_TRY(members.text("triggerType"));
    rule.trigger_text = QP_TRY(members.text("triggerText"));
    rule.response = QP_TRY(members.text("response"));
    if (const auto* buttons = members.find("buttons"); buttons != nullptr)
        rule.buttons = QP_TRY(members.nested("buttons", *buttons, read_rows));
    rule.enabled = QP_TRY(members.boolean("enabled"));
    return rule;
}

Result<BotButtonTemplate> read_button_template(const Json& value, TypeMismatch mismatch) {
    if (!value.is_object()) return fail(mismatch(value, "struct BotButtonTemplate"));
    const Members members(value, mismatch);
    BotButtonTemplate button_template;
    button_template.id = QP_TRY(members.i64("id"));
    button_template.bot_id = QP_TRY(members.i64("botId"));
    button_template.name = QP_TRY(members.text("name"));
    button_template.message = QP_TRY(members.text("message"));
    button_template.rows = QP_TRY(members.nested("rows", *QP_TRY(members.required("rows")), read_rows));
    button_template.created_at = QP_TRY(members.text("createdAt"));
    button_template.updated_at = QP_TRY(members.text("updatedAt"));
    return button_template;
}

Result<BotCallbackFlow> read_callback_flow(const Json& value, TypeMismatch mismatch) {
    if (!value.is_object()) return fail(mismatch(value, "struct BotCallbackFlow"));
    const Members members(value, mismatch);
    BotCallbackFlow flow;
    flow.id = QP_TRY(members.i64("id"));
    flow.bot_id = QP_TRY(members.i64("botId"));
    flow.name = QP_TRY(members.text("name"));
    flow.steps = QP_TRY(members.nested("steps", *QP_TRY(members.required("steps")), read_actions));
    flow.created_at = QP_TRY(members.text("createdAt"));
    flow.updated_at = QP_TRY(members.text("updatedAt"));
    return flow;
}

BotRule decode_rule(const db::Statement& row) {
    BotRule rule;
    rule.id = row.int64(0);
    rule.bot_id = row.int64(1);
    rule.name = row.text(2);
    rule.trigger_type = row.text(3);
    rule.trigger_text = row.text(4);
    rule.response = row.text(5);
    rule.buttons = stored_rows(row.text(6));
    rule.enabled = row.boolean(7);
    return rule;
}

Result<std::vector<BotRule>> list_rules(const db::Database& database, std::int64_t bot_id) {
    auto connection = QP_TRY(database.connect());
    // Rules saved within the same second keep a fixed order: the later row first.
    auto statement =
        QP_TRY(connection.prepare(std::string(kRuleColumns) + " WHERE bot_id=?1 ORDER BY updated_at DESC,id DESC"));
    statement.bind(1, bot_id);
    std::vector<BotRule> rules;
    while (QP_TRY(statement.step())) rules.push_back(decode_rule(statement));
    return rules;
}

Result<BotRule> get_rule(const db::Database& database, std::int64_t id) {
    auto connection = QP_TRY(database.connect());
    auto statement = QP_TRY(connection.prepare(std::string(kRuleColumns) + " WHERE id=?1"));
    statement.bind(1, id);
    if (!QP_TRY(statement.step())) return fail(kNoRows);
    return decode_rule(statement);
}

Result<BotRule> save_rule(const db::Database& database, Random& random, std::optional<std::int64_t> id, BotRule rule) {
    rule.name = trim_white_space(rule.name);
    if (rule.name.empty()) return fail("BOT_RULE_INVALID");
    rule.response = trim_white_space(rule.response);
    if (rule.response.empty()) return fail("BOT_RULE_INVALID");
    if (!known_trigger(rule.trigger_type)) return fail("BOT_RULE_INVALID");
    rule.trigger_text = trim_white_space(rule.trigger_text);
    // Keys registered under the record's bot would be looked up under the row's bot on a press and never
    // found, so an update registers under the bot that owns the row.
    const std::int64_t owner = id ? QP_TRY(rule_bot(database, *id)) : rule.bot_id;
    QP_CHECK(register_button_actions(database, random, owner, rule.buttons));
    const auto keyboard = compact(Json(rule.buttons));
    std::int64_t saved = 0;
    {
        auto connection = QP_TRY(database.connect());
        if (id) {
            auto statement = QP_TRY(connection.prepare(
                "UPDATE bot_auto_reply_rules SET name=?1,trigger_type=?2,trigger_text=?3,response=?4,"
                "inline_keyboard_json=?5,enabled=?6,updated_at=CURRENT_TIMESTAMP WHERE id=?7"));
            statement.bind(1, rule.name).bind(2, rule.trigger_type).bind(3, rule.trigger_text).bind(4, rule.response);
            statement.bind(5, keyboard).bind(6, rule.enabled).bind(7, *id);
            QP_CHECK(statement.run());
            saved = *id;
        } else {
            auto statement = QP_TRY(connection.prepare(
                "INSERT INTO bot_auto_reply_rules(bot_id,name,trigger_type,trigger_text,response,"
                "inline_keyboard_json,enabled)VALUES(?1,?2,?3,?4,?5,?6,?7)"));
            statement.bind(1, rule.bot_id).bind(2, rule.name).bind(3, rule.trigger_type).bind(4, rule.trigger_text);
            statement.bind(5, rule.response).bind(6, keyboard).bind(7, rule.enabled);
            QP_CHECK(statement.run());
            saved = connection.last_insert_rowid();
        }
    }
    return get_rule(database, saved);
}

Status delete_rule(const db::Database& database, std::int64_t id) {
    auto connection = QP_TRY(database.connect());
    auto statement = QP_TRY(connection.prepare("DELETE FROM bot_auto_reply_rules WHERE id=?1"));
    statement.bind(1, id);
    return statement.run();
}

Result<std::vector<BotButtonTemplate>> list_button_templates(const db::Database& database, std::int64_t bot_id) {
    auto connection = QP_TRY(database.connect());
    auto statement = QP_TRY(connection.prepare(
        "SELECT id,bot_id,name,message,rows_json,created_at,updated_at FROM bot_button_templates WHERE bot_id=?1 "
        "ORDER BY updated_at DESC,id DESC"));
    statement.bind(1, bot_id);
    std::vector<BotButtonTemplate> templates;
    while (QP_TRY(statement.step())) {
        BotButtonTemplate button_template;
        button_template.id = statement.int64(0);
        button_template.bot_id = statement.int64(1);
        button_template.name = statement.text(2);
        button_template.message = statement.text(3);
        button_template.rows = stored_rows(statement.text(4));
        button_template.created_at = statement.text(5);
        button_template.updated_at = statement.text(6);
        templates.push_back(std::move(button_template));
    }
    return templates;
}

Result<BotButtonTemplate> save_button_template(const db::Database& database, Random& random,
                                               std::optional<std::int64_t> id, BotButtonTemplate button_template) {
    button_template.name = trim_white_space(button_template.name);
    if (button_template.name.empty()) return fail("BOT_BUTTON_TEMPLATE_INVALID");
    QP_CHECK(register_button_actions(database, random, button_template.bot_id, button_template.rows));
    const auto rows = compact(Json(button_template.rows));
    const auto message = trim_white_space(button_template.message);
    std::int64_t saved = 0;
    {
        auto connection = QP_TRY(database.connect());
        if (id) {
            auto statement = QP_TRY(connection.prepare(
                "UPDATE bot_button_templates SET name=?1,message=?2,rows_json=?3,updated_at=CURRENT_TIMESTAMP "
                "WHERE id=?4 AND bot_id=?5"));
            statement.bind(1, button_template.name).bind(2, message).bind(3, rows).bind(4, *id);
            statement.bind(5, button_template.bot_id);
            QP_CHECK(statement.run());
            saved = *id;
        } else {
            auto statement = QP_TRY(
                connection.prepare("INSERT INTO bot_button_templates(bot_id,name,message,rows_json)VALUES(?1,?2,?3,?4)"));
            statement.bind(1, button_template.bot_id).bind(2, button_template.name).bind(3, message).bind(4, rows);
            QP_CHECK(statement.run());
            saved = connection.last_insert_rowid();
        }
    }
    return pick(list_button_templates(database, button_template.bot_id), saved, "BOT_BUTTON_TEMPLATE_NOT_FOUND");
}

Status delete_button_template(const db::Database& database, std::int64_t id) {
    auto connection = QP_TRY(database.connect());
    auto statement = QP_TRY(connection.prepare("DELETE FROM bot_button_templates WHERE id=?1"));
    statement.bind(1, id);
    return statement.run();
}

Result<std::vector<BotCallbackFlow>> list_callback_flows(const db::Database& database, std::int64_t bot_id) {
    auto connection = QP_TRY(database.connect());
    auto statement = QP_TRY(connection.prepare(
        "SELECT id,bot_id,name,steps_json,created_at,updated_at FROM bot_callback_flows WHERE bot_id=?1 "
        "ORDER BY updated_at DESC,id DESC"));
    statement.bind(1, bot_id);
    std::vector<BotCallbackFlow> flows;
    while (QP_TRY(statement.step())) {
        BotCallbackFlow flow;
        flow.id = statement.int64(0);
        flow.bot_id = statement.int64(1);
        flow.name = statement.text(2);
        flow.steps = stored_actions(statement.text(3));
        flow.created_at = statement.text(4);
        flow.updated_at = statement.text(5);
        flows.push_back(std::move(flow));
    }
    return flows;
}

Result<BotCallbackFlow> save_callback_flow(const db::Database& database, std::optional<std::int64_t> id,
                                           BotCallbackFlow flow) {
    flow.name = trim_white_space(flow.name);
    if (flow.name.empty() || flow.steps.empty()) return fail("BOT_CALLBACK_FLOW_INVALID");
    for (const auto& step : flow.steps) QP_CHECK(validate_callback_action(step));
    const auto steps = compact(Json(flow.steps));
    std::int64_t saved = 0;
    {
        auto connection = QP_TRY(database.connect());
        if (id) {
            auto statement = QP_TRY(connection.prepare(
                "UPDATE bot_callback_flows SET name=?1,steps_json=?2,updated_at=CURRENT_TIMESTAMP "
                "WHERE id=?3 AND bot_id=?4"));
            statement.bind(1, flow.name).bind(2, steps).bind(3, *id).bind(4, flow.bot_id);
            QP_CHECK(statement.run());
            saved = *id;
        } else {
            auto statement =
                QP_TRY(connection.prepare("INSERT INTO bot_callback_flows(bot_id,name,steps_json)VALUES(?1,?2,?3)"));
            statement.bind(1, flow.bot_id).bind(2, flow.name).bind(3, steps);
            QP_CHECK(statement.run());
            saved = connection.last_insert_rowid();
        }
    }
    return pick(list_callback_flows(database, flow.bot_id), saved, "BOT_CALLBACK_FLOW_NOT_FOUND");
}

Status delete_callback_flow(const db::Database& database, std::int64_t id) {
    auto connection = QP_TRY(database.connect());
    auto statement = QP_TRY(connection.prepare("DELETE FROM bot_callback_flows WHERE id=?1"));
    statement.bind(1, id);
    return statement.run();
}

}  // namespace qp::bots
