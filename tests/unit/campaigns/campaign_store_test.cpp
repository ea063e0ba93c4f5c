// The campaign record as stored and read back, and the store operations the engine's parts share.
#include "campaigns/campaign_store.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/store_fixture.hpp"
#include "unit/campaigns/campaign_rows.hpp"

namespace qp::campaigns {
namespace {

using ::testing::ElementsAre;
using test::insert_account;
using test::insert_campaign;
using test::insert_recipient;

// Checks how a campaign row is read back and what the shared store operations write. SetUp leaves
// one account and one draft campaign without recipients, and the tests shape that campaign with
// raw SQL before calling the function under test. Results are checked either through get_campaign
// and to_json or by reading single columns directly, so that a fault in the read code cannot hide
// one in the write code.
class CampaignStore : public qp::test::StoreTest {
protected:
    void SetUp() override {
        StoreTest::SetUp();
        if (HasFatalFailure()) return;
        account_ = insert_account(db(), "Sales desk");
        campaign_ = insert_campaign(db(), account_, "draft");
        // The insert helpers answer -1 after a non-fatal failure. This fatal check keeps the test
        // body from running against a campaign id that no row has.
        ASSERT_GT(campaign_, 0);
    }

    // COALESCE turns an SQL NULL into the text NULL, so that an unset column can be compared as a
    // string. The column name is pasted into the statement as it stands and must be a real column
    // of the table.
    std::string recipient_column(std::int64_t id, const std::string& column) const {
        return query_text(fmt::format("SELECT COALESCE({}, 'NULL') FROM campaign_recipients WHERE id = {}", column, id));
    }

