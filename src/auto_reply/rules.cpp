/*
 * Checks, stores and reads back the auto-reply rules. Creating and updating share one path:
 * validate_input, then bind_columns, then an audit entry, then get_rule for the answer. Lists, the
 * schedule and the attachment live as text inside the rule's row, and read_rule rebuilds them.
 * Input is checked strictly, whereas stored lists and schedules that cannot be read fall back to
 * empty or default values. Steps run on separate connections with no shared transaction, so an
 * earlier write stays when a later step fails.
 */
#include "auto_reply/rules.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <system_error>
#include <unordered_set>

#include "common/utf8.hpp"
#include "db/audit_log.hpp"
#include "db/sqlite.hpp"
#include "telegram/account_store.hpp"

namespace qp::auto_reply {

namespace {

// read_rule takes these as columns 0 to 13, and both statements built on them append four more, 14
// to 17. A column added here shifts those four. The statement must name the rules table r and the
// accounts table a.
constexpr std::string_view kRuleColumns =
    "r.id, r.name, r.enabled, r.account_id, COALESCE(a.local_label, ''), r.trigger_type, r.trigger_text, "
    "r.reply_message, r.attachment_manifest, r.chat_types, r.selected_group_ids, r.schedule, r.away_message, "
    "r.cooldown_seconds";

// The reply count comes from the totals the activity table's triggers keep, and the last reply time from
// one seek per answering outcome on the (rule_id, outcome, created_at) index: neither reads the rule's
// activity rows, so the list costs the same beside half a million of them as beside none.
const std::string kGetRuleSql = fmt::format(
    "SELECT {}, COALESCE((SELECT t.reply_count FROM auto_reply_rule_totals t WHERE t.rule_id = r.id), 0), "
    "(SELECT MAX(last) FROM (SELECT MAX(x.created_at) AS last FROM auto_reply_activity x WHERE x.rule_id = r.id "
    "AND x.outcome = 'replied' UNION ALL SELECT MAX(x.created_at) FROM auto_reply_activity x WHERE x.rule_id = "
    "r.id AND x.outcome = 'away_replied')), r.created_at, r.updated_at FROM auto_reply_rules r LEFT JOIN "
    "telegram_accounts a ON a.id = r.account_id WHERE r.id = ?1",
    kRuleColumns);

// The constants 0 and NULL fill the places of the reply count and last reply time, which keeps the
// column order without the cost of looking them up. Rules loaded this way therefore show no
// replies, whatever their history.
const std::string kRunnerRulesSql = fmt::format(
    "SELECT {}, 0, NULL, r.created_at, r.updated_at FROM auto_reply_rules r LEFT JOIN telegram_accounts a ON "
    "a.id = r.account_id WHERE r.account_id = ?1 AND r.enabled = 1 ORDER BY r.updated_at DESC, r.name COLLATE "
    "NOCASE",
    kRuleColumns);

// An empty search and NULL filters switch their conditions off. The search is a LIKE pattern, so
// "%" and "_" in it act as wildcards and ASCII letter case does not matter. Enabled rules come
// first, then the most recently updated.
constexpr const char* kListIdsSql =
    "SELECT r.id FROM auto_reply_rules r WHERE (?1 = '' OR r.name LIKE '%' || ?1 || '%' OR r.trigger_text LIKE "
    "'%' || ?1 || '%' OR r.reply_message LIKE '%' || ?1 || '%') AND (?2 IS NULL OR r.account_id = ?2) AND (?3 IS "
    "NULL OR r.enabled = ?3) ORDER BY r.enabled DESC, r.updated_at DESC, r.name COLLATE NOCASE";

// Parsing runs with exceptions off, so malformed text gives a value that is not an array and ends
// as an empty list. One element of another type discards the whole list: ["private", 3] yields
// nothing, not "private".
std::vector<std::string> text_list_or_empty(const std::string& text) {
    const auto value = Json::parse(text, nullptr, false);
    if (!value.is_array()) return {};
    std::vector<std::string> list;
    for (const auto& element : value) {
        if (!element.is_string()) return {};
        list.push_back(element.get<std::string>());
    }
    return list;
}

// Text that does not parse is not an object either, so read_business_hours refuses it and the
// default schedule is used. One field of a wrong type also drops the whole stored schedule, not
// just that field.
BusinessHours schedule_or_default(const std::string& text) {
    const auto value = Json::parse(text, nullptr, false);
    auto hours = read_business_hours(value);
    return hours ? std::move(*hours) : BusinessHours{};
}

// Reads a row of kGetRuleSql or kRunnerRulesSql, which share their column order.
Result<AutoReplyRule> read_rule(const db::Statement& row) {
    // A rule's account is not optional, so a row without one is an error here instead of passing
    // as some account number.
    if (row.is_null(3)) return fail("account_id is NULL");
    AutoReplyRule rule;
    rule.id = row.int64(0);
    rule.name = row.text(1);
    rule.enabled = row.boolean(2);
    rule.account_id = row.int64(3);
    rule.account_label = row.text(4);
    rule.trigger_type = row.text(5);
    rule.trigger_text = row.text(6);
    rule.reply_message = row.text(7);
    // The column holds a manifest list, but a rule carries at most one attachment: the first entry
    // is taken and further ones are ignored.
    auto attachments = campaigns::read_manifest(row.text(8));
    if (!attachments.empty()) rule.attachment = std::move(attachments.front());
    rule.chat_types = text_list_or_empty(row.text(9));
    rule.selected_group_ids = text_list_or_empty(row.text(10));
    rule.business_hours = schedule_or_default(row.text(11));
    rule.away_message = row.text(12);
    // The floor at 0 has to come before the cast: a stored -1 would otherwise become
    // 18446744073709551615 seconds. Zero means no cooldown.
    rule.cooldown_seconds = static_cast<std::uint64_t>(std::max<std::int64_t>(row.int64(13), 0));
    rule.reply_count = row.int64(14);
    rule.last_triggered_at = row.optional_text(15);
    rule.created_at = row.text(16);
    rule.updated_at = row.text(17);
    return rule;
}

bool is_blank(std::string_view text) { return trim_white_space(text).empty(); }

// The doubled braces are fmt's escape for literal ones; id 7 gives {"ruleId":7}.
std::string audit_detail(std::int64_t id) { return fmt::format(R"({{"ruleId":{}}})", id); }

Json text_array(const std::vector<std::string>& list) { return Json(list); }

// The stored columns of an accepted input, in the order the insert and the update bind them (?1..?12).
void bind_columns(db::Statement& statement, const AutoReplyRuleInput& input) {
    // validate_input checks trimmed and cleaned copies but leaves the input as it was, so the same
    // trimming and cleaning is repeated here. Without it, the stored values could differ from the
    // ones that passed. The numbering is shared by two statements, and the update adds its id as
    // ?13.
    statement.bind(1, trim_white_space(input.name))
        .bind(2, input.enabled)
        .bind(3, input.account_id)
        .bind(4, input.trigger_type)
        .bind(5, trim_white_space(input.trigger_text))
        .bind(6, trim_white_space(input.reply_message))
        .bind(7, serialize_attachment(input.attachment))
        .bind(8, text_array(clean_chat_types(input.chat_types)).dump())
        .bind(9, text_array(clean_group_ids(input.selected_group_ids)).dump())
        .bind(10, to_json(input.business_hours).dump())
        .bind(11, trim_white_space(input.away_message))
        .bind(12, static_cast<std::int64_t>(input.cooldown_seconds));
}

}  // namespace

// This object is both sent out and stored in the schedule column, so its keys must stay the ones
// read_business_hours looks up. A renamed key would be skipped there and its default used for
// rules already stored.
Json to_json(const BusinessHours& hours) {
    Json json = Json::object();
    json["enabled"] = hours.enabled;
    json["days"] = hours.days;
    json["startTime"] = hours.start_time;
    json["endTime"] = hours.end_time;
    json["outsideAction"] = hours.outside_action;
    return json;
}

// A missing key keeps the member's default and an unknown key is ignored, but a present key of the
// wrong type fails the whole read. Only types and the byte range are checked here; whether days
// and times make sense is left to validate_business_hours.
Result<BusinessHours> read_business_hours(const Json& value) {
    if (!value.is_object()) return fail("expected struct BusinessHours");
    BusinessHours hours;
    if (const auto it = value.find("enabled"); it != value.end()) {
        if (!it->is_boolean()) return fail("invalid type for `enabled`, expected a boolean");
        hours.enabled = it->get<bool>();
    }
    if (const auto it = value.find("days"); it != value.end()) {
        if (!it->is_array()) return fail("invalid type for `days`, expected a sequence");
        // Given days replace the defaults instead of adding to them, and an empty array stays
        // empty.
        hours.days.clear();
        for (const auto& day : *it) {
            // Compares the number in its own signedness before it is narrowed to a byte, so 256,
            // -1 and 1.5 are all refused. 0 and 8 pass here and are caught by
            // validate_business_hours when the schedule is enabled.
            if (!day.is_number_integer() || (day.is_number_unsigned() ? day.get<std::uint64_t>() > 255
                                                                       : day.get<std::int64_t>() < 0 ||
                                                                             day.get<std::int64_t>() > 255)) {
                return fail("invalid value in `days`, expected u8");
            }
            hours.days.push_back(static_cast<std::uint8_t>(day.get<std::int64_t>()));
        }
    }
    // An absent key succeeds without touching the target, which is how the default survives.
    const auto text = [&](const char* key, std::string& target) -> Status {
        const auto it = value.find(key);
        if (it == value.end()) return ok();
        if (!it->is_string()) return fail(fmt::format("invalid type for `{}`, expected a string", key));
        target = it->get<std::string>();
        return ok();
    };
    QP_CHECK(text("startTime", hours.start_time));
    QP_CHECK(text("endTime", hours.end_time));
    QP_CHECK(text("outsideAction", hours.outside_action));
    return hours;
}

Json to_json(const AutoReplyRule& rule) {
    Json json = Json::object();
    json["id"] = rule.id;
    json["name"] = rule.name;
    json["enabled"] = rule.enabled;
    json["accountId"] = rule.account_id;
    json["accountLabel"] = rule.account_label;
    json["triggerType"] = rule.trigger_type;
    json["triggerText"] = rule.trigger_text;
    json["replyMessage"] = rule.reply_message;
    // A missing attachment is written as null, so the key is present either way; lastTriggeredAt
    // below works the same.
    json["attachment"] = rule.attachment ? campaigns::to_json(*rule.attachment) : Json(nullptr);
    json["chatTypes"] = rule.chat_types;
    json["selectedGroupIds"] = rule.selected_group_ids;
    json["businessHours"] = to_json(rule.business_hours);
    json["awayMessage"] = rule.away_message;
    json["cooldownSeconds"] = rule.cooldown_seconds;
    json["replyCount"] = rule.reply_count;
    json["lastTriggeredAt"] = rule.last_triggered_at ? Json(*rule.last_triggered_at) : Json(nullptr);
    json["createdAt"] = rule.created_at;
    json["updatedAt"] = rule.updated_at;
    return json;
}

Json to_json(const std::vector<AutoReplyRule>& rules) {
    Json list = Json::array();
    for (const auto& rule : rules) list.push_back(to_json(rule));
    return list;
}

// Accepts one or two hour digits and exactly two minute digits. For "9:05" the colon is at 1 and
// the size 4 is 1 + 3, giving hour 9 and minute 0 * 10 + 5 = 5. "9:5", "009:05" and "24:00" are
// refused.
Result<TimeOfDay> parse_time(std::string_view text) {
    const auto digit = [](char c) { return c >= '0' && c <= '9'; };
    const auto colon = text.find(':');
    // The exact length test also guarantees that the two minute positions read further down exist.
    if (colon == std::string_view::npos || colon == 0 || colon > 2 || text.size() != colon + 3) {
        return fail(kTimeInvalid);
    }
    // A second colon is refused here too, since only the position of the first one is exempt.
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (i != colon && !digit(text[i])) return fail(kTimeInvalid);
    }
    TimeOfDay time;
    for (std::size_t i = 0; i < colon; ++i) time.hour = time.hour * 10 + (text[i] - '0');
    time.minute = (text[colon + 1] - '0') * 10 + (text[colon + 2] - '0');
    if (time.hour > 23 || time.minute > 59) return fail(kTimeInvalid);
    return time;
}

