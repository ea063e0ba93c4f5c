// A campaign as every campaign command answers it and as "campaign-progress" carries it, the status
// vocabularies with their groupings, and the worker's view of one recipient.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "campaigns/campaign_attachment.hpp"
#include "campaigns/campaign_audience.hpp"
#include "common/json.hpp"

namespace qp::campaigns {

inline constexpr const char* kCampaignNotFound = "CAMPAIGN_NOT_FOUND";

// Campaign statuses.
inline constexpr const char* kDraft = "draft";
inline constexpr const char* kScheduled = "scheduled";
inline constexpr const char* kMissed = "missed";
inline constexpr const char* kQueued = "queued";
inline constexpr const char* kRunning = "running";
inline constexpr const char* kWaiting = "waiting";
inline constexpr const char* kRateLimited = "rate_limited";
inline constexpr const char* kPaused = "paused";
inline constexpr const char* kCompleted = "completed";
inline constexpr const char* kPartiallyCompleted = "partially_completed";
inline constexpr const char* kFailed = "failed";
inline constexpr const char* kCancelled = "cancelled";

// The sending statuses, as an SQL list: pausable, paused by recovery, and lighting the tray.
inline constexpr std::string_view kSendingStatusesSql = "('queued', 'running', 'waiting', 'rate_limited')";

struct Campaign {
    std::int64_t id = 0;
    std::string name;
    std::int64_t account_id = 0;
    // The sending account's label; "" once that account is gone.
    std::string account_label;
    std::string audience_type;
    CampaignAudience audience;
    std::string message;
    std::vector<std::string> message_variants;
    std::vector<CampaignAttachment> attachments;
    std::uint64_t min_delay_seconds = 0;
    std::uint64_t max_delay_seconds = 0;
    std::string notes;
    std::string status;
    std::int64_t total_recipients = 0;
    std::int64_t sent_count = 0;
    std::int64_t failed_count = 0;
    std::int64_t skipped_count = 0;
    // Recipients pending, in flight or waiting out a flood wait: counted by get_campaign; a running
    // worker's reports take it from the counters, which then say the same.
    std::int64_t pending_count = 0;
    std::optional<std::string> current_recipient;
    std::optional<std::uint64_t> current_delay_seconds;
    std::optional<std::string> estimated_finish_at;
    std::string created_at;
    std::optional<std::string> started_at;
    std::optional<std::string> completed_at;
    std::optional<std::string> interrupted_at;
    std::optional<std::string> scheduled_at;
    std::optional<std::string> missed_at;
    std::optional<std::string> schedule_error;
};

// The 28 keys in the page's order.
Json to_json(const Campaign& campaign);

struct PendingRecipient {
    std::int64_t id = 0;
    std::string recipient_identifier;
    std::string recipient_type;
    std::optional<std::string> telegram_chat_id;
    // Stored text that does not parse reads as an empty object.
    Json recipient_data = Json::object();
};

// A stored list of message variants; anything but an array of texts reads as the empty list.
std::vector<std::string> read_message_variants(std::string_view text);

}  // namespace qp::campaigns
