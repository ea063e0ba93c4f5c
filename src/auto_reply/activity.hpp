// What the rules did: the per-conversation cooldowns, the activity rows with their live event, and the
// overview's list and daily counts.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "auto_reply/rules.hpp"
#include "common/json.hpp"
#include "common/record.hpp"
#include "common/result.hpp"
#include "db/database.hpp"
#include "platform/shell.hpp"

namespace qp::auto_reply {

inline constexpr const char* kActivityEvent = "auto-reply-activity";
inline constexpr std::uint32_t kDefaultActivityLimit = 50;
inline constexpr std::uint32_t kMaxActivityLimit = 200;

struct AutoReplyActivity {
    std::int64_t id = 0;
    std::int64_t rule_id = 0;
    std::string rule_name;
    std::int64_t account_id = 0;
    std::string account_label;
    std::string chat_id;
    std::string chat_title;
    std::string outcome;
    std::string detail;
    std::optional<std::string> sent_message_id;
    std::string created_at;

    static constexpr auto fields() {
        return std::tuple{
            field("id", &AutoReplyActivity::id),
            field("ruleId", &AutoReplyActivity::rule_id),
            field("ruleName", &AutoReplyActivity::rule_name),
            field("accountId", &AutoReplyActivity::account_id),
            field("accountLabel", &AutoReplyActivity::account_label),
            field("chatId", &AutoReplyActivity::chat_id),
            field("chatTitle", &AutoReplyActivity::chat_title),
            field("outcome", &AutoReplyActivity::outcome),
            field("detail", &AutoReplyActivity::detail),
            field("sentMessageId", &AutoReplyActivity::sent_message_id),
            field("createdAt", &AutoReplyActivity::created_at),
        };
    }
};

struct AutoReplySummary {
    std::int64_t total_rules = 0;
    std::int64_t enabled_rules = 0;
    std::int64_t replies_today = 0;
    std::int64_t away_replies_today = 0;
    std::int64_t cooldown_skips_today = 0;
    std::int64_t failures_today = 0;

    static constexpr auto fields() {
        return std::tuple{
            field("totalRules", &AutoReplySummary::total_rules),
            field("enabledRules", &AutoReplySummary::enabled_rules),
            field("repliesToday", &AutoReplySummary::replies_today),
            field("awayRepliesToday", &AutoReplySummary::away_replies_today),
            field("cooldownSkipsToday", &AutoReplySummary::cooldown_skips_today),
            field("failuresToday", &AutoReplySummary::failures_today),
        };
    }
};

Json to_json(const AutoReplyActivity& activity);
Json to_json(const std::vector<AutoReplyActivity>& activity);
Json to_json(const AutoReplySummary& summary);

// One incoming message as the runtime hands it over.
struct IncomingAutoReply {
    std::int64_t account_id = 0;
    std::string chat_id;     // signed 64-bit, decimal
    std::string message_id;  // signed 64-bit, decimal
    std::string text;        // trimmed, never empty
};

// A short code for a send error, safe to store and show: it never carries Telegram's own text.
std::string safe_error(const std::string& error);

Result<bool> cooldown_active(const db::Database& database, const AutoReplyRule& rule, std::int64_t account_id,
                             const std::string& chat_id);
Status update_cooldown(const db::Database& database, std::int64_t rule_id, std::int64_t account_id,
                       const std::string& chat_id);
// Whether this rule has already handled this incoming message.
Result<bool> activity_exists(const db::Database& database, std::int64_t rule_id, std::int64_t account_id,
                             const std::string& incoming_message_id);
// Inserts the row unless the rule already handled the message; an inserted row is read back and emitted
// to every window (events may be null: nobody listens).
Status record_activity(const db::Database& database, platform::EventSink* events, const AutoReplyRule& rule,
                       const IncomingAutoReply& incoming, const std::string& chat_title, const std::string& outcome,
                       const std::string& detail, const std::optional<std::string>& sent_message_id);

// Newest first; a missing limit lists 50, and any limit is held within 1..200.
Result<std::vector<AutoReplyActivity>> list_activity(const db::Database& database,
                                                     std::optional<std::uint32_t> limit);
Result<AutoReplySummary> summary(const db::Database& database);

}  // namespace qp::auto_reply