// Drops unknown names and repeats, keeping the order of first appearance: private, other, private
// becomes just private. The match is exact, so "Private" is dropped.
std::vector<std::string> clean_chat_types(std::vector<std::string> chat_types) {
    std::vector<std::string> cleaned;
    for (auto& type : chat_types) {
        if (type != "private" && type != "selected_groups" && type != "all_allowed") continue;
        if (std::find(cleaned.begin(), cleaned.end(), type) != cleaned.end()) continue;
        cleaned.push_back(std::move(type));
    }
    return cleaned;
}

// Trims before comparing, so " 5" and "5" count as one id. The limit applies to ids kept, not ids
// given: blanks and repeats use up no room, and once kMaxGroupIds are kept the rest are left out
// without an error.
std::vector<std::string> clean_group_ids(std::vector<std::string> group_ids) {
    std::vector<std::string> cleaned;
    std::unordered_set<std::string> seen;
    for (const auto& id : group_ids) {
        if (cleaned.size() == kMaxGroupIds) break;
        auto trimmed = trim_white_space(id);
        // The set stores its own copy of the id, which is why the string can still be moved into
        // the result afterwards.
        if (trimmed.empty() || !seen.insert(trimmed).second) continue;
        cleaned.push_back(std::move(trimmed));
    }
    return cleaned;
}

