/*
 * Checks the counters of dashboard_summary on an empty store, on seeded rows and with a table
 * missing. The seeded rows sit on the edges of the counting rules, such as an empty string beside
 * NULL or a state in other letter case, so a loosened rule changes a number.
 */
#include "db/dashboard.hpp"

#include <gtest/gtest.h>

#include "support/store_fixture.hpp"

namespace qp::db::testing {
namespace {

using qp::test::StoreTest;

class Dashboard : public StoreTest {};

TEST_F(Dashboard, new_database_counts_sixteen_zeros_in_key_order) {
    auto summary = dashboard_summary(db());
    ASSERT_TRUE(summary) << summary.error();
    // SQL's SUM gives NULL over no rows, so the message totals have to be turned into 0.
    EXPECT_EQ(to_json(*summary).dump(),
              R"({"totalAccounts":0,"onlineAccounts":0,"offlineAccounts":0,"totalContacts":0,)"
              R"("contactsWithPhone":0,"contactsWithUsername":0,"importedContacts":0,"telegramSyncedContacts":0,)"
              R"("optedOutContacts":0,"totalCampaigns":0,"activeCampaigns":0,"scheduledCampaigns":0,)"
              R"("completedCampaigns":0,"messagesSent":0,"failedMessages":0,"skippedRecipients":0})");
}

TEST_F(Dashboard, counters_follow_their_rules) {
    exec(R"sql(
INSERT INTO telegram_accounts (local_label, session_directory, account_uuid, api_id, connection_state) VALUES
    ('A', '/a', 'a', 1, 'connected'), ('B', '/b', 'b', 1, 'connecting'), ('C', '/c', 'c', 1, 'Connected');
INSERT INTO contacts (phone_number, telegram_username, source, consent_status, is_opted_out) VALUES
    ('+601', 'ana', 'import', 'opted_out', 1),
    ('', '', 'telegram_sync', 'unknown', 0),
    (NULL, 'bo', 'manual', 'consented', 1),
    ('+602', NULL, 'import', 'opted_out', 0);
INSERT INTO campaigns (name, status, sent_count, failed_count, skipped_count) VALUES
    ('1', 'paused', 5, 1, 0), ('2', 'running', 2, 0, 1), ('3', 'draft', 0, 0, 0), ('4', 'scheduled', 0, 0, 0),
    ('5', 'completed', 10, 2, 3), ('6', 'partially_completed', 1, 1, 1), ('7', 'cancelled', 0, 0, 0),
    ('8', 'rate_limited', 0, 0, 0);
)sql");
    auto s = dashboard_summary(db()).value();
    EXPECT_EQ(s.total_accounts, 3);
    // The state is matched in exact case: "connecting" and "Connected" both count as offline.
    EXPECT_EQ(s.online_accounts, 1);
    EXPECT_EQ(s.offline_accounts, 2);
    EXPECT_EQ(s.total_contacts, 4);
    // An empty string and NULL both count as no phone number, which leaves '+601' and '+602'.
    EXPECT_EQ(s.contacts_with_phone, 2);
    EXPECT_EQ(s.contacts_with_username, 2);
    EXPECT_EQ(s.imported_contacts, 2);
    EXPECT_EQ(s.telegram_synced_contacts, 1);
    // Either the flag or the status "opted_out" is enough: contacts 1, 3 and 4 count, and contact
    // 1, which has both, counts once.
    EXPECT_EQ(s.opted_out_contacts, 3);
    EXPECT_EQ(s.total_campaigns, 8);
    EXPECT_EQ(s.active_campaigns, 3);
    EXPECT_EQ(s.scheduled_campaigns, 1);
    // "partially_completed" counts as completed, beside "completed" itself.
    EXPECT_EQ(s.completed_campaigns, 2);
    // The sums are not limited to finished campaigns: 5 + 2 + 10 + 1 = 18 sent, 1 + 2 + 1 = 4
    // failed and 1 + 3 + 1 = 5 skipped.
    EXPECT_EQ(s.messages_sent, 18);
    EXPECT_EQ(s.failed_messages, 4);
    EXPECT_EQ(s.skipped_recipients, 5);
}

TEST_F(Dashboard, a_failing_statement_fails_the_whole_summary) {
    // Accounts and contacts could still be counted, yet the caller gets an error and no partial
    // summary.
    exec("DROP TABLE report_exports; DROP TABLE campaign_logs; DROP TABLE campaign_recipients; DROP TABLE campaigns");
    auto summary = dashboard_summary(db());
    ASSERT_FALSE(summary);
    EXPECT_EQ(summary.error(), "Unable to load dashboard statistics: no such table: campaigns");
}

}  // namespace
}  // namespace qp::db::testing
