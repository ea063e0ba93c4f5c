// The report commands through the real dispatcher and runtime, on a real store in a temporary directory.
#include "commands/report_commands.hpp"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <stdexcept>

#include "db/sqlite.hpp"
#include "commands/campaign_commands.hpp"
#include "commands/report_export.hpp"
#include "support/dispatcher_fixture.hpp"
#include "unit/reports/report_fixture.hpp"

namespace qp::commands {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Checks the report list and the report export by sending commands through the dispatcher and
// comparing the answers with rows written by plain SQL. ReportCommands holds the SQL helpers and
// the list tests; ReportExport builds on it, adds one campaign with two recipients before each
// test, and also looks at the written files, the export records and the audit log. The last test
// needs no store and calls the conversion functions on records built in memory. The fault hook is
// state outside the fixtures, so teardown resets it.
class ReportCommands : public test::DispatcherTest {
protected:
    ReportCommands() : DispatcherTest("report-commands") {}

    // The campaign commands too: their recipient CSV report must leave the report list's export time alone.
    void register_commands(Dispatcher& dispatcher) override {
        register_report_commands(dispatcher);
        register_campaign_commands(dispatcher);
    }

    // The hook is set through a free function and would outlive the fixture object. Without this
    // reset, a hook that throws would also hit the tests that follow in the same process.
    void TearDown() override {
        set_report_command_fault(nullptr);
        DispatcherTest::TearDown();
    }

    // The ASSERTs return from this helper only. The test is marked as failed but carries on, so
    // later mismatches may just be the result of a statement that did not run.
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
        // Name and status are put between quotes here and are not escaped, so a single quote in
        // either breaks the statement. The times and the account are inserted bare, which lets
        // callers pass NULL, a quoted literal or a call such as datetime('now', '-90 seconds').
        sql(fmt::format("INSERT INTO campaigns (name, status, total_recipients, sent_count, failed_count, "
                        "skipped_count, started_at, completed_at, account_id) VALUES ('{}', '{}', {}, {}, {}, {}, "
                        "{}, {}, {})",
                        name, status, total, sent, failed, skipped, started, completed, account));
        // Takes the highest id as that of the row just inserted, which holds while the test is the
        // only writer. A failed connection or query gives 0.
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
    // Comparing the whole text also pins the key order and the number form (0.0, not 0). With no
    // rows the page stays 1 while pageCount is 0.
    EXPECT_EQ(page.dump(),
              R"({"overview":{"totalCampaigns":0,"totalRecipients":0,"sent":0,"failed":0,"skipped":0,)"
              R"("averageCompletion":0.0},"items":[],"total":0,"page":1,"pageSize":10,"pageCount":0})");
}

TEST_F(ReportCommands, page_and_size_are_clamped) {
    for (int i = 0; i < 12; ++i) {
        campaign(fmt::format("C{:02}", i), "draft", 0, 0);
        // Gives each campaign its own second, from 10:00:00 for C00 to 10:00:11 for C11, so that
        // newest first has one possible order.
        sql(fmt::format("UPDATE campaigns SET created_at = '2026-01-01 10:00:{:02}' WHERE name = 'C{:02}'", i, i));
    }
    struct Case {
        Json query;
        std::int64_t page, page_size, page_count;
        std::size_t items;
    };
    // Sizes of 5 and -1 are raised to 10 and 500 is cut to 100; a page below 1 becomes 1. Twelve
    // rows at ten a page make two pages, the second with two rows. A page past the end is not
    // pulled back: page 3 answers as page 3 with no items.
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
    // Set afterwards because the campaign() helper has no parameter for it.
    sql(fmt::format("UPDATE campaigns SET interrupted_at = '2026-03-01 10:00:30' WHERE id = {}", two_of_three));
    const auto page = list(Json::object());
    ASSERT_EQ(page["items"].size(), 1u);
    // The account id 4 is resolved to its label, (1 sent + 1 failed) of 3 gives 66.7, and 10:00:00
    // to 10:01:30 gives 90 seconds.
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
    // The failed total is 0 although "Many" has the status failed, because the totals add up the
    // counter columns and do not look at the status.
    EXPECT_EQ(totals["overview"].dump(),
              R"({"totalCampaigns":3,"totalRecipients":100,"sent":1,"failed":0,"skipped":0,"averageCompletion":1.0})");
    // Rows are picked by name, so the check does not depend on their order. A campaign without
    // recipients must give 0.0 and not a division by zero.
    for (const auto& item : totals["items"]) {
        if (item["name"] == "Empty") {
            EXPECT_EQ(item["completionPercentage"], 0.0);
        }
        if (item["name"] == "One") {
            EXPECT_EQ(item["completionPercentage"], 100.0);
        }
    }
}

// Covers three cases: without a start time there is no duration, an end before the start gives 0
// and not -3600, and a started campaign without an end counts up to now.
TEST_F(ReportCommands, durations) {
    campaign("Draft", "draft", 0, 0);
    campaign("Backwards", "completed", 0, 0, 0, 0, "'2026-03-01 10:00:00'", "'2026-03-01 09:00:00'");
    // SQLite evaluates the start time itself, so it comes from the same kind of clock value as the
    // stored times and needs no time zone conversion in the test.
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
    // Search text is trimmed, ignores case and also looks at the account label: "SALES" finds
    // Autumn through "Sales desk", but not "Spring Sale", which lacks the final s. The status is
    // trimmed too but must match in case, so "Paused" finds nothing. Given together, both filters
    // must hold, which leaves out Winter because it has no account. Quotes and semicolons in the
    // search are matched as text.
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
        // The expected names are listed alphabetically, with digits before letters, so this test
        // does not depend on the order of the page.
        std::sort(found.begin(), found.end());
        EXPECT_EQ(found, c.names);
    }
}

