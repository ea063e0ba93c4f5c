// The eight totals of the bots' analytics page: plain counts of stored rows at the moment of the call.
#pragma once

#include <cstdint>

#include "common/record.hpp"
#include "common/result.hpp"
#include "db/database.hpp"
#include "logging/diagnostic_logger.hpp"

namespace qp::bots {

struct BotAnalytics {
    std::int64_t bots = 0;
    std::int64_t active_bots = 0;
    std::int64_t subscribers = 0;
    std::int64_t conversations = 0;
    std::int64_t messages = 0;
    std::int64_t broadcasts = 0;
    std::int64_t sent_recipients = 0;
    std::int64_t failed_recipients = 0;

    static constexpr auto fields() {
        return std::tuple{field("bots", &BotAnalytics::bots),
                          field("activeBots", &BotAnalytics::active_bots),
                          field("subscribers", &BotAnalytics::subscribers),
                          field("conversations", &BotAnalytics::conversations),
                          field("messages", &BotAnalytics::messages),
                          field("broadcasts", &BotAnalytics::broadcasts),
                          field("sentRecipients", &BotAnalytics::sent_recipients),
                          field("failedRecipients", &BotAnalytics::failed_recipients)};
    }
};

// Fails only when the store cannot be opened. A count that fails is 0, so one damaged table still leaves
// the page its other figures; the failure goes to the log, since the figure alone would hide it.
Result<BotAnalytics> analytics(const db::Database& database, const logging::DiagnosticLogger& logger);

}  // namespace qp::bots