// The outside action is checked even for a disabled schedule, but days and times only for an
// enabled one, so a switched-off schedule may be stored with unfinished times. The two times are
// checked separately and not against each other: a start later than the end is accepted.
Status validate_business_hours(const BusinessHours& hours) {
    if (hours.outside_action != "away" && hours.outside_action != "ignore") return fail(kOutsideActionInvalid);
    if (!hours.enabled) return ok();
    if (hours.days.empty()) return fail(kDaysInvalid);
    for (const auto day : hours.days) {
        if (day < 1 || day > 7) return fail(kDaysInvalid);
    }
    QP_TRY(parse_time(hours.start_time));
    QP_TRY(parse_time(hours.end_time));
    return ok();
}

// No attachment is written as the manifest of an empty list, which read_rule turns back into no
// attachment.
std::string serialize_attachment(const std::optional<campaigns::CampaignAttachment>& attachment) {
    std::vector<campaigns::CampaignAttachment> list;
    if (attachment) list.push_back(*attachment);
    return campaigns::write_manifest(list);
}

// Every refusal gets the same code, so the reason the file check gave does not reach the caller.
Result<std::filesystem::path> checked_attachment_path(const std::string& path,
                                                      const std::filesystem::path& data_directory) {
    if (is_blank(path)) return fail(kAttachmentNotFound);
    auto resolved = campaigns::checked_attachment_file(path, data_directory);
    if (!resolved) return fail(kAttachmentNotFound);
    return resolved;
}