TEST_F(ReportCommands, unreadable_queries_and_abnormal_jobs) {
    EXPECT_THAT(error("list_campaign_reports", Json::object()), HasSubstr("missing required key query"));
    // Each body has the query key but one value of the wrong kind: a fraction, a null, a number in
    // quotes, and an integer one above the largest signed 64-bit value. They are sent as raw text,
    // so the number arrives exactly as written.
    for (const auto* body : {R"({"query":{"page":1.5}})", R"({"query":{"search":null}})",
                             R"({"query":{"pageSize":"10"}})", R"({"query":{"page":9223372036854775808}})"}) {
        EXPECT_THAT(error_text("list_campaign_reports", body), HasSubstr("invalid args `query`")) << body;
    }
    // Makes the job throw, to show that an exception comes back as an error answer with the
    // command's code, a colon and the exception's text.
    set_report_command_fault([](std::string_view) { throw std::runtime_error("worker lost"); });
    EXPECT_EQ(error("list_campaign_reports", Json{{"query", Json::object()}}), "REPORT_LIST_FAILED:worker lost");
}

// Export: a completed campaign of two recipients, a contact who was sent to and a username that failed.
class ReportExport : public ReportCommands {
protected:
    // The base must be set up first because the rows below need its database. A failed ASSERT in
    // there returns only from the base SetUp, hence the explicit check before going on.
    void SetUp() override {
        ReportCommands::SetUp();
        if (HasFatalFailure()) return;
        id_ = campaign("Spring Sale", "partially_completed", 2, 1, 1, 0, "'2026-03-01 10:00:00'",
                       "'2026-03-01 10:02:05'");
        recipient("12345", "user_id", R"({"name":"Ana"})", "sent", "NULL");
        // The doubled at sign is deliberate: the exported username must still come out as @bob_1,
        // with a single one.
        recipient("@@bob_1", "username", R"({"name":"@bob_1"})", "failed", "'USERNAME_NOT_OCCUPIED'");
    }

    // Adds the row to the campaign in id_, so that must be set first. As in campaign(), only the
    // error is an SQL expression and brings its own quotes; the other texts must not contain a
    // single quote.
    void recipient(const std::string& identifier, const std::string& type, const std::string& data,
                   const std::string& status, const std::string& error, const std::string& time = "2026-03-01 10:01:00") {
        sql(fmt::format("INSERT INTO campaign_recipients (campaign_id, recipient_identifier, recipient_type, "
                        "recipient_data, status, status_updated_at, error_message) VALUES ({}, '{}', '{}', '{}', '{}', "
                        "'{}', {})",
                        id_, identifier, type, data, status, time, error));
    }

    // An id of 0 stands for the fixture's campaign, so a test cannot ask for campaign 0 itself.
    // Other ids, such as 999, are passed on unchanged.
    Result<Json> export_as(const std::string& format, const std::filesystem::path& path, std::int64_t id = 0) {
        return call("export_campaign_report_format",
                    Json{{"campaignId", id == 0 ? id_ : id}, {"path", path.string()}, {"format", format}});
    }

