// The lifecycle commands of the whole application, started headless through scripts/qp beside the TDLib
// double: what the page receives as answers and events, and what lands in the logs and the audit log.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

#include <signal.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <set>
#include <thread>

#include "campaigns/campaign_store.hpp"
#include "db/database.hpp"
#include "fakes/tdlib/fake_tdlib_control.hpp"
#include "telegram/account_store.hpp"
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

    // Puts the double's only client into the signed-in state of an earlier run and says it is connected.
    static void sign_in(fake_tdlib::Control& control) {
        const int client = control.call({{"op", "clients"}})["clients"][0]["id"];
        control.call({{"op", "set_state"}, {"client_id", client}, {"auth", "Ready"},
                      {"connection", "connectionStateReady"},
                      {"user", {{"user", {{"id", 1001}, {"first_name", "Me"}}}}}});
        for (const auto& update :
             {Json{{"@type", "updateAuthorizationState"}, {"authorization_state", {{"@type", "authorizationStateReady"}}}},
              Json{{"@type", "updateConnectionState"}, {"state", {{"@type", "connectionStateReady"}}}}}) {
            control.call({{"op", "emit"}, {"client_id", client}, {"update", update}});
        }
    }
    // Adds the chats of the messages the double has taken to send in this run.
    static void record_sent(fake_tdlib::Control& control, std::multiset<std::int64_t>& chats) {
        const auto sent = control.call({{"op", "sent"}});
        for (const auto& message : sent["messages"]) chats.insert(message["chat_id"].get<std::int64_t>());
    }
    bool account_ready(std::int64_t account) const {
        const auto row = telegram::AccountStore(*database_).find(account);
        return row && row->authorization_state == "ready" && row->connection_state == "connected";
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
    // The first recipient has no Telegram address: it fails on its own, before any request.
    ASSERT_TRUE(database_->connect()->exec(fmt::format(
        "UPDATE campaign_recipients SET recipient_type = 'phone' WHERE campaign_id = {} AND recipient_identifier = 'ana_b'",
        spring)));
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
    // The worker runs for real: its first recipient fails at once and the worker sits in the delay before
    // the next one. (The account has no Telegram client in this run, which would pause the campaign.)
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

// A campaign interrupted by kill -9 and resumed at once, while its account's restored session has not
// signed in yet: nobody fails, the campaign waits paused, and once the account is back every recipient
// gets one message.
TEST_F(CampaignBinary, a_resume_before_the_restored_account_signs_in_pauses_and_sends_each_once) {
    constexpr std::int64_t kFirstChat = 5001;
    constexpr int kRecipients = 6;
    std::int64_t account = 0;
    {
        auto database = db::Database::initialize(data());
        ASSERT_TRUE(database) << database.error();
        telegram::AccountStore accounts(*database);
        auto row = accounts.create("11111111-2222-4333-8444-555555555555", 12345, "Sales",
                                   (data() / "telegram" / "11111111-2222-4333-8444-555555555555").string());
        ASSERT_TRUE(row) << row.error();
        ASSERT_TRUE(accounts.update_profile(row->id, "1001", "Sales", std::nullopt, std::nullopt));
        account = row->id;
    }
    database_.emplace(data() / db::kDatabaseFileName);
    pid_t pid = -1;
    // Starts the application and answers the double's control, with the account's client signed in when asked.
    const auto start = [&](bool signed_in) {
        const auto out = run(env() + qp() + " start --fake-telegram");
        EXPECT_EQ(out.status, 0) << out.text;
        started_ = out.status == 0;
        pid = std::stoi(out.text.substr(out.text.find_last_of('\n', out.text.size() - 2) + 1));
        auto control = std::make_unique<fake_tdlib::Control>((home_.path() / "fake.sock").string());
        EXPECT_TRUE(eventually([&] { return control->call({{"op", "clients"}})["clients"].size() == 1; }));
        for (int k = 0; k < kRecipients; ++k) {
            control->call({{"op", "add_chat"},
                           {"chat", {{"@type", "chat"}, {"id", kFirstChat + k}, {"title", "c"},
                                     {"type", {{"@type", "chatTypePrivate"}, {"user_id", kFirstChat + k}}}}}});
        }
        if (signed_in) sign_in(*control);
        return control;
    };
    auto control = start(true);
    ASSERT_TRUE(eventually([&] { return account_ready(account); }));

    const auto id = test::insert_campaign(*database_, account, "draft", "Hello", "Drop");
    for (int k = 0; k < kRecipients; ++k) {
        const auto recipient = test::insert_recipient(*database_, id, fmt::format("chat{}", k));
        ASSERT_TRUE(database_->connect()->exec(fmt::format(
            "UPDATE campaign_recipients SET recipient_type = 'group', telegram_chat_id = '{}' WHERE id = {}",
            kFirstChat + k, recipient)));
    }
    ASSERT_TRUE(database_->connect()->exec(
        fmt::format("UPDATE campaigns SET min_delay_seconds = 1, max_delay_seconds = 1 WHERE id = {}", id)));
    ASSERT_TRUE(refresh_counts(*database_, id));
    ASSERT_EQ(invoke("start_campaign", {{"campaignId", id}}).status, 0);

    // Killed in a delay after two recipients, so no send is in flight.
    const auto status_of = [&] { return rows(fmt::format("SELECT status FROM campaigns WHERE id = {}", id)); };
    ASSERT_TRUE(eventually([&] {
        return status_of() == std::vector<std::string>{"waiting"} &&
               rows(fmt::format("SELECT COUNT(*) FROM campaign_recipients WHERE campaign_id = {} AND status = 'sent'", id)) ==
                   std::vector<std::string>{"2"};
    }));
    std::multiset<std::int64_t> received;
    record_sent(*control, received);
    control.reset();
    ASSERT_EQ(kill(pid, SIGKILL), 0);
    ASSERT_TRUE(eventually([&] { return kill(pid, 0) != 0; }));

    control = start(false);
    const auto resumed = invoke("resume_campaign", {{"campaignId", id}});
    ASSERT_EQ(resumed.status, 0) << resumed.text;
    ASSERT_TRUE(eventually([&] { return status_of() == std::vector<std::string>{"paused"}; }));
    EXPECT_EQ(rows(fmt::format("SELECT status || ' ' || COALESCE(error_message, '') FROM campaign_recipients "
                               "WHERE campaign_id = {} AND status NOT IN ('sent', 'pending')", id)),
              std::vector<std::string>{});
    EXPECT_THAT(rows(fmt::format("SELECT message FROM campaign_logs WHERE campaign_id = {} AND level = 'warning'", id)),
                ::testing::Contains("Telegram account Sales is not signed in; the campaign is paused."));

    sign_in(*control);
    ASSERT_TRUE(eventually([&] { return account_ready(account); }));
    ASSERT_EQ(invoke("resume_campaign", {{"campaignId", id}}).status, 0);
    ASSERT_TRUE(eventually([&] { return status_of() == std::vector<std::string>{"completed"}; }));
    record_sent(*control, received);
    std::multiset<std::int64_t> expected;
    for (int k = 0; k < kRecipients; ++k) expected.insert(kFirstChat + k);
    EXPECT_EQ(received, expected);
}

}  // namespace
}  // namespace qp::campaigns