// Returns the first failing check, so the order decides which error is shown when several apply.
// Lengths are in bytes, not characters: an "é" in UTF-8 counts as two.
Status validate_input(const db::Database& database, const AutoReplyRuleInput& input) {
    const auto name = trim_white_space(input.name);
    if (name.empty() || name.size() > kMaxNameBytes) return fail(kNameInvalid);
    // Only the success of the lookup matters; its error, if any, is returned unchanged.
    QP_TRY(telegram::AccountStore(database).find(input.account_id));
    const auto& type = input.trigger_type;
    if (type != "exact" && type != "contains" && type != "starts_with" && type != "ends_with") {
        return fail(kTriggerTypeInvalid);
    }
    const auto trigger = trim_white_space(input.trigger_text);
    if (trigger.empty() || trigger.size() > kMaxTriggerBytes) return fail(kTriggerInvalid);
    // An attachment alone is enough content, so the reply text may then be blank.
    if (is_blank(input.reply_message) && !input.attachment) return fail(kContentRequired);
    // Unlike the name and the trigger, the messages are measured before trimming, so surrounding
    // spaces count towards the limit.
    if (input.reply_message.size() > kMaxMessageBytes || input.away_message.size() > kMaxMessageBytes) {
        return fail(kMessageTooLong);
    }
    const auto chat_types = clean_chat_types(input.chat_types);
    if (chat_types.empty()) return fail(kChatTypeRequired);
    // Group ids are required only when selected_groups is among the cleaned types. Ids that are
    // all blank count as none.
    if (std::find(chat_types.begin(), chat_types.end(), "selected_groups") != chat_types.end() &&
        clean_group_ids(input.selected_group_ids).empty()) {
        return fail(kGroupRequired);
    }
    QP_CHECK(validate_business_hours(input.business_hours));
    if (input.cooldown_seconds > kMaxCooldownSeconds) return fail(kCooldownInvalid);
    // The directory handed to the check is the one that holds the database file.
    if (input.attachment) QP_TRY(checked_attachment_path(input.attachment->path, database.path().parent_path()));
    return ok();
}

