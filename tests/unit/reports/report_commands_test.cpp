// The report commands through the real dispatcher and runtime, on a real store in a temporary directory.
#include "commands/report_commands.hpp"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdexcept>

#include "db/sqlite.hpp"
#include "support/dispatcher_fixture.hpp"

namespace qp::commands {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

class ReportCommands : public test::DispatcherTest {
protected:
    ReportCommands() : DispatcherTest("report-commands") {}

    void register_commands(Dispatcher& dispatcher) override { register_report_commands(dispatcher); }

    void TearDown() override {
        set_report_command_fault(nullptr);
        DispatcherTest::TearDown();
    }

    void sql(const std::string& statement) {
        auto connection = database().connect();
        ASSERT_TRUE(connection) << connection.error();
        auto done = connection->exec(statement);
        ASSERT_TRUE(done) << statement << ": " << done.error();
    }

    // A campaign row with its counters; the times are SQL expressions ("NULL", "'2026-01-01 10:00:00'").
    std::int64_t campaign(const std::string& name, const std::string& status, int total, int sent, int failed = 0,
                          int skipped = 0, const std::string& started = "NULL", const std::string& completed = "NULL",
                          const std::string& account = "NULL") {
        sql(fmt::format("INSERT INTO campaigns (name, status, total_recipients, sent_count, failed_count, "
                        "skipped_count, started_at, completed_at, account_id) VALUES ('{}', '{}', {}, {}, {}, {}, "
                        "{}, {}, {})",
                        name, status, total, sent, failed, skipped, started, completed, account));
        auto connection = database().connect();
        return connection ? connection->query_int("SELECT MAX(id) FROM campaigns").value_or(0) : 0;
    }

    Json list(const Json& query) { return ok("list_campaign_reports", Json{{"query", query}}); }

