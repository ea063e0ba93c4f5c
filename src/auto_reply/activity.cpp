/*
 * Keeps what stops a rule from answering twice, a last reply time per conversation and an activity
 * row per handled message, and reports on it. cooldown_active and activity_exists read that state,
 * while update_cooldown and record_activity write it; none of them calls another, so their order
 * is up to the caller. list_activity and summary read the activity rows for display. Each database
 * function opens its own connection, so no transaction spans two calls, and a failing statement
 * comes back as text naming the step.
 */
#include "auto_reply/activity.hpp"

#include <algorithm>

#include "common/fault.hpp"
#include "db/sqlite.hpp"

namespace qp::auto_reply {

namespace {

// read_activity picks these columns by position, 0 to 10, so both must change together. The inner
// join leaves out rows whose rule no longer exists, while the left join keeps rows without a
// matching account and gives them an empty label. The trailing space lets callers append their
// WHERE or ORDER BY directly.
constexpr const char* kActivityColumns =
    "SELECT x.id, x.rule_id, r.name, x.account_id, COALESCE(a.local_label, ''), x.chat_id, x.chat_title, "
    "x.outcome, x.detail, x.sent_message_id, x.created_at FROM auto_reply_activity x JOIN auto_reply_rules r ON "
    "r.id = x.rule_id LEFT JOIN telegram_accounts a ON a.id = x.account_id ";

AutoReplyActivity read_activity(const db::Statement& row) {
    AutoReplyActivity activity;
    activity.id = row.int64(0);
    activity.rule_id = row.int64(1);
    activity.rule_name = row.text(2);
    activity.account_id = row.int64(3);
    activity.account_label = row.text(4);
    activity.chat_id = row.text(5);
    activity.chat_title = row.text(6);
    activity.outcome = row.text(7);
    activity.detail = row.text(8);
    activity.sent_message_id = row.optional_text(9);
    activity.created_at = row.text(10);
    return activity;
}

}  // namespace

Json to_json(const AutoReplyActivity& activity) { return write_record(activity); }

Json to_json(const std::vector<AutoReplyActivity>& activity) {
    Json list = Json::array();
    for (const auto& row : activity) list.push_back(to_json(row));
    return list;
}

Json to_json(const AutoReplySummary& summary) { return write_record(summary); }

// Looks for case-sensitive fragments, and the first match wins: a text holding both RATE_LIMITED
// and NOT_READY becomes TELEGRAM_RATE_LIMITED. Anything unrecognised, an empty text included,
// becomes AUTO_REPLY_SEND_FAILED.
std::string safe_error(const std::string& error) {
    if (error.contains("RATE_LIMITED")) return "TELEGRAM_RATE_LIMITED";
    if (error.contains("NOT_READY") || error.contains("DISCONNECTED")) return "TELEGRAM_NOT_CONNECTED";
    return "AUTO_REPLY_SEND_FAILED";
}

// Compares the age of the last reply with the rule's cooldown. With 60 seconds, a reply 59 seconds
// ago is still active (59 < 60) and one 60 seconds ago is not. A conversation without a stored
// reply finds no row and is not cooling down.
Result<bool> cooldown_active(const db::Database& database, const AutoReplyRule& rule, std::int64_t account_id,
                             const std::string& chat_id) {
    // Zero turns the cooldown off, so the database is not even opened.
    if (rule.cooldown_seconds == 0) return false;
    constexpr std::string_view prefix = "Unable to check auto reply cooldown: ";
    auto connection = QP_TRY(database.connect());
    // CURRENT_TIMESTAMP stores UTC text and strftime reads it as UTC, so both sides are Unix
    // seconds and the local time zone plays no part.
    auto statement = connection.prepare(
        "SELECT EXISTS(SELECT 1 FROM auto_reply_cooldowns WHERE rule_id = ?1 AND account_id = ?2 AND chat_id = ?3 "
        "AND (strftime('%s','now') - strftime('%s', last_replied_at)) < ?4)");
    if (!statement) return fail(std::string(prefix) + statement.error());
    statement->bind(1, rule.id).bind(2, account_id).bind(3, chat_id).bind(4,
                                                                          static_cast<std::int64_t>(rule.cooldown_seconds));
    const auto row = statement->step();
    if (!row) return fail(std::string(prefix) + row.error());
    return *row && statement->boolean(0);
}

// Keeps one row per rule, account and chat: the first reply inserts it and later ones move its
// time forward. The ON CONFLICT clause needs a unique index on exactly these three columns, or
// SQLite refuses the statement.
Status update_cooldown(const db::Database& database, std::int64_t rule_id, std::int64_t account_id,
                       const std::string& chat_id) {
    constexpr std::string_view prefix = "Unable to update auto reply cooldown: ";
    auto connection = QP_TRY(database.connect());
    auto statement = connection.prepare(
        "INSERT INTO auto_reply_cooldowns (rule_id, account_id, chat_id, last_replied_at) VALUES (?1, ?2, ?3, "
        "CURRENT_TIMESTAMP) ON CONFLICT(rule_id, account_id, chat_id) DO UPDATE SET last_replied_at = "
        "CURRENT_TIMESTAMP");
    if (!statement) return fail(std::string(prefix) + statement.error());
    statement->bind(1, rule_id).bind(2, account_id).bind(3, chat_id);
    if (auto run = statement->run(); !run) return fail(std::string(prefix) + run.error());
    return ok();
}

// The outcome is not looked at, so a row recording a failure or a cooldown skip counts as handled
// just like a reply.
Result<bool> activity_exists(const db::Database& database, std::int64_t rule_id, std::int64_t account_id,
                             const std::string& incoming_message_id) {
    constexpr std::string_view prefix = "Unable to check auto reply activity: ";
    auto connection = QP_TRY(database.connect());
    auto statement = connection.prepare(
        "SELECT EXISTS(SELECT 1 FROM auto_reply_activity WHERE rule_id = ?1 AND account_id = ?2 AND "
        "incoming_message_id = ?3)");
    if (!statement) return fail(std::string(prefix) + statement.error());
    statement->bind(1, rule_id).bind(2, account_id).bind(3, incoming_message_id);
    const auto row = statement->step();
    if (!row) return fail(std::string(prefix) + row.error());
    return *row && statement->boolean(0);
}

Status record_activity(const db::Database& database, platform::EventSink* events, const AutoReplyRule& rule,
                       const IncomingAutoReply& incoming, const std::string& chat_title, const std::string& outcome,
                       const std::string& detail, const std::optional<std::string>& sent_message_id) {
    // The id is carried out of the block, whose end closes the inserting connection before the
    // read-back opens another.
    std::int64_t id = 0;
    {
        constexpr std::string_view prefix = "Unable to record auto reply activity: ";
        auto connection = QP_TRY(database.connect());
        auto statement = connection.prepare(
            "INSERT OR IGNORE INTO auto_reply_activity (rule_id, account_id, chat_id, chat_title, "
            "incoming_message_id, outcome, detail, sent_message_id) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)");
        if (!statement) return fail(std::string(prefix) + statement.error());
        statement->bind(1, rule.id)
            .bind(2, incoming.account_id)
            .bind(3, incoming.chat_id)
            .bind(4, chat_title)
            .bind(5, incoming.message_id)
            .bind(6, outcome)
            .bind(7, detail)
            .bind(8, sent_message_id);
        if (auto run = statement->run(); !run) return fail(std::string(prefix) + run.error());
        // OR IGNORE turns a duplicate into zero changed rows. This must be tested before the row
        // id is read, because an ignored insert sets none; the duplicate then ends as success with
        // no event.
        if (connection.changes() == 0) return ok();
        // SQLite keeps the last row id per connection, so it has to come from the one that ran the
        // insert.
        id = connection.last_insert_rowid();
    }
    constexpr std::string_view prefix = "Unable to load auto reply activity: ";
    auto connection = QP_TRY(database.connect());
    // Reading the row back supplies what the insert did not have: the id, the creation time, the
    // rule's name and the account's label. A failure from here on is returned although the row is
    // already stored.
    auto statement = connection.prepare(std::string(kActivityColumns) + "WHERE x.id = ?1");
    if (!statement) return fail(std::string(prefix) + statement.error());
    statement->bind(1, id);
    const auto row = statement->step();
    if (!row) return fail(std::string(prefix) + row.error());
    if (!*row) return fail(std::string(prefix) + "the recorded row is gone");
    const auto activity = read_activity(*statement);
    if (events != nullptr) {
        try {
            events->emit(kActivityEvent, to_json(activity));
        } catch (...) {
            // The row is stored; a window that cannot be told reads it with the next list.
            report_current_exception("The event " + std::string(kActivityEvent));
        }
    }
    return ok();
}

Result<std::vector<AutoReplyActivity>> list_activity(const db::Database& database,
                                                     std::optional<std::uint32_t> limit) {
    // A limit of 0 becomes 1 and 1000 becomes 200.
    const auto effective = std::clamp<std::uint32_t>(limit.value_or(kDefaultActivityLimit), 1, kMaxActivityLimit);
    auto connection = QP_TRY(database.connect());
    auto statement = connection.prepare(std::string(kActivityColumns) + "ORDER BY x.id DESC LIMIT ?1");
    if (!statement) return fail("Unable to prepare auto reply activity: " + statement.error());
    statement->bind(1, static_cast<std::int64_t>(effective));
    std::vector<AutoReplyActivity> rows;
    // The flag only chooses the error text: a failure on the first step is reported as listing, a
    // later one as decoding. Rows read before a failure are dropped, not returned.
    for (bool first = true;; first = false) {
        const auto row = statement->step();
        if (!row) {
            return fail((first ? "Unable to list auto reply activity: " : "Unable to decode auto reply activity: ") +
                        row.error());
        }
        if (!*row) return rows;
        rows.push_back(read_activity(*statement));
    }
}

Result<AutoReplySummary> summary(const db::Database& database) {
    constexpr std::string_view prefix = "Unable to load auto reply summary: ";
    auto connection = QP_TRY(database.connect());
    // Converts the stored UTC time to a local date before comparing: at UTC+2, a row stored at
    // 22:30 on the 1st counts for the 2nd. The outcome is pasted into the SQL text, so pass
    // literals here, not input.
    const auto today = [](const char* outcome) {
        return std::string("SELECT COUNT(*) FROM auto_reply_activity WHERE outcome = '") + outcome +
               "' AND date(created_at, 'localtime') = date('now', 'localtime')";
    };
    // The order matches the members of AutoReplySummary, which is filled by position at the end. A
    // new count needs its place in both, and the two sixes below raised.
    const std::string queries[] = {
        "SELECT COUNT(*) FROM auto_reply_rules",
        "SELECT COUNT(*) FROM auto_reply_rules WHERE enabled = 1",
        today("replied"),
        today("away_replied"),
        today("cooldown"),
        today("failed"),
    };
    std::int64_t counts[6] = {};
    for (std::size_t i = 0; i < 6; ++i) {
        auto count = connection.query_int(queries[i]);
        if (!count) return fail(std::string(prefix) + count.error());
        counts[i] = *count;
    }
    return AutoReplySummary{counts[0], counts[1], counts[2], counts[3], counts[4], counts[5]};
}

}  // namespace qp::auto_reply
