/*
 * Counts accounts, contacts and campaigns and adds up the campaigns' message counters, all driven
 * by one table that ties a JSON key, a summary field and an SQL statement together.
 * dashboard_summary walks the table to fill a DashboardSummary from the database; to_json walks it
 * again to write the summary out. A new counter therefore needs a field in the struct and a row
 * here, and neither loop changes.
 */
#include "db/dashboard.hpp"

namespace qp::db {

namespace {

struct Counter {
    const char* key;
    // A pointer to member, so that one loop can write and another read whichever field a row
    // names; a counter's field has to be std::int64_t to fit.
    std::int64_t DashboardSummary::*member;
    // Has to yield one integer. SUM over an empty campaigns table is NULL in SQL, which is why the
    // summing statements wrap it in COALESCE(..., 0).
    const char* sql;
};

// Key order is the serialised order; the statements run in the same order.
constexpr Counter kCounters[] = {
    {"totalAccounts", &DashboardSummary::total_accounts, "SELECT COUNT(*) FROM telegram_accounts"},
    {"onlineAccounts", &DashboardSummary::online_accounts,
     "SELECT COUNT(*) FROM telegram_accounts WHERE connection_state = 'connected'"},
    {"offlineAccounts", &DashboardSummary::offline_accounts,
     "SELECT COUNT(*) FROM telegram_accounts WHERE connection_state <> 'connected'"},
    {"totalContacts", &DashboardSummary::total_contacts, "SELECT COUNT(*) FROM contacts"},
    {"contactsWithPhone", &DashboardSummary::contacts_with_phone,
     "SELECT COUNT(*) FROM contacts WHERE phone_number IS NOT NULL AND phone_number <> ''"},
    {"contactsWithUsername", &DashboardSummary::contacts_with_username,
     "SELECT COUNT(*) FROM contacts WHERE telegram_username IS NOT NULL AND telegram_username <> ''"},
    {"importedContacts", &DashboardSummary::imported_contacts, "SELECT COUNT(*) FROM contacts WHERE source = 'import'"},
    {"telegramSyncedContacts", &DashboardSummary::telegram_synced_contacts,
     "SELECT COUNT(*) FROM contacts WHERE source = 'telegram_sync'"},
    {"optedOutContacts", &DashboardSummary::opted_out_contacts,
     "SELECT COUNT(*) FROM contacts WHERE consent_status = 'opted_out' OR is_opted_out = 1"},
    {"totalCampaigns", &DashboardSummary::total_campaigns, "SELECT COUNT(*) FROM campaigns"},
    {"activeCampaigns", &DashboardSummary::active_campaigns,
     "SELECT COUNT(*) FROM campaigns WHERE status IN ('queued', 'running', 'paused', 'waiting', 'rate_limited')"},
    {"scheduledCampaigns", &DashboardSummary::scheduled_campaigns,
     "SELECT COUNT(*) FROM campaigns WHERE status = 'scheduled'"},
    {"completedCampaigns", &DashboardSummary::completed_campaigns,
     "SELECT COUNT(*) FROM campaigns WHERE status IN ('completed', 'partially_completed')"},
    {"messagesSent", &DashboardSummary::messages_sent, "SELECT COALESCE(SUM(sent_count), 0) FROM campaigns"},
    {"failedMessages", &DashboardSummary::failed_messages, "SELECT COALESCE(SUM(failed_count), 0) FROM campaigns"},
    {"skippedRecipients", &DashboardSummary::skipped_recipients,
     "SELECT COALESCE(SUM(skipped_count), 0) FROM campaigns"},
};

}  // namespace

Json to_json(const DashboardSummary& summary) {
    Json json = Json::object();
    for (const auto& counter : kCounters) json[counter.key] = summary.*counter.member;
    return json;
}

Result<DashboardSummary> dashboard_summary(const Database& database) {
    auto connection = QP_TRY(database.connect());
    DashboardSummary summary;
    for (const auto& counter : kCounters) {
        auto value = connection.query_int(counter.sql);
        // Leaving here drops the counters already filled in, so a caller cannot mistake a 0 left
        // by default for a count.
        if (!value) return fail("Unable to load dashboard statistics: " + value.error());
        summary.*counter.member = *value;
    }
    return summary;
}

}  // namespace qp::db
