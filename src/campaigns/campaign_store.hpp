// The small store operations every campaign part uses. Each opens its own connection, runs one
// statement and closes it; none holds a transaction across statements. refresh_counts recounts the
// counters from the recipients in one statement; between its recounts a running worker moves them by one
// per outcome, in the outcome's own transaction.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "campaigns/campaign.hpp"
#include "common/clock.hpp"
#include "common/json.hpp"
#include "common/result.hpp"
#include "db/database.hpp"

namespace qp::campaigns {

// The campaign with its account label and its live pending count; "CAMPAIGN_NOT_FOUND" when absent.
Result<Campaign> get_campaign(const db::Database& database, std::int64_t campaign_id);

// Reads again, into a record the caller holds, only what a run moves: the status, the counters, the current
// recipient and wait, the times and the account's label. The pending count follows from the counters
// instead of counting the recipients, so the read costs the same on any list; it equals the live count
// only while the counters are exact, as they are inside a worker's run. "CAMPAIGN_NOT_FOUND" when absent.
Status refresh_progress(const db::Database& database, Campaign& campaign);

// Recipients in "pending" only: what the worker still has to pick, unlike the record's pendingCount.
Result<std::int64_t> pending_count(const db::Database& database, std::int64_t campaign_id);

// The pending recipient with the lowest id, if any.
Result<std::optional<PendingRecipient>> next_recipient(const db::Database& database, std::int64_t campaign_id);

// Sets a recipient's status and error (none stores NULL). The time of the attempt moves only for
// "processing" and "failed".
Status mark_recipient(const db::Database& database, std::int64_t campaign_id, std::int64_t recipient_id,
                      std::string_view status, const std::optional<std::string>& error_message);

Status refresh_counts(const db::Database& database, std::int64_t campaign_id);
// The same on a connection the caller holds, so that a recount can join the caller's transaction.
Status refresh_counts(const db::Connection& connection, std::int64_t campaign_id);

Status add_log(const db::Database& database, std::int64_t campaign_id, std::string_view level, std::string_view event,
               std::string_view message, std::optional<std::int64_t> recipient_id = std::nullopt);
// The same on a connection the caller holds, so that a log row can join the caller's transaction.
Status add_log(const db::Connection& connection, std::int64_t campaign_id, std::string_view level,
               std::string_view event, std::string_view message, std::optional<std::int64_t> recipient_id = std::nullopt);

// SQLite's date-time text ("YYYY-MM-DD HH:MM:SS", UTC) of an instant, for statements that must follow the
// service's clock rather than the database's.
std::string sql_time(SystemTime time);

// The recipient's `name` when it is a text with something besides white space (as stored, untrimmed);
// otherwise the identifier.
std::string display_name(const Json& recipient_data, std::string_view recipient_identifier);

}  // namespace qp::campaigns
