/*
 * Stores three kinds of per-bot record in SQLite, with the nested keyboard or step list of each
 * kept as JSON text in one column. A record from a command passes a strict reader, then a save:
 * trimming and checks, key registration where there is a keyboard, serialising, one insert or
 * update through write_row, and a read-back that answers what the row holds. Registration comes
 * before serialising because it writes the keys into the buttons. The write and the read-back each
 * open their own connection, so no transaction spans a save. Decoders take columns by position, so
 * a SELECT and its decoder must change together.
 */
#include "bots/keyboard_records.hpp"

#include <array>
#include <utility>
#include <vector>

#include "bots/json_members.hpp"
#include "bots/records_internal.hpp"
#include "common/utf8.hpp"

namespace qp::bots {

namespace {

// Checked when a rule is saved, not when one is read: a stored row with another type still lists.
constexpr std::array<std::string_view, 6> kTriggerTypes = {"exact",     "contains", "starts_with",
                                                           "ends_with", "command",  "default"};
// Both rule queries select the columns in decode_rule's order.
constexpr const char* kListRules =
    "SELECT id,bot_id,name,trigger_type,trigger_text,response,inline_keyboard_json,enabled FROM bot_auto_reply_rules "
    "WHERE bot_id=?1 ORDER BY updated_at DESC,id DESC";
constexpr const char* kGetRule =
    "SELECT id,bot_id,name,trigger_type,trigger_text,response,inline_keyboard_json,enabled FROM bot_auto_reply_rules "
    "WHERE id=?1";

// The comparison is exact and the type is not trimmed first, so "Exact" or "exact " is refused.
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
    // An unknown id ends the save here, before a key is registered or a row is touched.
    if (!QP_TRY(statement.step())) return fail(kNoRows);
    return statement.int64(0);
}

// The one record with the id from a bot's list, as a save answers it.
template <class T>
Result<T> pick(Result<std::vector<T>> listed, std::int64_t id, const char* not_found) {
    // A failed listing keeps its own error, so a store failure is not reported as a missing
    // record.
    if (!listed) return fail(std::move(listed).error());
    for (auto& record : *listed)
        if (record.id == id) return std::move(record);
    // Reached when an update matched no row. With template 7 owned by bot 2 and a record naming
    // bot 1, the UPDATE changes nothing, write_row still answers 7, and bot 1's list holds no 7.
    return fail(not_found);
}

// Writes one row: the update when there is an id, else the insert. Answers the id of the row written;
// an update that matches no row is not an error here, the read-back after it decides.
template <class BindUpdate, class BindInsert>
Result<std::int64_t> write_row(const db::Database& database, std::optional<std::int64_t> id, const char* update,
                               BindUpdate bind_update, const char* insert, BindInsert bind_insert) {
    auto connection = QP_TRY(database.connect());
    // The same test on id picks the SQL here and the binder below. The two statements number their
    // parameters differently, so each binder fits just its own text.
    auto statement = QP_TRY(connection.prepare(id ? update : insert));
    if (id) bind_update(statement, *id);
    else bind_insert(statement);
    QP_CHECK(statement.run());
    // SQLite keeps the last inserted rowid per connection, so it must be asked of the connection
    // that ran the insert. An update leaves that value alone, hence the given id.
    return id ? *id : connection.last_insert_rowid();
}

// A delete by id alone; an id that names no row is no error.
Status delete_row(const db::Database& database, const char* sql, std::int64_t id) {
    auto connection = QP_TRY(database.connect());
    auto statement = QP_TRY(connection.prepare(sql));
    statement.bind(1, id);
    return statement.run();
}

// The rows of one bot, decoded in the order the query gives them.
template <class Decode>
auto list_of_bot(const db::Database& database, const char* sql, std::int64_t bot_id, Decode decode)
    -> Result<std::vector<decltype(decode(std::declval<const db::Statement&>()))>> {
    auto connection = QP_TRY(database.connect());
    auto statement = QP_TRY(connection.prepare(sql));
    statement.bind(1, bot_id);
    // The element type follows from what decode returns, so one helper serves all three records. A
    // step that fails midway returns its error and drops the rows already read; a bot without rows
    // gives an empty list.
    std::vector<decltype(decode(statement))> records;
    while (QP_TRY(statement.step())) records.push_back(decode(statement));
    return records;
}

BotButtonTemplate decode_button_template(const db::Statement& row) {
    // Braced values fill the members in declaration order, so the struct, these positions and the
    // SELECT in list_button_templates have to agree.
    return BotButtonTemplate{row.int64(0), row.int64(1),  row.text(2), row.text(3), stored_rows(row.text(4)),
                             row.text(5),  row.text(6)};
}

// Steps that do not read become an empty list. Such a flow still lists, but save_callback_flow
// refuses it until it has steps again.
BotCallbackFlow decode_callback_flow(const db::Statement& row) {
    return BotCallbackFlow{row.int64(0), row.int64(1), row.text(2), stored_actions(row.text(3)), row.text(4),
                           row.text(5)};
}

}  // namespace