    static std::vector<std::string> names(const Json& page) {
        std::vector<std::string> out;
        for (const auto& item : page["items"]) out.push_back(item["name"].get<std::string>());
        return out;
    }
};

TEST_F(ReportCommands, no_campaigns) {
    const auto page = list(Json::object());
    EXPECT_EQ(page.dump(),
              R"({"overview":{"totalCampaigns":0,"totalRecipients":0,"sent":0,"failed":0,"skipped":0,)"
              R"("averageCompletion":0.0},"items":[],"total":0,"page":1,"pageSize":10,"pageCount":0})");
}

TEST_F(ReportCommands, page_and_size_are_clamped) {
    for (int i = 0; i < 12; ++i) {
        campaign(fmt::format("C{:02}", i), "draft", 0, 0);
        sql(fmt::format("UPDATE campaigns SET created_at = '2026-01-01 10:00:{:02}' WHERE name = 'C{:02}'", i, i));
    }
    struct Case {
        Json query;
        std::int64_t page, page_size, page_count;
        std::size_t items;
    };
    for (const auto& c : std::vector<Case>{
             {{{"pageSize", 5}}, 1, 10, 2, 10},
             {{{"pageSize", 500}}, 1, 100, 1, 12},
             {{{"pageSize", -1}}, 1, 10, 2, 10},
             {{{"page", -3}}, 1, 10, 2, 10},
             {{{"page", 0}}, 1, 10, 2, 10},
             {{{"page", 2}}, 2, 10, 2, 2},
             {{{"page", 3}}, 3, 10, 2, 0},
             // An offset past 64 bits is past every row, not an error.
             {{{"page", std::numeric_limits<std::int64_t>::max()}, {"pageSize", 100}},
              std::numeric_limits<std::int64_t>::max(), 100, 1, 0},
         }) {
        SCOPED_TRACE(c.query.dump());
        const auto page = list(c.query);
        EXPECT_EQ(page["page"], c.page);
        EXPECT_EQ(page["pageSize"], c.page_size);
        EXPECT_EQ(page["pageCount"], c.page_count);
        EXPECT_EQ(page["total"], 12);
        EXPECT_EQ(page["overview"]["totalCampaigns"], 12) << "the totals cover every match, not the page";
        EXPECT_EQ(page["items"].size(), c.items);
    }
    // Newest first.
    EXPECT_THAT(names(list({{"page", 2}})), ElementsAre("C01", "C00"));
}

TEST_F(ReportCommands, rows_and_totals) {
    sql("INSERT INTO telegram_accounts (id, local_label, session_directory) VALUES (4, 'Sales desk', 's4')");
    const auto two_of_three =
        campaign("Spring", "partially_completed", 3, 1, 1, 0, "'2026-03-01 10:00:00'", "'2026-03-01 10:01:30'", "4");
    sql(fmt::format("UPDATE campaigns SET interrupted_at = '2026-03-01 10:00:30' WHERE id = {}", two_of_three));
    const auto page = list(Json::object());
    ASSERT_EQ(page["items"].size(), 1u);
    EXPECT_EQ(page["items"][0].dump(),
              fmt::format(R"({{"campaignId":{},"name":"Spring","accountLabel":"Sales desk","status":)"
                          R"("partially_completed","totalRecipients":3,"sent":1,"failed":1,"skipped":0,)"
                          R"("startTime":"2026-03-01 10:00:00","endTime":"2026-03-01 10:01:30","durationSeconds":90,)"
                          R"("completionPercentage":66.7,"interruptedAt":"2026-03-01 10:00:30","lastExportedAt":null}})",
                          two_of_three));

    // 1 of 1 and 0 of 99 weigh recipients: 1 %, not the mean of 100 % and 0 %.
    sql("DELETE FROM campaigns");
    campaign("One", "completed", 1, 1);
    campaign("Many", "failed", 99, 0);
    campaign("Empty", "draft", 0, 0);
    const auto totals = list(Json::object());
    EXPECT_EQ(totals["overview"].dump(),
              R"({"totalCampaigns":3,"totalRecipients":100,"sent":1,"failed":0,"skipped":0,"averageCompletion":1.0})");
    for (const auto& item : totals["items"]) {
        if (item["name"] == "Empty") {
            EXPECT_EQ(item["completionPercentage"], 0.0);
        }
        if (item["name"] == "One") {
            EXPECT_EQ(item["completionPercentage"], 100.0);
        }
    }
}

TEST_F(ReportCommands, durations) {
    campaign("Draft", "draft", 0, 0);
    campaign("Backwards", "completed", 0, 0, 0, 0, "'2026-03-01 10:00:00'", "'2026-03-01 09:00:00'");
    campaign("Running", "running", 5, 1, 0, 0, "datetime('now', '-90 seconds')");
    std::map<std::string, Json> by_name;
    const auto page = list(Json::object());
    for (const auto& item : page["items"]) by_name[item["name"].get<std::string>()] = item;
    EXPECT_TRUE(by_name["Draft"]["durationSeconds"].is_null());
    EXPECT_EQ(by_name["Backwards"]["durationSeconds"], 0);
    // Counted up to the query; the store's clock may have ticked once between the insert and the read.
    const auto running = by_name["Running"]["durationSeconds"].get<std::int64_t>();
    EXPECT_GE(running, 90);
    EXPECT_LE(running, 91);
    EXPECT_TRUE(by_name["Running"]["endTime"].is_null());
}

TEST_F(ReportCommands, search_and_status_filter) {
    sql("INSERT INTO telegram_accounts (id, local_label, session_directory) VALUES (4, 'Sales desk', 's4')");
    campaign("Spring Sale", "completed", 0, 0);
    campaign("Autumn", "paused", 0, 0, 0, 0, "NULL", "NULL", "4");
    campaign("Winter", "paused", 0, 0);
    campaign("100% real", "draft", 0, 0);
    struct Case {
        Json query;
        std::vector<std::string> names;
    };
    for (const auto& c : std::vector<Case>{
             {{{"search", "  spring "}}, {"Spring Sale"}},
             {{{"search", "SALES"}}, {"Autumn"}},
             {{{"status", "paused"}, {"search", "desk"}}, {"Autumn"}},
             {{{"status", " paused"}}, {"Autumn", "Winter"}},
             {{{"status", "Paused"}}, {}},
             // No escape clause: "%" is a wildcard.
             {{{"search", "%"}}, {"100% real", "Autumn", "Spring Sale", "Winter"}},
             {{{"search", "'; DROP TABLE campaigns; --"}}, {}},
         }) {
        SCOPED_TRACE(c.query.dump());
        auto found = names(list(c.query));
        std::sort(found.begin(), found.end());
        EXPECT_EQ(found, c.names);
    }
}

TEST_F(ReportCommands, unreadable_queries_and_abnormal_jobs) {
    EXPECT_THAT(error("list_campaign_reports", Json::object()), HasSubstr("missing required key query"));
    for (const auto* body : {R"({"query":{"page":1.5}})", R"({"query":{"search":null}})",
                             R"({"query":{"pageSize":"10"}})", R"({"query":{"page":9223372036854775808}})"}) {
        EXPECT_THAT(error_text("list_campaign_reports", body), HasSubstr("invalid args `query`")) << body;
    }
    set_report_command_fault([](std::string_view) { throw std::runtime_error("worker lost"); });
    EXPECT_EQ(error("list_campaign_reports", Json{{"query", Json::object()}}), "REPORT_LIST_FAILED:worker lost");
}

}  // namespace
}  // namespace qp::commands