    // The error of an export that must fail; a success fails the test and yields an empty text.
    std::string export_error(const std::string& format, const std::filesystem::path& path, std::int64_t id = 0) {
        auto answer = export_as(format, path, id);
        EXPECT_FALSE(answer) << format << " " << path << " answered " << answer.value_or(Json()).dump();
        return answer ? std::string() : answer.error();
    }

    // Gives -1 when the query cannot be run, so a broken query is never taken for a true count of
    // 0.
    std::int64_t count(const std::string& query) {
        auto connection = database().connect();
        return connection ? connection->query_int(query).value_or(-1) : -1;
    }

    std::filesystem::path out(const std::string& name) const { return root_ / name; }

    std::int64_t id_ = 0;
};

TEST_F(ReportExport, csv_with_summary_headings_and_recipients) {
    auto exported = export_as("CSV", out("report.csv"));
    ASSERT_TRUE(exported) << exported.error();
    EXPECT_EQ(exported->dump(), fmt::format(R"({{"path":"{}","format":"csv","recipientCount":2}})",
                                            out("report.csv").string()));
    // The Username column is filled only for recipients of type username, so Ana's is empty.
    // Result shows the error text, or the status when the error is NULL. The status loses its
    // underscore, sent plus failed is 2 of 2 or 100.0, and a row of two empty cells separates the
    // summary from the table.
    EXPECT_EQ(reports::test::read_file(out("report.csv")),
              "Campaign,Spring Sale\n"
              "Status,partially completed\n"
              "Total recipients,2\n"
              "Sent,1\n"
              "Failed,1\n"
              "Skipped,0\n"
              "Start time,2026-03-01 10:00:00\n"
              "End time,2026-03-01 10:02:05\n"
              "Duration seconds,125\n"
              "Completion percentage,100.0\n"
              ",\n"
              "Recipient,Username,Status,Time,Result\n"
              "Ana,,sent,2026-03-01 10:01:00,sent\n"
              "@bob_1,@bob_1,failed,2026-03-01 10:01:00,USERNAME_NOT_OCCUPIED\n");

    // The export record keeps the lower-case format although "CSV" was asked for, and it holds the
    // path of the file. The audit entry below has the campaign, format and count, but no path.
    EXPECT_EQ(count(fmt::format("SELECT COUNT(*) FROM report_exports WHERE campaign_id = {} AND format = 'csv' AND "
                                "recipient_count = 2 AND file_path = '{}'",
                                id_, out("report.csv").string())),
              1);
    auto connection = database().connect();
    ASSERT_TRUE(connection);
    EXPECT_EQ(connection->query_text("SELECT detail FROM audit_log WHERE event_type = 'report_exported'").value_or(""),
              fmt::format(R"({{"campaignId":{},"format":"csv","recipientCount":2}})", id_));
    const auto listed = list(Json::object());
    EXPECT_TRUE(listed["items"][0]["lastExportedAt"].is_string());
}

TEST_F(ReportExport, only_the_report_export_sets_the_export_time) {
    // This is the campaign commands' own recipient CSV. It succeeds, yet the report list must go
    // on showing no export time.
    ASSERT_TRUE(call("export_campaign_report", Json{{"campaignId", id_}, {"path", out("plain.csv").string()}}));
    EXPECT_TRUE(list(Json::object())["items"][0]["lastExportedAt"].is_null());
    // A backdated row gives the list a known time to show, so the change made by the real exports
    // can be seen without waiting for the clock.
    sql("INSERT INTO report_exports (campaign_id, format, file_path, created_at) VALUES (" + std::to_string(id_) +
        ", 'csv', '/old', '2020-01-01 00:00:00')");
    EXPECT_EQ(list(Json::object())["items"][0]["lastExportedAt"], "2020-01-01 00:00:00");
    ASSERT_TRUE(export_as("pdf", out("r.pdf")));
    ASSERT_TRUE(export_as("pdf", out("r.pdf")));
    // One row inserted by hand plus two exports to the same path make 3: the file is replaced, the
    // records pile up.
    EXPECT_EQ(count("SELECT COUNT(*) FROM report_exports"), 3) << "each export adds its own row";
    EXPECT_NE(list(Json::object())["items"][0]["lastExportedAt"], "2020-01-01 00:00:00") << "the newest export shows";
}

