// The lifecycle commands of the whole application, started headless through scripts/qp beside the TDLib
// double: what the page receives as answers and events, and what lands in the logs and the audit log.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

#include <signal.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <thread>

#include "campaigns/campaign_store.hpp"
#include "db/database.hpp"
#include "fakes/tdlib/fake_tdlib_control.hpp"
#include "support/shell_run.hpp"
#include "support/temp_dir.hpp"
#include "unit/campaigns/campaign_rows.hpp"

namespace qp::campaigns {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using qp::test::eventually;
using qp::test::Output;
using qp::test::run;
using qp::test::shell_quote;

const std::vector<std::string> kRecordKeys = {
    "id",           "name",          "accountId",       "accountLabel",     "audienceType",        "audience",
    "message",      "messageVariants", "attachments",   "minDelaySeconds",  "maxDelaySeconds",     "notes",
    "status",       "totalRecipients", "sentCount",     "failedCount",      "skippedCount",        "pendingCount",
    "currentRecipient", "currentDelaySeconds", "estimatedFinishAt", "createdAt", "startedAt",      "completedAt",
    "interruptedAt", "scheduledAt",  "missedAt",        "scheduleError"};

std::vector<std::string> keys_of(const Json& record) {
    std::vector<std::string> keys;
    for (const auto& [key, value] : record.items()) keys.push_back(key);
    return keys;
}

class CampaignBinary : public ::testing::Test {
protected:
    void TearDown() override {
        if (listener_ > 0) kill(listener_, SIGTERM);
        if (started_) run(env() + qp() + " stop");
    }

    fs::path data() const { return home_.path() / "com.quillpost.desktop"; }
    std::string env() const {
        return "env -u DISPLAY -u WAYLAND_DISPLAY XDG_DATA_HOME=" + shell_quote(home_.path().string()) + " " +
               fake_tdlib::kControlVariable + "=" + shell_quote((home_.path() / "fake.sock").string()) + " ";
    }
    static std::string qp() { return shell_quote((fs::path(QP_SOURCE_DIR) / "scripts" / "qp").string()); }

    // The answer parsed with its key order, or the error text with status 1.
    Output invoke(const std::string& command, const Json& args) {
        return run(env() + qp() + " invoke " + command + " " + shell_quote(args.dump()));
    }
    Json record(const std::string& command, const Json& args) {
        const auto out = invoke(command, args);
        EXPECT_EQ(out.status, 0) << command << ": " << out.text;
        auto parsed = Json::parse(out.text, nullptr, false);
        EXPECT_FALSE(parsed.is_discarded()) << out.text;
        EXPECT_EQ(keys_of(parsed), kRecordKeys) << command;
        return parsed;
    }

    std::vector<Json> progress() const {
        std::vector<Json> payloads;
        std::ifstream in(home_.path() / "events.jsonl");
        std::string line;
        while (std::getline(in, line)) {
            auto parsed = Json::parse(line, nullptr, false);
            if (!parsed.is_discarded() && parsed["event"] == "campaign-progress") payloads.push_back(parsed["payload"]);
        }
        return payloads;
    }

    std::vector<std::string> rows(const std::string& sql) const {
        std::vector<std::string> out;
        auto connection = database_->connect();
        if (!connection) return {connection.error()};
        auto statement = connection->prepare(sql);
        if (!statement) return {statement.error()};
        while (statement->step().value_or(false)) out.push_back(statement->text(0));
        return out;
    }

