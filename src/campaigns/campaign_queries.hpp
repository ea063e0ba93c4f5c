// The read side of campaigns: every recipient row of one campaign (visited one at a time, so exports
// stream instead of copying the list), the detail view with the newest log lines, and the filtered
// lists behind the active, scheduled and history pages. Nothing here writes.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "campaigns/campaign.hpp"
#include "common/json.hpp"
#include "common/result.hpp"
#include "db/database.hpp"

namespace qp::campaigns {

struct CampaignRecipient {
    std::int64_t id = 0;
    std::string recipient_identifier;
    std::string recipient_type;
    // The snapshot's "name" when it is a text with something besides white space (as stored), else the
    // identifier; unreadable snapshots are no error.
    std::string display_name;
    std::string status;
    std::string status_updated_at;
    std::optional<std::string> error_message;
    std::int64_t retry_count = 0;
    std::optional<std::string> last_attempt_at;
};

struct CampaignLog {
    std::int64_t id = 0;
    std::string level;
    std::string event;
    std::string message;
    std::optional<std::int64_t> recipient_id;
    std::string created_at;
};

struct CampaignDetails {
    Campaign campaign;
    // Every recipient, ascending by id.
    std::vector<CampaignRecipient> recipients;
    // The newest kMaxDetailLogs log lines, newest first.
    std::vector<CampaignLog> logs;
};

inline constexpr int kMaxDetailLogs = 500;

Json to_json(const CampaignRecipient& recipient);
Json to_json(const CampaignLog& log);
Json to_json(const CampaignDetails& details);

// Returning an error stops the visit, which then answers that error.
using RecipientVisitor = std::function<Status(const CampaignRecipient& recipient)>;

// Every recipient row of the campaign, ascending by id, on one connection and one statement. It does
// not look for the campaign itself: a campaign without rows (or without a row in `campaigns`) visits
// nothing.
Status for_each_recipient(const db::Database& database, std::int64_t campaign_id, const RecipientVisitor& visit);
// The same on a connection the caller holds, so that the rows come from the caller's read snapshot.
Status for_each_recipient(const db::Connection& connection, std::int64_t campaign_id, const RecipientVisitor& visit);

// The newest log lines, newest first.
Result<std::vector<CampaignLog>> newest_logs(const db::Database& database, std::int64_t campaign_id,
                                             int limit = kMaxDetailLogs);

// The campaign, its recipients and its newest logs; "CAMPAIGN_NOT_FOUND" when there is no campaign.
Result<CampaignDetails> get_campaign_details(const db::Database& database, std::int64_t campaign_id);

// The same answer as to_text(to_json(get_campaign_details(...))), written row by row without a tree per
// recipient, for the page that asks for every recipient of a large campaign.
Result<std::string> campaign_details_text(const db::Database& database, std::int64_t campaign_id);

struct CampaignQuery {
    std::string search;
    std::string status;
    bool history = false;
    // Wins over history.
    bool scheduled = false;
};

// Newest first by schedule, completion or last update. Drafts are in no view.
Result<std::vector<Campaign>> list_campaigns(const db::Database& database, const CampaignQuery& query);

}  // namespace qp::campaigns