    std::int64_t account_ = 0;
    std::int64_t campaign_ = 0;
};

TEST_F(CampaignStore, a_campaign_reads_as_the_28_keys_in_order) {
    // Doubled braces are how fmt writes a single one: the stored audience is {"tagIds":[2]}.
    exec(fmt::format(
        "UPDATE campaigns SET audience_type = 'tags', audience_config = '{{\"tagIds\":[2]}}', "
        "message_variants = '[\"Hi\",\"Hey\"]', attachment_manifest = '[{{\"path\":\"/a.pdf\"}}]', "
        "min_delay_seconds = 3, max_delay_seconds = 9, notes = 'n', current_recipient = 'Ana', "
        "current_delay_seconds = 4, scheduled_at = '2030-01-01T02:00:00+00:00' WHERE id = {}",
        campaign_));
    insert_recipient(db(), campaign_, "a", "pending");
    insert_recipient(db(), campaign_, "b", "sent");

    auto campaign = get_campaign(db(), campaign_);
    ASSERT_TRUE(campaign) << campaign.error();
    const auto json = to_json(*campaign);
    std::vector<std::string> keys;
    // Collects the keys in iteration order, so the comparison needs a Json type that keeps
    // insertion order. One that sorts its keys would put accountId first.
    for (const auto& [key, value] : json.items()) keys.push_back(key);
    EXPECT_THAT(keys, ElementsAre("id", "name", "accountId", "accountLabel", "audienceType", "audience", "message",
                                  "messageVariants", "attachments", "minDelaySeconds", "maxDelaySeconds", "notes",
                                  "status", "totalRecipients", "sentCount", "failedCount", "skippedCount",
                                  "pendingCount", "currentRecipient", "currentDelaySeconds", "estimatedFinishAt",
                                  "createdAt", "startedAt", "completedAt", "interruptedAt", "scheduledAt", "missedAt",
                                  "scheduleError"));
    EXPECT_EQ(json["accountLabel"], "Sales desk");
    EXPECT_EQ(json["audience"]["tagIds"], Json::parse("[2]"));
    EXPECT_EQ(json["messageVariants"], Json::parse(R"(["Hi","Hey"])"));
    // Only the path was stored; the other attachment fields are filled in as empty strings.
    EXPECT_EQ(json["attachments"], Json::parse(R"([{"path":"/a.pdf","name":"","caption":"","mediaType":""}])"));
    EXPECT_EQ(json["minDelaySeconds"], 3);
    EXPECT_EQ(json["currentDelaySeconds"], 4);
    // Counted from the recipients on each read: of the two inserted above, only the pending one
    // qualifies.
    EXPECT_EQ(json["pendingCount"], 1);
    EXPECT_EQ(json["totalRecipients"], 0);  // the stored counter, until a recount
    EXPECT_EQ(json["startedAt"], nullptr);
    EXPECT_EQ(json["scheduledAt"], "2030-01-01T02:00:00+00:00");

    auto missing = get_campaign(db(), campaign_ + 100);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "CAMPAIGN_NOT_FOUND");
}

TEST_F(CampaignStore, odd_stored_values_read_as_their_empty_forms) {
    struct Case {
        const char* assignment;
        const char* key;
        Json expected;
    };
    // One bad element empties the whole value: the number 1 among the variants also discards "a",
    // and a null contactIds also discards the valid tagIds. Negative delays read as 0.
    const Case cases[] = {
        {"min_delay_seconds = -5", "minDelaySeconds", 0},
        {"max_delay_seconds = -1", "maxDelaySeconds", 0},
        {"current_delay_seconds = -2", "currentDelaySeconds", 0},
        {"message_variants = 'not json'", "messageVariants", Json::array()},
        {"message_variants = '[\"a\",1]'", "messageVariants", Json::array()},
        {"attachment_manifest = '[{\"caption\":5}]'", "attachments", Json::array()},
        {"audience_config = '{\"contactIds\":null,\"tagIds\":[1]}'", "audience",
         Json::parse(R"({"contactIds":[],"tagIds":[],"groupIds":[],"usernames":[],"includeAll":false,"savedAudienceId":null})")},
    };
    for (const auto& c : cases) {
        // The changes pile up on the same row, as nothing is restored between cases; each case
        // therefore looks only at its own key. The assignment is an argument and not part of the
        // format string, so its braces are not doubled.
        exec(fmt::format("UPDATE campaigns SET {} WHERE id = {}", c.assignment, campaign_));
        auto campaign = get_campaign(db(), campaign_);
        ASSERT_TRUE(campaign) << c.assignment << ": " << campaign.error();
        EXPECT_EQ(to_json(*campaign)[c.key], c.expected) << c.assignment;
    }
}

TEST_F(CampaignStore, a_campaign_whose_account_is_gone_still_loads) {
    exec("PRAGMA foreign_keys = OFF; DELETE FROM telegram_accounts;");
    auto campaign = get_campaign(db(), campaign_);
    ASSERT_TRUE(campaign) << campaign.error();
    EXPECT_EQ(campaign->account_label, "");
    EXPECT_EQ(campaign->account_id, account_);
}

TEST_F(CampaignStore, pending_counts_and_the_next_recipient) {
    // Inserted so that ids and identifiers differ in order: the lowest pending id goes first.
    const auto first = insert_recipient(db(), campaign_, "r7", "sent");
    const auto second = insert_recipient(db(), campaign_, "r3", "rate_limited");
    const auto third = insert_recipient(db(), campaign_, "r5", "pending", R"({"name":"Ana"})");
    insert_recipient(db(), campaign_, "r1", "processing");
    insert_recipient(db(), campaign_, "r2", "pending");
    (void)first;
    (void)second;

    // The two counts differ on purpose. This one takes only the status pending, here r5 and r2.
    // The campaign's own pending_count also takes rate_limited and processing, which adds r3 and
    // r1 and makes 4.
    EXPECT_EQ(pending_count(db(), campaign_).value_or(-1), 2);
    EXPECT_EQ(get_campaign(db(), campaign_)->pending_count, 4);
    auto next = next_recipient(db(), campaign_);
    ASSERT_TRUE(next) << next.error();
    // The result wraps an optional: the outer check is for a store error, the inner one for
    // whether a recipient is left.
    ASSERT_TRUE(next->has_value());
    EXPECT_EQ((*next)->id, third);
    EXPECT_EQ((*next)->recipient_identifier, "r5");
    EXPECT_EQ((*next)->recipient_type, "username");
    EXPECT_EQ((*next)->recipient_data, Json::parse(R"({"name":"Ana"})"));

    exec(fmt::format("UPDATE campaign_recipients SET status = 'sent' WHERE campaign_id = {} AND status = 'pending'", campaign_));
    // The rate_limited and processing rows are still there, but only pending ones are handed out.
    // Having none left is a success with an empty optional, not an error.
    next = next_recipient(db(), campaign_);
    ASSERT_TRUE(next) << next.error();
    EXPECT_FALSE(next->has_value());
}

TEST_F(CampaignStore, recipient_data_that_does_not_parse_reads_as_an_empty_object) {
    // Broken data must not block the queue: the recipient is still handed out, with an empty
    // object in place of its data.
    insert_recipient(db(), campaign_, "r1", "pending", "{broken");
    auto next = next_recipient(db(), campaign_);
    ASSERT_TRUE(next && next->has_value());
    EXPECT_EQ((*next)->recipient_data, Json::object());
}

TEST_F(CampaignStore, marking_a_recipient_moves_the_attempt_time_only_for_processing_and_failed) {
    struct Case {
        const char* status;
        std::optional<std::string> error;
        bool attempt_moves;
    };
    const Case cases[] = {
        {"processing", std::nullopt, true}, {"failed", "CHAT_SEND_FAILED: x", true},
        {"sent", std::nullopt, false},      {"invalid", "RECIPIENT_HAS_NO_TELEGRAM_ID_OR_USERNAME", false},
        {"skipped", "CAMPAIGN_CANCELLED", false},
    };
    for (const auto& c : cases) {
        const auto id = insert_recipient(db(), campaign_, std::string("r-") + c.status);
        // Both times are set far back because they are stored to the second; a mark made within
        // the same second as the insert would otherwise look as if it had moved nothing.
        exec(fmt::format("UPDATE campaign_recipients SET last_attempt_at = '2001-01-01 00:00:00', "
                         "status_updated_at = '2001-01-01 00:00:00' WHERE id = {}", id));
        auto marked = mark_recipient(db(), campaign_, id, c.status, c.error);
        ASSERT_TRUE(marked) << marked.error();
        EXPECT_EQ(recipient_column(id, "status"), c.status);
        // A mark without an error must leave the column NULL, which the helper shows as the text
        // NULL.
        EXPECT_EQ(recipient_column(id, "error_message"), c.error.value_or("NULL")) << c.status;
        EXPECT_NE(recipient_column(id, "status_updated_at"), "2001-01-01 00:00:00") << c.status;
        EXPECT_EQ(recipient_column(id, "last_attempt_at") != "2001-01-01 00:00:00", c.attempt_moves) << c.status;
    }

    // Both ids must match: a recipient of another campaign is left alone.
    const auto other = insert_campaign(db(), account_, "draft");
    // Marking with the wrong campaign id still succeeds; it simply changes no row, so callers
    // cannot learn of a mismatch from the result.
    const auto foreign = insert_recipient(db(), other, "foreign");
    ASSERT_TRUE(mark_recipient(db(), campaign_, foreign, "sent", std::nullopt));
    EXPECT_EQ(recipient_column(foreign, "status"), "pending");
}

TEST_F(CampaignStore, counters_are_recounted_from_the_recipients) {
    // One recipient for each of nine statuses. The expected counters 1, 3, 2 and 3 add up to that
    // total, so no status is left out or counted twice. A new status needs a place in one of them.
    for (const char* status : {"sent", "failed", "invalid", "uncertain", "skipped", "opted_out", "pending",
                               "processing", "rate_limited"}) {
        insert_recipient(db(), campaign_, std::string("r-") + status, status);
    }
    // The stored count starts out wrong to show that a recount replaces it: the result must be 1,
    // not 41.
    exec(fmt::format("UPDATE campaigns SET sent_count = 40, updated_at = '2001-01-01 00:00:00' WHERE id = {}", campaign_));
    ASSERT_TRUE(refresh_counts(db(), campaign_));
    auto campaign = get_campaign(db(), campaign_);
    ASSERT_TRUE(campaign) << campaign.error();
    EXPECT_EQ(campaign->total_recipients, 9);
    EXPECT_EQ(campaign->sent_count, 1);
    EXPECT_EQ(campaign->failed_count, 3);
    EXPECT_EQ(campaign->skipped_count, 2);
    EXPECT_EQ(campaign->pending_count, 3);
    EXPECT_NE(query_text(fmt::format("SELECT updated_at FROM campaigns WHERE id = {}", campaign_)), "2001-01-01 00:00:00");
}

TEST_F(CampaignStore, log_rows_keep_level_event_message_and_recipient) {
    const auto recipient = insert_recipient(db(), campaign_, "ana");
    ASSERT_TRUE(add_log(db(), campaign_, "info", "queued", "Campaign queued"));
    ASSERT_TRUE(add_log(db(), campaign_, "error", "recipient_failed", "ana: boom", recipient));
    // The inner ORDER BY fixes the order in which lines are joined. COALESCE is needed because
    // joining a NULL with || gives NULL, and group_concat skips NULLs, so the line without a
    // recipient would vanish.
    EXPECT_EQ(query_text("SELECT group_concat(level || '|' || event || '|' || message || '|' || "
                         "COALESCE(recipient_id, 'NULL'), ';') FROM (SELECT * FROM campaign_logs ORDER BY id)"),
              "info|queued|Campaign queued|NULL;error|recipient_failed|ana: boom|" + std::to_string(recipient));

    // A line for a campaign that does not exist is refused. Only the start of the message is
    // compared, as the detail after it varies with the cause.
    auto refused = add_log(db(), campaign_ + 100, "info", "queued", "Campaign queued");
    ASSERT_FALSE(refused);
    EXPECT_THAT(refused.error(), ::testing::StartsWith("Unable to write campaign log: "));
}

TEST(CampaignDisplayName, is_a_non_blank_name_as_stored_else_the_identifier) {
    struct Case {
        const char* data;
        const char* expected;
    };
    const Case cases[] = {
        {R"({"name":"  Ana  "})", "  Ana  "},
        {R"({"name":"   "})", "@ana"},
        {R"({"name":"\u3000\n"})", "@ana"},
        {R"({"name":42})", "@ana"},
        {R"({"name":null})", "@ana"},
        {R"({})", "@ana"},
        {R"(["Ana"])", "@ana"},
    };
    for (const auto& c : cases) EXPECT_EQ(display_name(Json::parse(c.data), "@ana"), c.expected) << c.data;
}

}  // namespace
}  // namespace qp::campaigns