Result<BotRule> read_rule(const Json& value, TypeMismatch mismatch) {
    if (!value.is_object()) return fail(mismatch(value, "struct BotRule"));
    const Members members(value, mismatch);
    BotRule rule;
    // Members are read one after another and the first failure returns, so this order decides
    // which message a value with several faults gets.
    rule.id = QP_TRY(members.i64("id"));
    rule.bot_id = QP_TRY(members.i64("botId"));
    rule.name = QP_TRY(members.text("name"));
    rule.trigger_type = QP_TRY(members.text("triggerType"));
    rule.trigger_text = QP_TRY(members.text("triggerText"));
    rule.response = QP_TRY(members.text("response"));
    // The one optional member: without it the rule has an empty keyboard. When it is there it must
    // read strictly, and a malformed one fails the whole record.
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
    // The inner QP_TRY returns the missing-field error before the pointer is dereferenced. Unlike
    // a rule's buttons, a template's rows must be given.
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
    // Steps are checked for shape here; whether an action carries what its type needs is left to
    // save_callback_flow.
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
    // A damaged column gives an empty keyboard, and saving that record back replaces the damaged
    // text with the empty keyboard.
    rule.buttons = stored_rows(row.text(6));
    rule.enabled = row.boolean(7);
    return rule;
}

Result<std::vector<BotRule>> list_rules(const db::Database& database, std::int64_t bot_id) {
    // Rows saved within the same second keep a fixed order: the later row first. Templates and flows
    // list the same way.
    return list_of_bot(database, kListRules, bot_id, decode_rule);
}

Result<BotRule> get_rule(const db::Database& database, std::int64_t id) {
    auto connection = QP_TRY(database.connect());
    auto statement = QP_TRY(connection.prepare(kGetRule));
    statement.bind(1, id);
    if (!QP_TRY(statement.step())) return fail(kNoRows);
    return decode_rule(statement);
}

Result<BotRule> save_rule(const db::Database& database, Random& random, std::optional<std::int64_t> id, BotRule rule) {
    // Trimming comes before the test, so a name of nothing but white space counts as empty, and
    // the trimmed form is what gets stored.
    rule.name = trim_white_space(rule.name);
    if (rule.name.empty()) return fail("BOT_RULE_INVALID");
    rule.response = trim_white_space(rule.response);
    if (rule.response.empty()) return fail("BOT_RULE_INVALID");
    // The last check before the database is touched, so a refused rule leaves no keys behind.
    if (!known_trigger(rule.trigger_type)) return fail("BOT_RULE_INVALID");
    rule.trigger_text = trim_white_space(rule.trigger_text);
    // Keys registered under the record's bot would be looked up under the row's bot on a press and never
    // found, so an update registers under the bot that owns the row.
    const std::int64_t owner = id ? QP_TRY(rule_bot(database, *id)) : rule.bot_id;
    QP_CHECK(register_button_actions(database, random, owner, rule.buttons));
    // Taken after registration so that the stored text carries the keys just written into the
    // buttons. Serialised earlier, the column would lack them and a later reader of the row could
    // not send them.
    const auto keyboard = compact(Json(rule.buttons));
    const auto saved = QP_TRY(write_row(
        database, id,
        "UPDATE bot_auto_reply_rules SET name=?1,trigger_type=?2,trigger_text=?3,response=?4,inline_keyboard_json=?5,"
        "enabled=?6,updated_at=CURRENT_TIMESTAMP WHERE id=?7",
        [&](db::Statement& statement, std::int64_t row) {
            // The UPDATE does not set bot_id, so name is parameter 1 here and 2 in the insert
            // below. A column added to one statement shifts the numbers of its own binder alone.
            statement.bind(1, rule.name).bind(2, rule.trigger_type).bind(3, rule.trigger_text).bind(4, rule.response);
            statement.bind(5, keyboard).bind(6, rule.enabled).bind(7, row);
        },
        "INSERT INTO bot_auto_reply_rules(bot_id,name,trigger_type,trigger_text,response,inline_keyboard_json,enabled)"
        "VALUES(?1,?2,?3,?4,?5,?6,?7)",
        [&](db::Statement& statement) {
            statement.bind(1, rule.bot_id).bind(2, rule.name).bind(3, rule.trigger_type).bind(4, rule.trigger_text);
            statement.bind(5, rule.response).bind(6, keyboard).bind(7, rule.enabled);
        }));
    // Reads by id rather than through the bot's list, since on an update the row may belong to
    // another bot than the record says. The answer then shows the row's bot.
    return get_rule(database, saved);
}

