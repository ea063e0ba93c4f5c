/*
 * Maps rows of the campaign tables to records and back, with one SQL statement per operation. The
 * full and the light campaign select end in the same progress columns, so read_progress serves
 * both and only needs to know where they begin. Which statuses count as sent, failed or skipped is
 * settled in refresh_counts; the light select relies on those counters, while the full one counts
 * the recipients that are still open. The overloads that take a database open a connection and
 * pass it to the overload that does the work.
 */
#include "campaigns/campaign_store.hpp"

#include <algorithm>
#include <chrono>
#include <ctime>

#include "campaigns/store_errors.hpp"
#include "campaigns/stored_json.hpp"
#include "common/result.hpp"
#include "common/utf8.hpp"

namespace qp::campaigns {

namespace {

// Each prefix names the operation that failed and stands before the database's own text. The
// worker's is_busy searches the whole error, so a prefix does not hide a lock from its retries.
// Failures of connect() itself get no prefix here.
constexpr const char* kLoadFailed = "Unable to load campaign: ";
constexpr const char* kCountFailed = "Unable to count pending recipients: ";
constexpr const char* kSelectFailed = "Unable to select campaign recipient: ";
constexpr const char* kMarkFailed = "Unable to update campaign recipient: ";
constexpr const char* kLogFailed = "Unable to write campaign log: ";

// The columns a run moves, with the account's label (an operator may rename it meanwhile). A select starts
// with the definition columns (full reads only) and the pending count, and ends with these.
#define QP_PROGRESS_COLUMNS                                                                                          \
    "COALESCE(a.local_label, ''), c.status, c.total_recipients, c.sent_count, c.failed_count, c.skipped_count, "    \
    "c.current_recipient, c.current_delay_seconds, c.estimated_finish_at, c.started_at, c.completed_at, "            \
    "c.interrupted_at, c.scheduled_at, c.missed_at, c.schedule_error "                                              \
    "FROM campaigns c LEFT JOIN telegram_accounts a ON a.id = c.account_id WHERE c.id = ?1"

// campaign_from_row and read_progress read these columns by position, so a change of order here
// must be made there too.
constexpr const char* kCampaignSelect =
    "SELECT c.id, c.name, c.account_id, c.audience_type, c.audience_config, c.message, c.message_variants, "
    "c.attachment_manifest, c.min_delay_seconds, c.max_delay_seconds, c.notes, c.created_at, "
    "(SELECT COUNT(*) FROM campaign_recipients r WHERE r.campaign_id = c.id "
    "AND r.status IN ('pending', 'processing', 'rate_limited')), " QP_PROGRESS_COLUMNS;
// The definition takes columns 0 to 11, so the count is column 12 and the progress columns run
// from 13 (label) to 27 (schedule_error). A new definition column must go before the count and
// raises this number by one.
constexpr int kCampaignPendingColumn = 12;

// Everything a recipient has not reached an outcome for: exactly the live count while the counters are
// exact, which the worker keeps them from its start to its end.
constexpr const char* kProgressSelect =
    "SELECT c.total_recipients - c.sent_count - c.failed_count - c.skipped_count, " QP_PROGRESS_COLUMNS;
#undef QP_PROGRESS_COLUMNS

// A stored delay below zero means nothing sensible; it reads as no delay.
std::uint64_t non_negative(std::int64_t value) { return static_cast<std::uint64_t>(std::max<std::int64_t>(value, 0)); }

// The pending count and the progress columns, from the given column on.
void read_progress(const db::Statement& row, int first, Campaign& campaign) {
    // In the light select this is a subtraction, which goes below zero when the counters are out
    // of step: total 10, sent 8 and failed 3 give -1, read as 0.
    campaign.pending_count = std::max<std::int64_t>(row.int64(first), 0);
    // The account is joined with LEFT JOIN and COALESCE, so a campaign whose account row is gone
    // still loads, with an empty label.
    campaign.account_label = row.text(first + 1);
    campaign.status = row.text(first + 2);
    campaign.total_recipients = row.int64(first + 3);
    campaign.sent_count = row.int64(first + 4);
    campaign.failed_count = row.int64(first + 5);
    campaign.skipped_count = row.int64(first + 6);
    campaign.current_recipient = row.optional_text(first + 7);
    // refresh_progress passes in a record that is already filled, and the next line assigns only
    // when the column holds a value. Without the reset, a wait that has ended would stay in the
    // record.
    campaign.current_delay_seconds.reset();
    if (auto delay = row.optional_int64(first + 8)) campaign.current_delay_seconds = non_negative(*delay);
    campaign.estimated_finish_at = row.optional_text(first + 9);
    campaign.started_at = row.optional_text(first + 10);
    campaign.completed_at = row.optional_text(first + 11);
    campaign.interrupted_at = row.optional_text(first + 12);
    campaign.scheduled_at = row.optional_text(first + 13);
    campaign.missed_at = row.optional_text(first + 14);
    campaign.schedule_error = row.optional_text(first + 15);
}

// Expects a statement that has already stepped onto a row of kCampaignSelect.
Campaign campaign_from_row(const db::Statement& row) {
    Campaign campaign;
    campaign.id = row.int64(0);
    campaign.name = row.text(1);
    campaign.account_id = row.int64(2);
    campaign.audience_type = row.text(3);
    campaign.audience = read_audience(row.text(4));
    campaign.message = row.text(5);
    campaign.message_variants = read_message_variants(row.text(6));
    campaign.attachments = read_manifest(row.text(7));
    campaign.min_delay_seconds = non_negative(row.int64(8));
    campaign.max_delay_seconds = non_negative(row.int64(9));
    campaign.notes = row.text(10);
    campaign.created_at = row.text(11);
    read_progress(row, kCampaignPendingColumn, campaign);
    return campaign;
}

}  // namespace

Result<Campaign> get_campaign(const db::Database& database, std::int64_t campaign_id) {
    auto connection = QP_TRY(database.connect());
    auto statement = QP_TRY(prefixed(connection.prepare(kCampaignSelect), kLoadFailed));
    statement.bind(1, campaign_id);
    // An absent row gives the bare code without the load prefix, which keeps it distinct from a
    // database failure.
    if (!QP_TRY(prefixed(statement.step(), kLoadFailed))) return fail(kCampaignNotFound);
    return campaign_from_row(statement);
}

// The row is chosen by the id in the record, and the record is written only after the step has
// found it. On an error it therefore keeps its former values, and the definition fields are never
// touched.
Status refresh_progress(const db::Database& database, Campaign& campaign) {
    auto connection = QP_TRY(database.connect());
    auto statement = QP_TRY(prefixed(connection.prepare(kProgressSelect), kLoadFailed));
    statement.bind(1, campaign.id);
    if (!QP_TRY(prefixed(statement.step(), kLoadFailed))) return fail(kCampaignNotFound);
    read_progress(statement, 0, campaign);
    return ok();
}

Result<std::int64_t> pending_count(const db::Database& database, std::int64_t campaign_id) {
    auto connection = QP_TRY(database.connect());
    auto statement = QP_TRY(prefixed(
        connection.prepare("SELECT COUNT(*) FROM campaign_recipients WHERE campaign_id = ?1 AND status = 'pending'"),
        kCountFailed));
    statement.bind(1, campaign_id);
    // COUNT without GROUP BY yields one row even when nothing matches, so only the error of the
    // step matters here, not whether it found a row.
    QP_TRY(prefixed(statement.step(), kCountFailed));
    return statement.int64(0);
}

// Only looks and does not claim: the row stays "pending", so a second call returns the same
// recipient until its status is changed. The worker's claim picks and marks in one transaction
// instead.
Result<std::optional<PendingRecipient>> next_recipient(const db::Database& database, std::int64_t campaign_id) {
    auto connection = QP_TRY(database.connect());
    auto statement = QP_TRY(prefixed(
        connection.prepare("SELECT id, recipient_identifier, recipient_type, telegram_chat_id, recipient_data "
                           "FROM campaign_recipients WHERE campaign_id = ?1 AND status = 'pending' "
                           "ORDER BY id LIMIT 1"),
        kSelectFailed));
    statement.bind(1, campaign_id);
    // Nothing left to pick is a success with an empty optional, not an error.
    if (!QP_TRY(prefixed(statement.step(), kSelectFailed))) return std::optional<PendingRecipient>();
    PendingRecipient recipient;
    recipient.id = statement.int64(0);
    recipient.recipient_identifier = statement.text(1);
    recipient.recipient_type = statement.text(2);
    recipient.telegram_chat_id = statement.optional_text(3);
    auto data = parse_stored_json(statement.text(4));
    // Data that cannot be parsed becomes an empty object, so the recipient is still returned;
    // display_name then falls back to the identifier.
    recipient.recipient_data = data ? std::move(*data) : Json::object();
    return std::optional<PendingRecipient>(std::move(recipient));
}

// Sets the status whatever it was before and leaves the campaign's counters alone, so a change
// that moves a recipient into or out of an outcome needs a refresh_counts afterwards. Ids that
// match no row change nothing and still answer ok.
Status mark_recipient(const db::Database& database, std::int64_t campaign_id, std::int64_t recipient_id,
                      std::string_view status, const std::optional<std::string>& error_message) {
    auto connection = QP_TRY(database.connect());
    // A recipient marked "processing" at 10:00:00 and "sent" at 10:00:07 keeps 10:00:00 as its
    // last attempt, while status_updated_at moves to 10:00:07.
    auto statement = QP_TRY(prefixed(
        connection.prepare("UPDATE campaign_recipients SET status = ?1, error_message = ?2, "
                           "status_updated_at = CURRENT_TIMESTAMP, "
                           "last_attempt_at = CASE WHEN ?1 IN ('processing', 'failed') THEN CURRENT_TIMESTAMP "
                           "ELSE last_attempt_at END "
                           "WHERE id = ?3 AND campaign_id = ?4"),
        kMarkFailed));
    statement.bind(1, status).bind(2, error_message).bind(3, recipient_id).bind(4, campaign_id);
    return prefixed(statement.run(), kMarkFailed);
}

// Ten recipients with 5 sent, 1 failed, 1 uncertain, 1 opted_out and 2 pending are stored as total
// 10, sent 5, failed 2 and skipped 1; the light select then derives 10 - 5 - 2 - 1 = 2 as pending.
// A new status has to join one of these lists or the pending list in kCampaignSelect, or the two
// pending counts drift apart.
Status refresh_counts(const db::Connection& connection, std::int64_t campaign_id) {
    // All four counts belong to one UPDATE, so they describe the same state of the list and cannot
    // disagree with each other.
    auto statement = QP_TRY(prefixed(
        connection.prepare(
            "UPDATE campaigns SET "
            "total_recipients = (SELECT COUNT(*) FROM campaign_recipients WHERE campaign_id = ?1), "
            "sent_count = (SELECT COUNT(*) FROM campaign_recipients WHERE campaign_id = ?1 AND status = 'sent'), "
            "failed_count = (SELECT COUNT(*) FROM campaign_recipients WHERE campaign_id = ?1 "
            "AND status IN ('failed', 'invalid', 'uncertain')), "
            "skipped_count = (SELECT COUNT(*) FROM campaign_recipients WHERE campaign_id = ?1 "
            "AND status IN ('skipped', 'opted_out')), "
            "updated_at = CURRENT_TIMESTAMP WHERE id = ?1"),
        kCountsFailed));
    statement.bind(1, campaign_id);
    return prefixed(statement.run(), kCountsFailed);
}

Status refresh_counts(const db::Database& database, std::int64_t campaign_id) {
    auto connection = QP_TRY(database.connect());
    return refresh_counts(connection, campaign_id);
}

// Inside an open transaction the row lasts only if the caller commits, so a log entry never tells
// of a change that was rolled back.
Status add_log(const db::Connection& connection, std::int64_t campaign_id, std::string_view level,
               std::string_view event, std::string_view message, std::optional<std::int64_t> recipient_id) {
    auto statement = QP_TRY(prefixed(
        connection.prepare(
            "INSERT INTO campaign_logs (campaign_id, level, event, message, recipient_id) VALUES (?1, ?2, ?3, ?4, ?5)"),
        kLogFailed));
    statement.bind(1, campaign_id).bind(2, level).bind(3, event).bind(4, message).bind(5, recipient_id);
    return prefixed(statement.run(), kLogFailed);
}

Status add_log(const db::Database& database, std::int64_t campaign_id, std::string_view level, std::string_view event,
               std::string_view message, std::optional<std::int64_t> recipient_id) {
    auto connection = QP_TRY(database.connect());
    return add_log(connection, campaign_id, level, event, message, recipient_id);
}

std::string sql_time(SystemTime time) {
    // Floor goes to the earlier second on both sides of the epoch, so 12:00:00.900 gives 12:00:00
    // and the text never runs ahead of the instant.
    const auto seconds = std::chrono::system_clock::to_time_t(std::chrono::floor<std::chrono::seconds>(time));
    std::tm parts{};
    // Writes into the local parts instead of a buffer shared by the process, which matters because
    // several workers may format times at once.
    gmtime_r(&seconds, &parts);
    char text[32];
    // The same shape as CURRENT_TIMESTAMP, so both kinds of value sort correctly as text. It takes
    // 19 characters and a terminator, well within the buffer.
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &parts);
    return text;
}

std::string display_name(const Json& recipient_data, std::string_view recipient_identifier) {
    if (recipient_data.is_object()) {
        auto name = recipient_data.find("name");
        if (name != recipient_data.end() && name->is_string()) {
            const auto& text = name->get_ref<const std::string&>();
            // The trimmed text serves only as the test: " Shop " is returned with its spaces,
            // while a name of two spaces gives the identifier.
            if (!trim_white_space(text).empty()) return text;
        }
    }
    return std::string(recipient_identifier);
}

}  // namespace qp::campaigns
