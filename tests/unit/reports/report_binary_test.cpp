// The report commands of the whole application, started headless through scripts/qp: what the page
// receives over the bridge and what lands on disk and in the store.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "db/database.hpp"
#include "support/shell_run.hpp"
#include "support/temp_dir.hpp"
#include "unit/reports/report_fixture.hpp"

namespace qp::reports {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using qp::test::run;
using qp::test::shell_quote;

// Runs the whole application as a separate process: each step shells out to the qp script, and a
// command's answer is parsed as JSON from its output. A second path goes straight to the database
// file, where the test inserts its campaign while the application is running. Both meet in the
// temporary home that env() passes as XDG_DATA_HOME. The order is fixed: start the application,
// then open the database, and only then use sql() and invoke().
class ReportBinary : public ::testing::Test {
protected:
    // gtest calls this after a failed assertion too, and before the members are destroyed, so the
    // application is stopped while its data directory still exists.
    void TearDown() override {
        if (started_) run(env() + qp() + " stop");
    }

    std::string env() const {
        return "env -u DISPLAY -u WAYLAND_DISPLAY XDG_DATA_HOME=" + shell_quote(home_.path().string()) + " ";
    }
    static std::string qp() { return shell_quote((fs::path(QP_SOURCE_DIR) / "scripts" / "qp").string()); }

    // Parses without exceptions, so output that is not JSON comes back as a discarded value and
    // fails the check with the raw text shown. A non-zero exit status is a failure as well.
    Json invoke(const std::string& command, const Json& args) {
        const auto out = run(env() + qp() + " invoke " + command + " " + shell_quote(args.dump()));
        EXPECT_EQ(out.status, 0) << command << ": " << out.text;
        auto parsed = Json::parse(out.text, nullptr, false);
        EXPECT_FALSE(parsed.is_discarded()) << out.text;
        return parsed;
    }

    // Needs database_ to be filled already. A failed ASSERT leaves only this helper, and the
    // calling test goes on.
    void sql(const std::string& statement) {
        auto connection = database_->connect();
        ASSERT_TRUE(connection) << connection.error();
        auto done = connection->exec(statement);
        ASSERT_TRUE(done) << statement << ": " << done.error();
    }

    qp::test::TempDir home_{"report-binary"};
    std::optional<db::Database> database_;
    bool started_ = false;
};

TEST_F(ReportBinary, list_and_export_over_the_bridge) {
    const auto start = run(env() + qp() + " start");
    ASSERT_EQ(start.status, 0) << start.text;
    started_ = true;
    // Has to name the same file the application opens below XDG_DATA_HOME, or the inserted rows
    // would not show up in its answers.
    database_.emplace(home_.path() / "com.quillpost.desktop" / db::kDatabaseFileName);

    sql("INSERT INTO campaigns (id, name, status, total_recipients, sent_count, failed_count, started_at, "
        "completed_at) VALUES (5, 'Spring (Sale)', 'partially_completed', 3, 1, 1, '2026-03-01 10:00:00', "
        "'2026-03-01 10:02:05')");
    sql("INSERT INTO campaign_recipients (campaign_id, recipient_identifier, recipient_type, recipient_data, status, "
        "status_updated_at, error_message) VALUES (5, '1001', 'user_id', '{\"name\":\"Ana\"}', 'sent', "
        "'2026-03-01 10:01:00', NULL), (5, 'bob_1', 'username', '{\"name\":\"@bob_1\"}', 'failed', "
        "'2026-03-01 10:02:00', 'USERNAME_NOT_OCCUPIED'), (5, '1003', 'user_id', '{}', 'pending', "
        "'2026-03-01 10:00:00', NULL)");

    const auto before = invoke("list_campaign_reports", {{"query", {{"page", 1}, {"pageSize", 50}}}});
    ASSERT_EQ(before["items"].size(), 1u);
    // One sent and one failed of three make 2/3, or 66.7; the pending recipient does not count as
    // done.
    EXPECT_EQ(before["items"][0]["completionPercentage"], 66.7);
    EXPECT_EQ(before["items"][0]["durationSeconds"], 125);
    EXPECT_TRUE(before["items"][0]["lastExportedAt"].is_null());
    EXPECT_EQ(before["overview"]["averageCompletion"], 66.7);

    const auto csv = home_.path() / "spring report.csv";
    const auto exported = invoke("export_campaign_report_format",
                                 {{"campaignId", 5}, {"path", csv.string()}, {"format", "csv"}});
    EXPECT_EQ(exported, Json({{"path", csv.string()}, {"format", "csv"}, {"recipientCount", 3}}));
    const auto text = test::read_file(csv);
    EXPECT_THAT(text, HasSubstr("Completion percentage,66.7\n,\nRecipient,Username,Status,Time,Result\n"));
    EXPECT_THAT(text, HasSubstr("\n@bob_1,@bob_1,failed,2026-03-01 10:02:00,USERNAME_NOT_OCCUPIED\n"));

    const auto pdf = home_.path() / "spring.pdf";
    invoke("export_campaign_report_format", {{"campaignId", 5}, {"path", pdf.string()}, {"format", "PDF"}});
    const auto checked = run("qpdf --check " + shell_quote(pdf));
    EXPECT_EQ(checked.status, 0) << checked.text;

    const auto after = invoke("list_campaign_reports", {{"query", {{"status", "partially_completed"}}}});
    EXPECT_TRUE(after["items"][0]["lastExportedAt"].is_string());

    // Calls run() directly because invoke() expects exit status 0, while a refused command exits
    // with 1.
    const auto refused = run(env() + qp() + " invoke export_campaign_report_format " +
                             shell_quote(Json{{"campaignId", 5}, {"path", csv.string()}, {"format", "xls"}}.dump()));
    EXPECT_EQ(refused.status, 1);
    EXPECT_THAT(refused.text, HasSubstr("REPORT_FORMAT_UNSUPPORTED"));
}

}  // namespace
}  // namespace qp::reports
