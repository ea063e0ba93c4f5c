// The detail read, the recipient visitor and the campaign lists on a real store.
#include "campaigns/campaign_queries.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "campaigns/campaign_store.hpp"
#include "support/store_fixture.hpp"
#include "unit/campaigns/campaign_rows.hpp"

namespace qp::campaigns {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Runs the campaign reads against rows that each test writes itself. SetUp adds the one account
// the campaigns hang on; a test then inserts a campaign with its recipients or log lines, calls
// the read under test and compares the answer with what was stored. The order of inserts matters:
// several expectations rest on the sequence of rows and on the ids they get.
class CampaignQueries : public qp::test::StoreTest {
protected:
    void SetUp() override {
        StoreTest::SetUp();
        // A fatal assertion in the base SetUp only returns from that function, so without this
        // check the insert below would run on a store that may not have opened.
        if (HasFatalFailure()) return;
        account_ = test::insert_account(db(), "Main");
    }

    // Uses EXPECT because ASSERT cannot be used in a function that returns a value. A failed query
    // is recorded and then reads as an empty list. The order of the rows is kept, so callers test
    // the sorting too.
    std::vector<std::string> names(const CampaignQuery& query) const {
        auto listed = list_campaigns(db(), query);
        EXPECT_TRUE(listed) << listed.error();
        std::vector<std::string> names;
        for (const auto& campaign : listed.value_or(std::vector<Campaign>{})) names.push_back(campaign.name);
        return names;
    }

    std::int64_t account_ = 0;
};

TEST_F(CampaignQueries, DisplayNameFallsBackToTheIdentifier) {
    const auto id = test::insert_campaign(db(), account_, "completed");
    struct Case {
        std::string data;
        std::string expected;
    };
    // The number in an expected identifier is the case's position plus one, so a case added in the
    // middle shifts those after it. A blank name falls back, but a usable one keeps its outer
    // blanks. Of two equal keys the last counts.
    const std::vector<Case> cases = {
        {"{}", "who_1"},
        {"not json", "who_2"},
        {R"({"name":"   "})", "who_3"},
        {R"({"name":"  Ann "})", "  Ann "},
        {R"({"name":5})", "who_5"},
        {R"({"inner":{"name":"Deep"}})", "who_6"},
        {R"({"name":"First","name":"Second"})", "Second"},
        {R"({"name":"Cut")", "who_8"},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        test::insert_recipient(db(), id, "who_" + std::to_string(i + 1), "pending", cases[i].data);
    }
    std::vector<std::string> shown;
    ASSERT_TRUE(for_each_recipient(db(), id, [&](const CampaignRecipient& recipient) {
        shown.push_back(recipient.display_name);
        return ok();
    }));
    // The sizes must agree before the loop, which indexes both lists by the same position and
    // relies on recipients being visited in insertion order.
    ASSERT_EQ(shown.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(shown[i], cases[i].expected) << cases[i].data;

    // A visitor's error stops the visit and is the answer.
    int visited = 0;
    auto stopped = for_each_recipient(db(), id, [&](const CampaignRecipient&) -> Status {
        ++visited;
        return fail("stop here");
    });
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error(), "stop here");
    EXPECT_EQ(visited, 1);
}

TEST_F(CampaignQueries, DetailsHoldEveryRecipientAndTheNewestLogs) {
    const auto id = test::insert_campaign(db(), account_, "running");
    auto empty = get_campaign_details(db(), id);
    ASSERT_TRUE(empty) << empty.error();
    EXPECT_THAT(empty->recipients, IsEmpty());
    EXPECT_THAT(empty->logs, IsEmpty());

    exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 600) "
         "INSERT INTO campaign_logs (campaign_id, level, event, message) SELECT " + std::to_string(id) +
         ", 'info', 'e', 'line ' || i FROM n");
    // The identifiers sort the other way round from the inserts, so finding Bee at position 0
    // below shows that recipients are not ordered by identifier.
    test::insert_recipient(db(), id, "b_first", "sent", R"({"name":"Bee"})");
    test::insert_recipient(db(), id, "a_second", "failed");
    exec("UPDATE campaign_recipients SET error_message = 'PEER_FLOOD', retry_count = 2 WHERE recipient_identifier = 'a_second'");
    auto details = get_campaign_details(db(), id);
    ASSERT_TRUE(details) << details.error();
    ASSERT_EQ(details->logs.size(), 500u);
    EXPECT_EQ(details->logs.front().message, "line 600");
    EXPECT_EQ(details->logs.back().message, "line 101");
    ASSERT_EQ(details->recipients.size(), 2u);
    EXPECT_EQ(details->recipients[0].display_name, "Bee");
    EXPECT_EQ(details->recipients[1].error_message, "PEER_FLOOD");
    EXPECT_EQ(details->recipients[1].retry_count, 2);

    auto missing = get_campaign_details(db(), 999);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), kCampaignNotFound);
    auto missing_text = campaign_details_text(db(), 999);
    ASSERT_FALSE(missing_text);
    EXPECT_EQ(missing_text.error(), kCampaignNotFound);
}

