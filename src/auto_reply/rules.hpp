// Automatic-reply rules as data: the records, the checks an input passes before it is stored, and the
// store of auto_reply_rules with its readers.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "campaigns/campaign_attachment.hpp"
#include "common/json.hpp"
#include "common/result.hpp"
#include "db/database.hpp"

namespace qp::auto_reply {

inline constexpr const char* kNameInvalid = "AUTO_REPLY_NAME_INVALID";
inline constexpr const char* kTriggerTypeInvalid = "AUTO_REPLY_TRIGGER_TYPE_INVALID";
inline constexpr const char* kTriggerInvalid = "AUTO_REPLY_TRIGGER_INVALID";
inline constexpr const char* kContentRequired = "AUTO_REPLY_CONTENT_REQUIRED";
inline constexpr const char* kMessageTooLong = "AUTO_REPLY_MESSAGE_TOO_LONG";
inline constexpr const char* kChatTypeRequired = "AUTO_REPLY_CHAT_TYPE_REQUIRED";
inline constexpr const char* kGroupRequired = "AUTO_REPLY_GROUP_REQUIRED";
inline constexpr const char* kOutsideActionInvalid = "AUTO_REPLY_OUTSIDE_ACTION_INVALID";
inline constexpr const char* kDaysInvalid = "AUTO_REPLY_DAYS_INVALID";
inline constexpr const char* kTimeInvalid = "AUTO_REPLY_TIME_INVALID";
inline constexpr const char* kCooldownInvalid = "AUTO_REPLY_COOLDOWN_INVALID";
inline constexpr const char* kAttachmentNotFound = "AUTO_REPLY_ATTACHMENT_NOT_FOUND";
inline constexpr const char* kRuleNotFound = "AUTO_REPLY_RULE_NOT_FOUND";

inline constexpr std::size_t kMaxNameBytes = 120;
inline constexpr std::size_t kMaxTriggerBytes = 512;
inline constexpr std::size_t kMaxMessageBytes = 4096;
inline constexpr std::size_t kMaxGroupIds = 200;
inline constexpr std::uint64_t kMaxCooldownSeconds = 2'592'000;

struct BusinessHours {
    bool enabled = false;
    std::vector<std::uint8_t> days{1, 2, 3, 4, 5};
    std::string start_time = "09:00";
    std::string end_time = "18:00";
    std::string outside_action = "ignore";

    bool operator==(const BusinessHours&) const = default;
};

Json to_json(const BusinessHours& hours);
// Missing keys take their defaults and other keys are ignored; a value of the wrong type (a day that is
// not an integer of 0..255 included) is refused with a short description of what was expected.
Result<BusinessHours> read_business_hours(const Json& value);

struct AutoReplyRule {
    std::int64_t id = 0;
    std::string name;
    bool enabled = true;
    std::int64_t account_id = 0;
    std::string account_label;
    std::string trigger_type;
    std::string trigger_text;
    std::string reply_message;
    std::optional<campaigns::CampaignAttachment> attachment;
    std::vector<std::string> chat_types;
    std::vector<std::string> selected_group_ids;
    BusinessHours business_hours;
    std::string away_message;
    std::uint64_t cooldown_seconds = 0;
    std::int64_t reply_count = 0;
    std::optional<std::string> last_triggered_at;
    std::string created_at;
    std::string updated_at;
};

Json to_json(const AutoReplyRule& rule);
Json to_json(const std::vector<AutoReplyRule>& rules);

struct AutoReplyRuleInput {
    std::string name;
    bool enabled = true;
    std::int64_t account_id = 0;
    std::string trigger_type;
    std::string trigger_text;
    std::string reply_message;
    std::optional<campaigns::CampaignAttachment> attachment;
    std::vector<std::string> chat_types;
    std::vector<std::string> selected_group_ids;
    BusinessHours business_hours;
    std::string away_message;
    std::uint64_t cooldown_seconds = 0;
};

struct AutoReplyQuery {
    std::string search;
    std::optional<std::int64_t> account_id;
    std::optional<bool> enabled;
};

struct TimeOfDay {
    int hour = 0;
    int minute = 0;
};

// One or two digits of hour (0..23), a colon, two digits of minute (0..59), and nothing else.
Result<TimeOfDay> parse_time(std::string_view text);

std::vector<std::string> clean_chat_types(std::vector<std::string> chat_types);
std::vector<std::string> clean_group_ids(std::vector<std::string> group_ids);
Status validate_business_hours(const BusinessHours& hours);
std::string serialize_attachment(const std::optional<campaigns::CampaignAttachment>& attachment);

// The file an unattended reply may send: the path as given must pass the attachment rule of
// campaigns::checked_attachment_file. Answers the resolved path, so that what is sent is what was checked.
Result<std::filesystem::path> checked_attachment_path(const std::string& path,
                                                      const std::filesystem::path& data_directory);

Status validate_input(const db::Database& database, const AutoReplyRuleInput& input);

Result<AutoReplyRule> get_rule(const db::Database& database, std::int64_t id);
Result<std::vector<AutoReplyRule>> list_rules(const db::Database& database, const AutoReplyQuery& query);
Result<AutoReplyRule> create_rule(const db::Database& database, const AutoReplyRuleInput& input);
Result<AutoReplyRule> update_rule(const db::Database& database, std::int64_t id, const AutoReplyRuleInput& input);
Result<AutoReplyRule> set_rule_enabled(const db::Database& database, std::int64_t id, bool enabled);
Status delete_rule(const db::Database& database, std::int64_t id);

// The enabled rules of an account whose trigger (type and text, as stored) is wanted, in the order that
// decides which one answers. One query, without the reply count and last trigger time, which the runner
// does not use and which would cost a pass over every rule's activity for every incoming message; the
// JSON columns are decoded only for the rules wanted.
using TriggerFilter = std::function<bool(std::string_view trigger_type, std::string_view trigger_text)>;
Result<std::vector<AutoReplyRule>> enabled_rules_for_runner(const db::Database& database, std::int64_t account_id,
                                                            const TriggerFilter& wanted);

}  // namespace qp::auto_reply
