// Creating a campaign draft with its recipient list frozen in the same step, duplicating one through the
// same path, and deleting a finished or unstarted one.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "campaigns/campaign.hpp"
#include "common/result.hpp"
#include "db/database.hpp"

namespace qp::campaigns {

inline constexpr const char* kNameInvalid = "CAMPAIGN_NAME_INVALID";
inline constexpr const char* kAudienceInvalid = "CAMPAIGN_AUDIENCE_INVALID";
inline constexpr const char* kMessageTooLong = "CAMPAIGN_MESSAGE_TOO_LONG";
inline constexpr const char* kDelayInvalid = "CAMPAIGN_DELAY_INVALID";
inline constexpr const char* kNotDeletable = "CAMPAIGN_NOT_DELETABLE";

inline constexpr std::size_t kMaxNameBytes = 120;
inline constexpr std::size_t kMaxMessageBytes = 4096;
inline constexpr std::uint64_t kMaxDelaySeconds = 86'400;

struct CampaignInput {
    std::string name;
    std::int64_t account_id = 0;
    std::string audience_type;
    CampaignAudience audience;
    std::string message;
    std::vector<std::string> message_variants;
    std::vector<CampaignAttachment> attachments;
    std::uint64_t min_delay_seconds = 0;
    std::uint64_t max_delay_seconds = 0;
    std::string notes;
};

// The placeholder keys of the message and then the variants, each once, in ascending byte order.
std::vector<std::string> placeholder_keys(const std::string& message, const std::vector<std::string>& variants);

// Checks the input, resolves the audience (reading only), then inserts the campaign, its recipients,
// its counters and its "created" log line in one write transaction: a failure before the commit stores
// nothing. The audit event follows the commit; its failure is answered while the campaign stays.
// write_time, when given, receives how long the write transaction held the database's write lock.
Result<Campaign> create_campaign(const db::Database& database, const CampaignInput& input,
                                 std::chrono::nanoseconds* write_time = nullptr);

// A new draft named after the source with " (copy)", its audience resolved again from today's data.
Result<Campaign> duplicate_campaign(const db::Database& database, std::int64_t campaign_id);

// Only drafts and campaigns that are over (missed, completed, partially completed, cancelled, failed)
// can be deleted; their recipients, logs and report records go with them.
Status delete_campaign(const db::Database& database, std::int64_t campaign_id);

}  // namespace qp::campaigns