// The written answer must be exactly what the JSON library would write for the same details, including
// text that needs escaping and stored bytes that are not UTF-8.
TEST_F(CampaignQueries, WrittenDetailsMatchTheLibrarysText) {
    const auto id = test::insert_campaign(db(), account_, "completed", "Hi", "Quote \" and \\ and \x01");
    test::insert_recipient(db(), id, "tab\there", "sent", R"({"name":"Line\nbreak \u0007 \"q\" é 😀"})");
    test::insert_recipient(db(), id, "bad\xff\xfe utf8", "failed", "{}");
    test::insert_recipient(db(), id, "cut\xe2\x82", "pending", "{\"name\":\"x\xc3\"}");
    ASSERT_TRUE(add_log(db(), id, "warning", "flood", "wait \x7f done", 1));
    auto text = campaign_details_text(db(), id);
    ASSERT_TRUE(text) << text.error();
    auto details = get_campaign_details(db(), id);
    ASSERT_TRUE(details) << details.error();
    // The arguments ask for compact output with non-ASCII text left unescaped. The replace handler
    // puts U+FFFD where bytes are not valid UTF-8; the library's default handler would throw on
    // them.
    EXPECT_EQ(*text, to_json(*details).dump(-1, ' ', false, Json::error_handler_t::replace));
}

TEST_F(CampaignQueries, ListsByViewSearchAndStatus) {
    const auto add = [&](const std::string& name, const std::string& status) {
        return test::insert_campaign(db(), account_, status, "Hi", name);
    };
    add("Spring Sale", "running");
    add("Autumn", "paused");
    add("Draft one", "draft");
    add("Done", "completed");
    add("Stopped", "cancelled");
    add("Later", "scheduled");
    add("Gone by", "missed");
    // The id becomes the day, so each campaign has its own update time: Spring Sale gets
    // 2026-01-01 and Gone by 2026-01-07. This works only for one-digit ids.
    exec("UPDATE campaigns SET updated_at = '2026-01-0' || id");
    // Puts Done ahead of Stopped in the history, although its updated_at, 2026-01-04, is a day
    // older.
    exec("UPDATE campaigns SET completed_at = '2026-02-01' WHERE name = 'Done'");

    EXPECT_THAT(names({}), ElementsAre("Autumn", "Spring Sale"));
    EXPECT_THAT(names({.search = " spring "}), ElementsAre("Spring Sale"));
    // Neither name holds an underscore, yet both are expected, which fits LIKE reading it as any
    // one character.
    EXPECT_THAT(names({.search = "_"}), ElementsAre("Autumn", "Spring Sale"));
    // The status filter narrows the chosen view and does not switch views: completed campaigns
    // belong to the history, so the default view has none.
    EXPECT_THAT(names({.status = "completed"}), IsEmpty());
    EXPECT_THAT(names({.history = true}), ElementsAre("Done", "Stopped"));
    EXPECT_THAT(names({.status = " completed ", .history = true}), ElementsAre("Done"));
    // With both flags set, the scheduled view wins over the history.
    EXPECT_THAT(names({.history = true, .scheduled = true}), ElementsAre("Gone by", "Later"));
    for (const auto& query : {CampaignQuery{}, CampaignQuery{.history = true}, CampaignQuery{.scheduled = true}}) {
        for (const auto& name : names(query)) EXPECT_NE(name, "Draft one");
    }
}

}  // namespace
}  // namespace qp::campaigns
