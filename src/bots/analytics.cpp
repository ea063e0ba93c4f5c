/*
 * Fills a set of totals by running one counting query after another on a single connection, driven
 * by a table that ties a member to its log name and its SQL. Only a failed connect ends the call
 * with an error; a query that fails is logged under its name and the loop goes on to the next row.
 */
#include "bots/analytics.hpp"

namespace qp::bots {

Result<BotAnalytics> analytics(const db::Database& database, const logging::DiagnosticLogger& logger) {
    auto connection = QP_TRY(database.connect());
    BotAnalytics totals;
    // The counts run one after another, not in one transaction: a figure may be a write apart from the next.
    struct Count {
        // A pointer to member lets the one loop below store into a different total for each row.
        std::int64_t BotAnalytics::*member;
        const char* name;
        const char* sql;
    };
    const Count counts[] = {
        {&BotAnalytics::bots, "bots", "SELECT COUNT(*) FROM telegram_bots"},
        {&BotAnalytics::active_bots, "activeBots", "SELECT COUNT(*) FROM telegram_bots WHERE enabled=1"},
        {&BotAnalytics::subscribers, "subscribers", "SELECT COUNT(*) FROM bot_subscribers WHERE opted_out=0"},
        {&BotAnalytics::conversations, "conversations", "SELECT COUNT(*) FROM bot_conversations"},
        {&BotAnalytics::messages, "messages", "SELECT COUNT(*) FROM bot_messages"},
        {&BotAnalytics::broadcasts, "broadcasts", "SELECT COUNT(*) FROM bot_broadcasts"},
        {&BotAnalytics::sent_recipients, "sentRecipients", "SELECT COUNT(*) FROM bot_broadcast_recipients WHERE status='sent'"},
        {&BotAnalytics::failed_recipients, "failedRecipients", "SELECT COUNT(*) FROM bot_broadcast_recipients WHERE status='failed'"},
    };
    for (const auto& [member, name, sql] : counts) {
        const auto count = connection.query_int(sql);
        if (count) {
            // A failed count skips this store, so its member keeps the 0 it was initialized with.
            totals.*member = *count;
            continue;
        }
        (void)logger.write("WARN", "bot_analytics_failed", name);
    }
    return totals;
}

}  // namespace qp::bots