TEST_F(ReportExport, formats_are_checked_before_the_campaign) {
    // Campaign 999 does not exist either, so getting the format error shows that the format is
    // checked first. Spaces around the format are not trimmed, unlike those around the status
    // filter of the list.
    for (const char* format : {" pdf", "xls", "", "csv "}) {
        EXPECT_EQ(export_error(format, out("x"), 999), "REPORT_FORMAT_UNSUPPORTED") << format;
    }
    EXPECT_EQ(export_error("csv", out("missing.csv"), 999), "CAMPAIGN_NOT_FOUND");
    EXPECT_FALSE(std::filesystem::exists(out("missing.csv")));
    // Upper and lower case do not matter in the request, but the answer and the stored record use
    // the lower-case form.
    for (const auto& [format, stored] : {std::pair{"PDF", "pdf"}, std::pair{"Xlsx", "xlsx"}}) {
        auto exported = export_as(format, out(std::string("mixed.") + stored));
        ASSERT_TRUE(exported) << exported.error();
        EXPECT_EQ((*exported)["format"], stored);
    }
    EXPECT_EQ(count("SELECT COUNT(*) FROM report_exports WHERE format IN ('pdf', 'xlsx')"), 2);
    // Only the two successful exports are in the audit log; the five refused ones above left no
    // entry.
    EXPECT_EQ(count("SELECT COUNT(*) FROM audit_log WHERE event_type = 'report_exported'"), 2);
}

TEST_F(ReportExport, outside_text_never_runs_as_a_formula) {
    // Text starting with =, +, - or @ gets a leading apostrophe, which makes a spreadsheet show it
    // as text. The CSV quoting comes after that: this name holds double quotes, so the whole field
    // is wrapped and the inner quotes are doubled.
    sql(fmt::format("UPDATE campaigns SET name = '=HYPERLINK(\"x\")' WHERE id = {}", id_));
    recipient("-5", "user_id", R"({"name":"+1 cmd"})", "failed", "'@SUM(A1)'");
    // The raw string keeps \n as a JSON escape, and it becomes a real line break once the data is
    // parsed. The field must then be quoted, or the break would split the record in two.
    recipient("evil", "username", R"({"name":"line\nfeed, comma"})", "failed", "'-x'");
    ASSERT_TRUE(export_as("csv", out("guarded.csv")));
    const auto text = reports::test::read_file(out("guarded.csv"));
    EXPECT_THAT(text, testing::StartsWith("Campaign,\"'=HYPERLINK(\"\"x\"\")\"\n"));
    EXPECT_THAT(text, HasSubstr("\n'+1 cmd,,failed,2026-03-01 10:01:00,'@SUM(A1)\n"));
    EXPECT_THAT(text, HasSubstr("\n\"line\nfeed, comma\",@evil,failed,2026-03-01 10:01:00,'-x\n"));
    // The at sign of a username is the exception: @bob_1 stays without an apostrophe in both
    // columns, whereas the error text '@SUM(A1) above gets one.
    EXPECT_THAT(text, HasSubstr("\n@bob_1,@bob_1,failed,"));
}