// A missing rule is answered with the bare kRuleNotFound code, while statement and decoding
// failures carry the prefix, so callers can tell them apart.
Result<AutoReplyRule> get_rule(const db::Database& database, std::int64_t id) {
    constexpr std::string_view prefix = "Unable to load auto reply rule: ";
    auto connection = QP_TRY(database.connect());
    auto statement = connection.prepare(kGetRuleSql);
    if (!statement) return fail(std::string(prefix) + statement.error());
    statement->bind(1, id);
    const auto row = statement->step();
    if (!row) return fail(std::string(prefix) + row.error());
    if (!*row) return fail(kRuleNotFound);
    auto rule = read_rule(*statement);
    if (!rule) return fail(std::string(prefix) + rule.error());
    return rule;
}

// Works in two passes: the first collects matching ids in display order, the second loads each
// through get_rule after the first connection is closed. If a rule is deleted between the passes,
// the whole list fails with kRuleNotFound.
Result<std::vector<AutoReplyRule>> list_rules(const db::Database& database, const AutoReplyQuery& query) {
    std::vector<std::int64_t> ids;
    {
        auto connection = QP_TRY(database.connect());
        auto statement = connection.prepare(kListIdsSql);
        if (!statement) return fail("Unable to prepare auto reply rules: " + statement.error());
        statement->bind(1, trim_white_space(query.search)).bind(2, query.account_id);
        if (query.enabled) {
            statement->bind(3, *query.enabled);
        } else {
            // A null parameter is what the statement reads as "enabled and disabled alike"; false
            // would list the disabled rules only.
            statement->bind_null(3);
        }
        for (bool first = true;; first = false) {
            const auto row = statement->step();
            if (!row) {
                return fail((first ? "Unable to list auto reply rules: " : "Unable to decode auto reply rules: ") +
                            row.error());
            }
            if (!*row) break;
            // SQLite would convert a value of another type to a number without complaint, so the
            // type is checked before the id is read.
            if (auto mismatch = statement->type_mismatch(0, db::Statement::Type::Integer)) {
                return fail("Unable to decode auto reply rules: " + *mismatch);
            }
            ids.push_back(statement->int64(0));
        }
    }
    std::vector<AutoReplyRule> rules;
    rules.reserve(ids.size());
    for (const auto id : ids) rules.push_back(QP_TRY(get_rule(database, id)));
    return rules;
}

// Loads an account's enabled rules in a single pass, most recently updated first. In contrast to
// list_rules, nothing is loaded again by id.
Result<std::vector<AutoReplyRule>> enabled_rules_for_runner(const db::Database& database, std::int64_t account_id,
                                                            const TriggerFilter& wanted) {
    auto connection = QP_TRY(database.connect());
    auto statement = connection.prepare(kRunnerRulesSql);
    if (!statement) return fail("Unable to prepare auto reply rules: " + statement.error());
    statement->bind(1, account_id);
    std::vector<AutoReplyRule> rules;
    for (bool first = true;; first = false) {
        const auto row = statement->step();
        if (!row) {
            return fail((first ? "Unable to list auto reply rules: " : "Unable to decode auto reply rules: ") +
                        row.error());
        }
        if (!*row) return rules;
        // Columns 5 and 6 are the trigger type and text. Asking the filter before read_rule saves
        // parsing the stored JSON of rules that cannot apply, and an undecodable row that the
        // filter rejects does not fail the call.
        if (!wanted(statement->text(5), statement->text(6))) continue;
        auto rule = read_rule(*statement);
        if (!rule) return fail("Unable to load auto reply rule: " + rule.error());
        rules.push_back(std::move(*rule));
    }
}