    qp::test::TempDir home_{"campaign-binary"};
    std::optional<db::Database> database_;
    bool started_ = false;
    pid_t listener_ = -1;
};

TEST_F(CampaignBinary, lifecycle_commands_answer_log_audit_and_report_progress_over_the_bridge) {
    const auto start = run(env() + qp() + " start --fake-telegram");
    ASSERT_EQ(start.status, 0) << start.text;
    started_ = true;
    database_.emplace(data() / db::kDatabaseFileName);

    // Rows written the way campaign creation leaves them, while the application runs.
    const auto account = test::insert_account(*database_, "Desk");
    const auto spring = test::insert_campaign(*database_, account, "draft", "Hello {{name}}", "Spring");
    for (const char* name : {"ana_b", "bo_c", "cy_d"}) test::insert_recipient(*database_, spring, name);
    ASSERT_TRUE(refresh_counts(*database_, spring));
    const auto autumn = test::insert_campaign(*database_, account, "draft", "Hi", "Autumn");

    const auto listened = run(env() + qp() + " events > " + shell_quote((home_.path() / "events.jsonl").string()) + " & echo $!");
    listener_ = std::stoi(listened.text);
    // The subscription is live once an event shows; a schedule, which the test wants anyway, is the marker.
    std::size_t reschedules = 0;
    ASSERT_TRUE(eventually([&] {
        record("reschedule_campaign", {{"campaignId", autumn}, {"scheduledAt", "2031-01-01T00:00:00.25Z"}});
        ++reschedules;
        return !progress().empty();
    }));
    const auto markers = progress().size();

    std::vector<Json> answers;
    answers.push_back(record("start_campaign", {{"campaignId", spring}}));
    // The worker runs for real: the account has no Telegram client in this run, so its first recipient
    // fails at once and the worker sits in the delay before the next one.
    ASSERT_TRUE(eventually([&] {
        return rows(fmt::format("SELECT status FROM campaigns WHERE id = {}", spring)) == std::vector<std::string>{"waiting"};
    }));
    answers.push_back(record("pause_campaign", {{"campaignId", spring}}));
    answers.push_back(record("resume_campaign", {{"campaignId", spring}}));
    answers.push_back(record("cancel_campaign", {{"campaignId", spring}}));
    answers.push_back(record("schedule_campaign", {{"campaignId", autumn}, {"scheduledAt", "2030-01-01T10:00:00+08:00"}}));
    std::vector<std::string> statuses;
    for (const auto& answer : answers) statuses.push_back(answer["status"]);
    EXPECT_THAT(statuses, ElementsAre("queued", "paused", "queued", "cancelled", "scheduled"));
    // The first recipient failed before the pause; the cancel skipped the other two.
    EXPECT_EQ(answers[3]["failedCount"], 1);
    EXPECT_EQ(answers[3]["skippedCount"], 2);
    EXPECT_EQ(answers[4]["scheduledAt"], "2030-01-01T02:00:00+00:00");

    // Each command's event carries the whole record as it was when the command finished; the worker's
    // own events come in between. A resumed worker moves on at once, so the resume is matched by status.
    ASSERT_TRUE(eventually([&] { return progress().size() >= markers + answers.size(); }));
    const auto events = progress();
    for (std::size_t i = 0; i < answers.size(); ++i) {
        const bool found = std::any_of(events.begin() + static_cast<std::ptrdiff_t>(markers), events.end(), [&](const Json& event) {
            const auto& campaign = event["campaign"];
            EXPECT_EQ(keys_of(campaign), kRecordKeys);
            return i == 2 ? campaign["id"] == answers[i]["id"] && campaign["status"] == "queued" : campaign == answers[i];
        });
        EXPECT_TRUE(found) << i;
    }

    EXPECT_THAT(rows(fmt::format("SELECT level || '|' || event || '|' || message FROM campaign_logs "
                                 "WHERE campaign_id = {} AND event IN ('queued', 'paused', 'resumed', 'cancelled') "
                                 "ORDER BY id", spring)),
                ElementsAre("info|queued|Campaign queued", "info|paused|Campaign paused by user",
                            "info|resumed|Campaign resumed by user", "info|cancelled|Campaign cancelled by user"));
    std::vector<std::string> scheduled(reschedules, "Campaign scheduled for 2031-01-01T00:00:00.250+00:00");
    scheduled.push_back("Campaign scheduled for 2030-01-01T02:00:00+00:00");
    EXPECT_EQ(rows(fmt::format("SELECT message FROM campaign_logs WHERE campaign_id = {} ORDER BY id", autumn)),
              scheduled);
    const auto detail = fmt::format("{{\"campaignId\":{}}}", spring);
    EXPECT_THAT(rows("SELECT event_type || ' ' || detail FROM audit_log WHERE event_type IN ('campaign_started', "
                     "'campaign_paused', 'campaign_resumed', 'campaign_cancelled') ORDER BY id"),
                ElementsAre("campaign_started " + detail, "campaign_paused " + detail, "campaign_resumed " + detail,
                            "campaign_cancelled " + detail));

    // After a restore in this run, nothing may send again before a restart.
    const auto winter = test::insert_campaign(*database_, account, "draft", "Hi", "Winter");
    test::insert_recipient(*database_, winter, "zed_x");
    ASSERT_TRUE(refresh_counts(*database_, winter));
    const auto summer = test::insert_campaign(*database_, account, "paused", "Hi", "Summer");
    const auto backup = (home_.path() / "before.qpbbackup").string();
    ASSERT_EQ(invoke("create_database_backup", {{"path", backup}}).status, 0);
    const auto restored = invoke("restore_database_backup", {{"path", backup}});
    ASSERT_EQ(restored.status, 0) << restored.text;
    for (const auto& [command, id] : std::vector<std::pair<std::string, std::int64_t>>{
             {"start_campaign", winter}, {"resume_campaign", summer}}) {
        const auto refused = invoke(command, {{"campaignId", id}});
        EXPECT_EQ(refused.status, 1) << command;
        EXPECT_EQ(refused.text, "The database was restored. Restart QuillPoster to start or resume campaigns.\n")
            << command;
    }
    EXPECT_EQ(record("cancel_campaign", {{"campaignId", summer}})["status"], "cancelled");
}

}  // namespace
}  // namespace qp::campaigns
