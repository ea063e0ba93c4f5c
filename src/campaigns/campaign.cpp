/*
 * Converts between campaign data and JSON: to_json writes a campaign out for its readers, and
 * read_message_variants turns a stored list back into texts. Both are plain conversions that keep
 * no state and do not touch the database.
 */
#include "campaigns/campaign.hpp"

#include "campaigns/stored_json.hpp"

namespace qp::campaigns {

namespace {

// Writes an empty optional as null, so its key is still present in the answer and a reader can
// tell "not set" from a zero or an empty text.
template <class T>
Json optional_value(const std::optional<T>& value) {
    return value ? Json(*value) : Json(nullptr);
}

}  // namespace

Json to_json(const Campaign& campaign) {
    Json json = Json::object();
    json["id"] = campaign.id;
    json["name"] = campaign.name;
    json["accountId"] = campaign.account_id;
    json["accountLabel"] = campaign.account_label;
    json["audienceType"] = campaign.audience_type;
    json["audience"] = to_json(campaign.audience);
    json["message"] = campaign.message;
    json["messageVariants"] = campaign.message_variants;
    json["attachments"] = to_json(campaign.attachments);
    json["minDelaySeconds"] = campaign.min_delay_seconds;
    json["maxDelaySeconds"] = campaign.max_delay_seconds;
    json["notes"] = campaign.notes;
    json["status"] = campaign.status;
    json["totalRecipients"] = campaign.total_recipients;
    json["sentCount"] = campaign.sent_count;
    json["failedCount"] = campaign.failed_count;
    json["skippedCount"] = campaign.skipped_count;
    json["pendingCount"] = campaign.pending_count;
    json["currentRecipient"] = optional_value(campaign.current_recipient);
    json["currentDelaySeconds"] = optional_value(campaign.current_delay_seconds);
    json["estimatedFinishAt"] = optional_value(campaign.estimated_finish_at);
    json["createdAt"] = campaign.created_at;
    json["startedAt"] = optional_value(campaign.started_at);
    json["completedAt"] = optional_value(campaign.completed_at);
    json["interruptedAt"] = optional_value(campaign.interrupted_at);
    json["scheduledAt"] = optional_value(campaign.scheduled_at);
    json["missedAt"] = optional_value(campaign.missed_at);
    json["scheduleError"] = optional_value(campaign.schedule_error);
    return json;
}

// Text that does not parse gives the same empty list as a stored "[]", so a caller cannot tell the
// two apart.
std::vector<std::string> read_message_variants(std::string_view text) {
    auto value = parse_stored_json(text);
    if (!value || !value->is_array()) return {};
    std::vector<std::string> variants;
    variants.reserve(value->size());
    for (const auto& element : *value) {
        // One wrong element discards the whole list, including the texts already read: ["Hi",5]
        // gives no variants, not just "Hi".
        if (!element.is_string()) return {};
        variants.push_back(element.get<std::string>());
    }
    return variants;
}

}  // namespace qp::campaigns