Status delete_rule(const db::Database& database, std::int64_t id) {
    return delete_row(database, "DELETE FROM bot_auto_reply_rules WHERE id=?1", id);
}

Result<std::vector<BotButtonTemplate>> list_button_templates(const db::Database& database, std::int64_t bot_id) {
    return list_of_bot(database,
                       "SELECT id,bot_id,name,message,rows_json,created_at,updated_at FROM bot_button_templates "
                       "WHERE bot_id=?1 ORDER BY updated_at DESC,id DESC",
                       bot_id, decode_button_template);
}

Result<BotButtonTemplate> save_button_template(const db::Database& database, Random& random,
                                               std::optional<std::int64_t> id, BotButtonTemplate button_template) {
    button_template.name = trim_white_space(button_template.name);
    if (button_template.name.empty()) return fail("BOT_BUTTON_TEMPLATE_INVALID");
    // The record's bot is the right owner here without a lookup, because the UPDATE below also
    // requires bot_id to match: a row that is changed belongs to the bot its keys were registered
    // for.
    QP_CHECK(register_button_actions(database, random, button_template.bot_id, button_template.rows));
    const auto rows = compact(Json(button_template.rows));
    // An empty message is accepted; of the texts, just the name is required.
    const auto message = trim_white_space(button_template.message);
    const auto saved = QP_TRY(write_row(
        database, id,
        "UPDATE bot_button_templates SET name=?1,message=?2,rows_json=?3,updated_at=CURRENT_TIMESTAMP "
        "WHERE id=?4 AND bot_id=?5",
        [&](db::Statement& statement, std::int64_t row) {
            statement.bind(1, button_template.name).bind(2, message).bind(3, rows).bind(4, row);
            statement.bind(5, button_template.bot_id);
        },
        "INSERT INTO bot_button_templates(bot_id,name,message,rows_json)VALUES(?1,?2,?3,?4)",
        [&](db::Statement& statement) {
            statement.bind(1, button_template.bot_id).bind(2, button_template.name).bind(3, message).bind(4, rows);
        }));
    // The list is limited to the record's bot, which turns an update of another bot's template
    // into the not-found error.
    return pick(list_button_templates(database, button_template.bot_id), saved, "BOT_BUTTON_TEMPLATE_NOT_FOUND");
}

Status delete_button_template(const db::Database& database, std::int64_t id) {
    return delete_row(database, "DELETE FROM bot_button_templates WHERE id=?1", id);
}

Result<std::vector<BotCallbackFlow>> list_callback_flows(const db::Database& database, std::int64_t bot_id) {
    return list_of_bot(database,
                       "SELECT id,bot_id,name,steps_json,created_at,updated_at FROM bot_callback_flows WHERE bot_id=?1 "
                       "ORDER BY updated_at DESC,id DESC",
                       bot_id, decode_callback_flow);
}

Result<BotCallbackFlow> save_callback_flow(const db::Database& database, std::optional<std::int64_t> id,
                                           BotCallbackFlow flow) {
    flow.name = trim_white_space(flow.name);
    if (flow.name.empty() || flow.steps.empty()) return fail("BOT_CALLBACK_FLOW_INVALID");
    // Steps are actions without buttons, so they are validated but get no callback keys, and no
    // Random is needed. The first invalid step ends the save with its own error, before anything
    // is written.
    for (const auto& step : flow.steps) QP_CHECK(validate_callback_action(step));
    const auto steps = compact(Json(flow.steps));
    const auto saved = QP_TRY(write_row(
        database, id,
        "UPDATE bot_callback_flows SET name=?1,steps_json=?2,updated_at=CURRENT_TIMESTAMP WHERE id=?3 AND bot_id=?4",
        [&](db::Statement& statement, std::int64_t row) {
            // Parameter 4 ties the update to the record's bot; without it the id alone would
            // select the row, and another bot's flow could be overwritten before the read-back
            // failed.
            statement.bind(1, flow.name).bind(2, steps).bind(3, row).bind(4, flow.bot_id);
        },
        "INSERT INTO bot_callback_flows(bot_id,name,steps_json)VALUES(?1,?2,?3)",
        [&](db::Statement& statement) { statement.bind(1, flow.bot_id).bind(2, flow.name).bind(3, steps); }));
    return pick(list_callback_flows(database, flow.bot_id), saved, "BOT_CALLBACK_FLOW_NOT_FOUND");
}

Status delete_callback_flow(const db::Database& database, std::int64_t id) {
    return delete_row(database, "DELETE FROM bot_callback_flows WHERE id=?1", id);
}

}  // namespace qp::bots
