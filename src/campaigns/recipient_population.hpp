// Turning a campaign's audience selection into its frozen recipient list. Resolving only reads (the
// saved audience, groups, contacts and the suppression list); writing happens later, inside the one
// transaction that also inserts the campaign, so a failure anywhere leaves nothing behind.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "campaigns/campaign_audience.hpp"
#include "common/result.hpp"
#include "db/database.hpp"

namespace qp::campaigns {

inline constexpr const char* kSavedAudienceRequired = "SAVED_AUDIENCE_REQUIRED";

// One row of campaign_recipients to be.
struct PlannedRecipient {
    std::optional<std::int64_t> contact_id;
    std::string identifier;
    // "user_id", "username", "phone" or "group".
    std::string type;
    std::optional<std::string> telegram_chat_id;
    // The snapshot for placeholders: compact JSON with its keys in ascending order.
    std::string data;
};

// The recipients of the selection in sending order. Contacts come ascending by id, reached by user id,
// else username, else phone, and are left out when opted out or suppressed (by contact id, or by the
// chosen identifier in any ASCII letter case). Usernames typed by the operator and groups are not
// checked against either: opt-out and suppression belong to contacts, a typed username may have
// changed owners since, and a group is a chat rather than a person.
Result<std::vector<PlannedRecipient>> resolve_recipients(const db::Database& database, std::int64_t account_id,
                                                         std::string_view audience_type,
                                                         const CampaignAudience& audience);

// Inserts the list on the caller's connection, inside the caller's transaction. The first row for an
// identifier wins; usernames are one account whatever their letter case, so a later username that
// differs only in case is dropped as well.
Status write_recipients(const db::Connection& connection, std::int64_t campaign_id,
                        const std::vector<PlannedRecipient>& recipients);

}  // namespace qp::campaigns