TEST_F(ReportExport, a_failed_export_leaves_the_earlier_file_and_records_nothing) {
    const auto target = out("keep.xlsx");
    {
        // The inner block closes the stream, so the earlier content is on disk before the export
        // runs.
        std::ofstream earlier(target);
        earlier << "earlier report";
    }
    // An XLSX cell holds at most 32,767 characters, so this error text of 40,000 makes the export
    // fail at a recipient, when writing is already under way.
    recipient("long", "user_id", "{}", "failed", "'" + std::string(40'000, 'x') + "'");
    // Collected into a set because the order of directory entries is not specified.
    const auto listing = [&] {
        std::set<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(root_)) names.insert(entry.path().filename());
        return names;
    };
    const auto before = listing();
    auto failed = export_as("xlsx", target);
    ASSERT_FALSE(failed);
    EXPECT_THAT(failed.error(), testing::StartsWith("Unable to write XLSX recipient: "));
    EXPECT_EQ(reports::test::read_file(target), "earlier report");
    EXPECT_EQ(count("SELECT COUNT(*) FROM report_exports"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM audit_log WHERE event_type = 'report_exported'"), 0);
    EXPECT_EQ(listing(), before) << "no temporary file stays beside the target";

    // A symbolic link is never replaced, nor is a relative path resolved against the working folder.
    std::filesystem::create_symlink(target, out("link.csv"));
    // The link points to an existing file, so the refusal is about the link itself and not about a
    // missing target.
    EXPECT_THAT(export_error("csv", out("link.csv")), testing::StartsWith("Unable to create CSV report: "));
    EXPECT_TRUE(std::filesystem::is_symlink(out("link.csv")));
    EXPECT_THAT(export_error("pdf", "relative.pdf"), testing::StartsWith("Unable to save PDF report: "));
    EXPECT_EQ(count("SELECT COUNT(*) FROM report_exports"), 0);
}

TEST_F(ReportExport, pdf_and_xlsx_of_the_campaign) {
    ASSERT_TRUE(export_as("pdf", out("r.pdf")));
    const auto pdf = reports::test::read_file(out("r.pdf"));
    EXPECT_THAT(pdf, testing::StartsWith("%PDF-1.4\n%QuillPoster\n"));
    // The 125 seconds between start and end are written as 0h 2m 5s. The text can be searched for
    // directly because the page content is not compressed.
    EXPECT_THAT(pdf, HasSubstr("(Start: 2026-03-01 10:00:00   End: 2026-03-01 10:02:05   Duration: 0h 2m 5s   "
                               "Completion: 100.0%)"));
    EXPECT_THAT(pdf, HasSubstr("185 655 Tm (@bob_1) Tj"));
    // Both strings sit on the line at height 655, in the columns at 185 and 475. A long result is
    // cut to ten characters plus three dots, unlike in the CSV, which has it in full.
    EXPECT_THAT(pdf, HasSubstr("475 655 Tm (USERNAME_N...) Tj"));
    ASSERT_TRUE(export_as("xlsx", out("r.xlsx")));
    // The file is a ZIP container, so its text cannot be searched like that of the PDF; only a
    // non-empty result is checked.
    EXPECT_GT(std::filesystem::file_size(out("r.xlsx")), 0u);
}

TEST_F(ReportExport, an_abnormal_job_answers_its_code) {
    // Same hook as in the list test, but the answer must carry the export's own code.
    set_report_command_fault([](std::string_view) { throw std::runtime_error("disk gone"); });
    EXPECT_EQ(export_error("csv", out("r.csv")), "REPORT_EXPORT_FAILED:disk gone");
}

TEST(ReportValues, recipients_and_summaries_from_campaign_records) {
    struct Case {
        const char* type;
        const char* identifier;
        std::optional<std::string> error;
        reports::RecipientValues values;
    };
    // For the type username, leading at signs are reduced to one or a missing one is added; the
    // type must match in case, so "Username" gives no username. Without an error the status stands
    // in as the result, while an empty error is kept as an empty text.
    for (const auto& c : std::vector<Case>{
             {"username", "@@bob_1", "USERNAME_NOT_OCCUPIED", {"Bob", "@bob_1", "failed", "t", "USERNAME_NOT_OCCUPIED"}},
             {"username", "bob_1", std::nullopt, {"Bob", "@bob_1", "failed", "t", "failed"}},
             {"user_id", "1001", "", {"Bob", "", "failed", "t", ""}},
             {"Username", "bob_1", std::nullopt, {"Bob", "", "failed", "t", "failed"}},
         }) {
        campaigns::CampaignRecipient recipient;
        recipient.recipient_type = c.type;
        recipient.recipient_identifier = c.identifier;
        recipient.display_name = "Bob";
        recipient.status = "failed";
        recipient.status_updated_at = "t";
        recipient.error_message = c.error;
        EXPECT_EQ(reports::recipient_report_values(recipient), c.values) << c.type << " " << c.identifier;
    }

    campaigns::CampaignDetails details;
    // A reference into details, so each later change to campaign is seen by the next
    // summary_from_details() call.
    auto& campaign = details.campaign;
    campaign.status = "running";
    campaign.total_recipients = 3;
    campaign.sent_count = 2;
    campaign.started_at = "2026-03-01 10:00:00";
    auto summary = reports::summary_from_details(details);
    EXPECT_FALSE(summary.duration_seconds) << "a running campaign has no duration in a file";
    // Two of three is 66.67 percent, kept as a whole number of tenths: 667.
    EXPECT_EQ(summary.completion_tenths, 667);
    EXPECT_FALSE(summary.last_exported_at);
    campaign.completed_at = "2026-03-01 11:02:05";
    // One hour, two minutes and five seconds: 3600 + 120 + 5 = 3725.
    EXPECT_EQ(reports::summary_from_details(details).duration_seconds, 3725);
    // The same moment with a T and a Z is not read as a time, so the summary has no duration
    // instead of a wrong one.
    campaign.completed_at = "2026-03-01T11:02:05Z";
    EXPECT_FALSE(reports::summary_from_details(details).duration_seconds);
}

}  // namespace
}  // namespace qp::commands