// The answer is read back from the table, so it holds the trimmed and cleaned values and the
// database's own timestamps, not the input as given.
Result<AutoReplyRule> create_rule(const db::Database& database, const AutoReplyRuleInput& input) {
    QP_CHECK(validate_input(database, input));
    std::int64_t id = 0;
    {
        constexpr std::string_view prefix = "Unable to create auto reply rule: ";
        auto connection = QP_TRY(database.connect());
        auto statement = connection.prepare(
            "INSERT INTO auto_reply_rules (name, enabled, account_id, trigger_type, trigger_text, reply_message, "
            "attachment_manifest, chat_types, selected_group_ids, schedule, away_message, cooldown_seconds) "
            "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12)");
        if (!statement) return fail(std::string(prefix) + statement.error());
        bind_columns(*statement, input);
        if (auto run = statement->run(); !run) return fail(std::string(prefix) + run.error());
        // Must be read before the block ends, because the last row id belongs to this connection.
        id = connection.last_insert_rowid();
    }
    // A failed audit write is returned as the error although the new rule is already stored, so
    // repeating the call would create a second one.
    QP_CHECK(db::AuditLog(database).write("auto_reply_rule_created", audit_detail(id)));
    return get_rule(database, id);
}

// Input is validated before the id is looked at, so a bad input for an unknown id reports the
// input error. The update replaces all editable columns; there is no partial change.
Result<AutoReplyRule> update_rule(const db::Database& database, std::int64_t id, const AutoReplyRuleInput& input) {
    QP_CHECK(validate_input(database, input));
    {
        constexpr std::string_view prefix = "Unable to update auto reply rule: ";
        auto connection = QP_TRY(database.connect());
        auto statement = connection.prepare(
            "UPDATE auto_reply_rules SET name = ?1, enabled = ?2, account_id = ?3, trigger_type = ?4, "
            "trigger_text = ?5, reply_message = ?6, attachment_manifest = ?7, chat_types = ?8, "
            "selected_group_ids = ?9, schedule = ?10, away_message = ?11, cooldown_seconds = ?12, "
            "updated_at = CURRENT_TIMESTAMP WHERE id = ?13");
        if (!statement) return fail(std::string(prefix) + statement.error());
        bind_columns(*statement, input);
        statement->bind(13, id);
        if (auto run = statement->run(); !run) return fail(std::string(prefix) + run.error());
        // SQLite counts matched rows even when their values stay the same, so zero means that no
        // rule has this id.
        if (connection.changes() == 0) return fail(kRuleNotFound);
    }
    QP_CHECK(db::AuditLog(database).write("auto_reply_rule_updated", audit_detail(id)));
    return get_rule(database, id);
}

// Changes the switch alone: the stored content is not validated again and no audit entry is
// written. The new updated_at also moves the rule forward in both list orders.
Result<AutoReplyRule> set_rule_enabled(const db::Database& database, std::int64_t id, bool enabled) {
    {
        constexpr std::string_view prefix = "Unable to update auto reply rule: ";
        auto connection = QP_TRY(database.connect());
        auto statement = connection.prepare(
            "UPDATE auto_reply_rules SET enabled = ?1, updated_at = CURRENT_TIMESTAMP WHERE id = ?2");
        if (!statement) return fail(std::string(prefix) + statement.error());
        statement->bind(1, enabled).bind(2, id);
        if (auto run = statement->run(); !run) return fail(std::string(prefix) + run.error());
        if (connection.changes() == 0) return fail(kRuleNotFound);
    }
    return get_rule(database, id);
}

// The audit write comes after the deletion and its status is the answer, so an error from it does
// not mean that the rule still exists. An unknown id returns earlier and leaves no audit entry.
Status delete_rule(const db::Database& database, std::int64_t id) {
    {
        constexpr std::string_view prefix = "Unable to delete auto reply rule: ";
        auto connection = QP_TRY(database.connect());
        auto statement = connection.prepare("DELETE FROM auto_reply_rules WHERE id = ?1");
        if (!statement) return fail(std::string(prefix) + statement.error());
        statement->bind(1, id);
        if (auto run = statement->run(); !run) return fail(std::string(prefix) + run.error());
        if (connection.changes() == 0) return fail(kRuleNotFound);
    }
    return db::AuditLog(database).write("auto_reply_rule_deleted", audit_detail(id));
}

}  // namespace qp::auto_reply
