/*
 * Validates and stores campaign drafts, copies them and deletes those that may go. Creation checks
 * the input and resolves the recipients before it opens the write transaction, which keeps file
 * checks and audience lookups out of the time the transaction is open. Duplication only fills a
 * new input from the stored campaign and takes the same path, so the same checks run on the copy.
 * Deletion carries its status rule in the SQL statement itself.
 */
#include "campaigns/campaign_creation.hpp"

#include <algorithm>
#include <array>
#include <set>
#include <string_view>

#include "campaigns/campaign_store.hpp"
#include "campaigns/recipient_population.hpp"
#include "common/json.hpp"
#include "common/result.hpp"
#include "common/utf8.hpp"
#include "db/audit_log.hpp"
#include "telegram/account_store.hpp"

namespace qp::campaigns {

namespace {

constexpr const char* kBeginFailed = "Unable to create campaign audience: ";
constexpr const char* kInsertFailed = "Unable to create campaign: ";
constexpr const char* kCommitFailed = "Unable to finish campaign audience: ";
constexpr const char* kDeleteFailed = "Unable to delete campaign: ";

constexpr std::array<std::string_view, 6> kAudienceTypes = {"local_contacts", "tags",   "telegram_contacts",
                                                            "usernames",      "groups", "saved_audience"};

// Expects the name already trimmed. Lengths are counted in bytes, so a name of two-byte letters
// may have at most 60 of them. The message is measured as given, before insert_campaign trims it,
// so surrounding white space counts towards the limit.
Status check_input(const db::Database& database, const CampaignInput& input, const std::string& name) {
    if (name.empty() || name.size() > kMaxNameBytes) return fail(kNameInvalid);
    if (std::find(kAudienceTypes.begin(), kAudienceTypes.end(), input.audience_type) == kAudienceTypes.end()) {
        return fail(kAudienceInvalid);
    }
    if (input.message.size() > kMaxMessageBytes) return fail(kMessageTooLong);
    for (const auto& variant : input.message_variants) {
        if (variant.size() > kMaxMessageBytes) return fail(kMessageTooLong);
    }
    // With the minimum no larger than the maximum, testing the maximum alone bounds both. Equal
    // values pass, including 0 and 0.
    if (input.min_delay_seconds > input.max_delay_seconds || input.max_delay_seconds > kMaxDelaySeconds) {
        return fail(kDelayInvalid);
    }
    // The account found is not used; only a failed lookup matters, and it ends the check before
    // any attachment is looked at.
    QP_CHECK(telegram::AccountStore(database).find(input.account_id));
    return check_attachments(input.attachments, database.path().parent_path());
}

// Blank variants are stored as well, in the given order; chosen_text skips them at delivery. The
// replace handler puts U+FFFD in place of invalid UTF-8, where dump would otherwise throw.
std::string variants_json(const std::vector<std::string>& variants) {
    Json array = Json::array();
    for (const auto& variant : variants) array.push_back(variant);
    return array.dump(-1, ' ', false, Json::error_handler_t::replace);
}

Result<std::int64_t> insert_campaign(const db::Connection& connection, const CampaignInput& input,
                                     const std::string& name) {
    Json variables = Json::array();
    for (auto& key : placeholder_keys(input.message, input.message_variants)) variables.push_back(std::move(key));
    auto statement = QP_TRY(prefixed(
        connection.prepare("INSERT INTO campaigns (name, account_id, audience_type, audience_config, message, "
                           "message_variants, attachment_manifest, variables, min_delay_seconds, max_delay_seconds, "
                           "notes, status) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, 'draft')"),
        kInsertFailed));
    statement.bind(1, name)
        .bind(2, input.account_id)
        .bind(3, input.audience_type)
        .bind(4, write_audience(input.audience))
        .bind(5, trim_white_space(input.message))
        .bind(6, variants_json(input.message_variants))
        .bind(7, write_manifest(input.attachments))
        .bind(8, variables.dump(-1, ' ', false, Json::error_handler_t::replace))
        .bind(9, static_cast<std::int64_t>(input.min_delay_seconds))
        .bind(10, static_cast<std::int64_t>(input.max_delay_seconds))
        .bind(11, trim_white_space(input.notes));
    QP_CHECK(prefixed(statement.run(), kInsertFailed));
    // The row id is that of the connection's latest insert, so it has to be read before the
    // recipients and the log line are written.
    return connection.last_insert_rowid();
}

}  // namespace

std::vector<std::string> placeholder_keys(const std::string& message, const std::vector<std::string>& variants) {
    std::set<std::string> keys;
    const auto scan = [&](std::string_view text) {
        std::size_t at = 0;
        while (true) {
            // In "Hi {{ name }}" open is 3 and close is 11, so the six characters from 5 are
            // trimmed to "name" and the scan goes on at 13. A blank key is skipped, and an opening
            // without a closing pair ends the scan of that text.
            const auto open = text.find("{{", at);
            if (open == std::string_view::npos) return;
            const auto close = text.find("}}", open + 2);
            if (close == std::string_view::npos) return;
            auto key = trim_white_space(text.substr(open + 2, close - open - 2));
            if (!key.empty()) keys.insert(std::move(key));
            at = close + 2;
        }
    };
    scan(message);
    for (const auto& variant : variants) scan(variant);
    return {keys.begin(), keys.end()};
}

Result<Campaign> create_campaign(const db::Database& database, const CampaignInput& input,
                                 std::chrono::nanoseconds* write_time) {
    const auto name = trim_white_space(input.name);
    QP_CHECK(check_input(database, input, name));
    auto connection = QP_TRY(database.connect());
    const auto recipients =
        QP_TRY(resolve_recipients(database, input.account_id, input.audience_type, input.audience));
    const auto locked_at = std::chrono::steady_clock::now();
    std::int64_t campaign_id = 0;
    {
        // The steps below share this connection, which makes their writes part of the transaction;
        // one that fails returns before the commit.
        auto transaction = QP_TRY(prefixed(db::write_transaction(connection), kBeginFailed));
        campaign_id = QP_TRY(insert_campaign(connection, input, name));
        QP_CHECK(write_recipients(connection, campaign_id, recipients));
        QP_CHECK(refresh_counts(connection, campaign_id));
        QP_CHECK(add_log(connection, campaign_id, "info", "created", "Campaign draft created"));
        QP_CHECK(prefixed(transaction.commit(), kCommitFailed));
    }
    // Set only after a commit, so a failed creation leaves the caller's value as it was.
    if (write_time != nullptr) *write_time = std::chrono::steady_clock::now() - locked_at;
    // An error from here on does not mean that no draft was stored: a caller that simply repeats
    // the call would create a second one.
    QP_CHECK(db::AuditLog(database).write("campaign_created", Json{{"campaignId", campaign_id}}.dump()));
    return get_campaign(database, campaign_id);
}

Result<Campaign> duplicate_campaign(const db::Database& database, std::int64_t campaign_id) {
    const auto source = QP_TRY(get_campaign(database, campaign_id));
    CampaignInput input;
    // The suffix takes 7 of the 120 bytes allowed: a source name of 113 bytes can still be copied,
    // one of 114 fails with kNameInvalid.
    input.name = source.name + " (copy)";
    input.account_id = source.account_id;
    input.audience_type = source.audience_type;
    input.audience = source.audience;
    input.message = source.message;
    input.message_variants = source.message_variants;
    // The paths are checked again, so a file that has since become unavailable stops the copy.
    input.attachments = source.attachments;
    input.min_delay_seconds = source.min_delay_seconds;
    input.max_delay_seconds = source.max_delay_seconds;
    input.notes = source.notes;
    return create_campaign(database, input);
}

Status delete_campaign(const db::Database& database, std::int64_t campaign_id) {
    auto connection = QP_TRY(database.connect());
    // Testing the status inside the DELETE leaves no gap between check and removal in which the
    // campaign could start.
    auto statement = QP_TRY(prefixed(
        connection.prepare("DELETE FROM campaigns WHERE id = ?1 AND status IN ('draft', 'missed', 'completed', "
                           "'partially_completed', 'cancelled', 'failed')"),
        kDeleteFailed));
    statement.bind(1, campaign_id);
    QP_CHECK(prefixed(statement.run(), kDeleteFailed));
    // No changed row means either an unknown id or a status outside the list; both get the same
    // error.
    if (connection.changes() != 1) return fail(kNotDeletable);
    return ok();
}

}  // namespace qp::campaigns
