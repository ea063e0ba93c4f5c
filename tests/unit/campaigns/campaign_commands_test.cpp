// The six lifecycle commands through the real dispatcher, on a real store, with recording fakes for the
// tray, notifications and events, and a manual clock.
#include "commands/campaign_commands.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <functional>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "app/commands.hpp"
#include "app/runtime.hpp"
#include "campaigns/campaign_store.hpp"
#include "commands/dispatcher.hpp"
#include "common/manual_clock.hpp"
#include "desktop/desktop.hpp"
#include "desktop/tray_images.hpp"
#include "platform/recording_desktop.hpp"
#include "state/app_state.hpp"
#include "support/diagnostic_log.hpp"
#include "support/temp_dir.hpp"
#include "unit/campaigns/campaign_rows.hpp"

namespace qp::campaigns {
namespace {

using ::testing::HasSubstr;
using test::insert_account;
using test::insert_campaign;
using test::insert_recipient;

// Tests compare this text whole, so any change to the wording the update gate answers with has to
// be made here too.
constexpr const char* kUpdateText =
    "A required QuillPoster update must be installed before sending or automation can continue.";

// Fixture that builds the complete application state over a fresh temporary directory for each
// test. Tests put rows in place with direct SQL, act through the dispatcher, then read the
// database and the recording fakes to see what a command did.
class CampaignCommands : public ::testing::Test {
protected:
    // The shell's pointers are filled in first because every service below is initialized with it.
    // A failed ASSERT leaves SetUp at once, and googletest then skips the test body but still runs
    // TearDown, which copes with a dispatcher and state that are still null.
    void SetUp() override {
        shell_.data_directory = root_ / "data";
        shell_.events = &events_;
        shell_.tray = &tray_;
        shell_.notifier = &notifier_;
        desktop_ = desktop::make_desktop_state(desktop::generated_base_image());
        shell_.desktop = desktop_.get();
        auto database = db::Database::initialize(shell_.data_directory);
        ASSERT_TRUE(database) << database.error();
        auto logger = logging::DiagnosticLogger::initialize(shell_.data_directory);
        ASSERT_TRUE(logger) << logger.error();
        auto ai = ai::AiService::initialize(shell_, *database, *logger, update_);
        ASSERT_TRUE(ai) << ai.error();
        telegram::ServiceOptions options;
        // Nothing in the fixture creates this directory, so the path names an executable that does
        // not exist.
        options.executable_path = root_ / "no-tdlib-here" / "quillposter";
        auto telegram = telegram::TelegramService::initialize(shell_, *database, *logger, shell_.data_directory, options);
        // The worker's own work is tested with the engine; here a started worker is only recorded, so that
        // what the commands wrote is all there is to see.
        EngineOptions engine;
        // The service shares this clock with the test, so advancing clock_ moves what scheduling
        // takes as the present moment.
        engine.clock = clock_;
        // Keeps the worker's body instead of running it, so a started campaign stays at queued.
        // With refuse_threads_ set it throws std::system_error, the same exception type
        // std::thread throws when the system can give no more threads.
        engine.start_thread = [this](std::function<void()> body) {
            if (refuse_threads_) throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
            // The racing test starts campaigns from several threads at once, so bodies may be
            // handed over concurrently.
            std::lock_guard lock(handed_mutex_);
            handed_.push_back(std::move(body));
        };
        auto campaigns = CampaignService::initialize(shell_, *database, telegram, *logger, update_, std::move(engine));
        ASSERT_TRUE(campaigns) << campaigns.error();
        auto bots = bots::BotService::initialize(shell_, *database, *logger, *ai, update_);
        ASSERT_TRUE(bots) << bots.error();
        state_ = std::make_shared<const state::AppState>(
            state::AppState{*database, *logger, update_, *ai, telegram, *campaigns, *bots, &shell_, &runtime_});
        dispatcher_ = std::make_unique<commands::Dispatcher>(executor_, state_);
        // Registering the whole command set, not just the campaign commands, is what lets the
        // restore test call the backup commands through the same dispatcher.
        app::register_all_commands(*dispatcher_);
        // Comes last because db() reads through state_, which is null until it is built above.
        account_ = insert_account(db(), "Sales desk");
        ASSERT_GT(account_, 0);
    }

    // Goes from the users of the state towards the state itself: first the runtime that executes
    // commands, then the dispatcher that was given the state, then the fixture's own share of it.
    void TearDown() override {
        runtime_.stop();
        dispatcher_.reset();
        state_.reset();
    }

    const db::Database& db() const { return state_->database; }
    const CampaignService& service() const { return state_->campaigns; }

    // Turns the dispatcher's callback into a plain return value. The arguments travel as JSON
    // text, so each call also covers parsing. The callback may hold the promise by reference
    // because get() keeps this function waiting until the answer has been set.
    Result<Json> call(const std::string& name, const Json& args) {
        std::promise<Result<Json>> answer;
        auto future = answer.get_future();
        EXPECT_TRUE(dispatcher_->dispatch(name, args.dump(),
                                          [&answer](Result<Json> result) { answer.set_value(std::move(result)); }));
        return future.get();
    }
    // Enough for start, pause, resume and cancel, which need only the id. The two scheduling
    // commands also need scheduledAt and go through call().
    Result<Json> call_id(const std::string& name, std::int64_t id) { return call(name, {{"campaignId", id}}); }

    void exec(const std::string& sql) const {
        auto connection = db().connect();
        ASSERT_TRUE(connection) << connection.error();
        auto ran = connection->exec(sql);
        ASSERT_TRUE(ran) << sql << ": " << ran.error();
    }
    // On failure the error text takes the place of the value, so the comparison in the test fails
    // and prints the reason.
    std::string text(const std::string& sql) const {
        auto connection = db().connect();
        if (!connection) return connection.error();
        auto value = connection->query_text(sql);
        return value ? *value : value.error();
    }
    // Failure gives -1, which no COUNT(*) can equal.
    std::int64_t number(const std::string& sql) const {
        auto connection = db().connect();
        if (!connection) return -1;
        return connection->query_int(sql).value_or(-1);
    }
    // NULL comes back as the word NULL, so it can be told from an empty string. Integer flags come
    // back as text, which is why tests can join two of them: 0 and 0 read as "00".
    std::string column(std::int64_t id, const std::string& name) const {
        return text(fmt::format("SELECT COALESCE({}, 'NULL') FROM campaigns WHERE id = {}", name, id));
    }
    // "level|event|message" of each log row of the campaign, oldest first.
    std::vector<std::string> logs(std::int64_t id) const {
        auto connection = db().connect();
        std::vector<std::string> rows;
        if (!connection) return rows;
        auto statement = connection->prepare(
            "SELECT level || '|' || event || '|' || message FROM campaign_logs WHERE campaign_id = ?1 ORDER BY id");
        if (!statement) return rows;
        // ?1 in the statement is bound here, so only this campaign's rows are read; ordering by id
        // gives the order of insertion.
        statement->bind(1, id);
        while (statement->step().value_or(false)) rows.push_back(statement->text(0));
        return rows;
    }
    // "event_type detail" of every audit row written by the campaign commands, oldest first.
    std::vector<std::string> audits() const {
        // Not limited to one campaign: a test that acts on several sees the rows of all of them.
        // The LIKE filter keeps out audit rows whose type does not begin with "campaign".
        auto connection = db().connect();
        std::vector<std::string> rows;
        if (!connection) return rows;
        auto statement = connection->prepare(
            "SELECT event_type || ' ' || detail FROM audit_log WHERE event_type LIKE 'campaign%' ORDER BY id");
        if (!statement) return rows;
        while (statement->step().value_or(false)) rows.push_back(statement->text(0));
        return rows;
    }

    // A campaign ready to start: the given status, two pending recipients, counters recounted.
    std::int64_t campaign(const std::string& status, const std::string& message = "Hello {{name}}") {
        // The status is written straight into the row, with no command involved, so the campaign
        // begins without log or audit rows and later expectations count only what the command
        // under test wrote.
        const auto id = insert_campaign(db(), account_, status, message);
        insert_recipient(db(), id, "ana_b");
        insert_recipient(db(), id, "bo_c");
        // The recipients were inserted directly, so the counters stored on the campaign are
        // brought into line with the rows here.
        EXPECT_TRUE(refresh_counts(db(), id));
        return id;
    }

    std::vector<Json> progress_payloads() const {
        std::vector<Json> payloads;
        // Other kinds of event may be recorded as well, so only those with the progress name are
        // kept, in the order they were sent.
        for (const auto& event : events_.events()) {
            if (event.name == "campaign-progress") payloads.push_back(event.payload);
        }
        return payloads;
    }
    // Compares the pixels of the latest tray image with the sending image. It is also false when
    // no image was ever set, so a test that expects the light to go out must check separately that
    // the tray was updated.
    bool tray_shows_sending() const {
        const auto images = tray_.images();
        return !images.empty() && images.back().rgba == desktop_->sending_image.rgba;
    }

    // Whether a worker thread was asked for (the recorded bodies never run).
    bool worker_started(std::int64_t id) const {
        // Two things must hold: some body was handed over during this test, and the service counts
        // a worker for this very campaign as running. Bodies are never removed from the list, so
        // only the second part tells campaigns apart.
        std::lock_guard lock(handed_mutex_);
        return !handed_.empty() && service().worker_running(id);
    }

    // Declared first and therefore destroyed last, after the members that work with files inside
    // the directory. root_ is initialized from it and has to follow it.
    qp::test::TempDir temp_{"campaign-commands"};
    const std::filesystem::path root_ = temp_.path();
    platform::RecordingEvents events_;
    platform::RecordingTray tray_;
    platform::RecordingNotifier notifier_;
    std::unique_ptr<desktop::DesktopState> desktop_;
    platform::Shell shell_;
    update::UpdateRuntime update_ = update::UpdateRuntime::create();
    std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>();
    app::Runtime runtime_{2, 1};
    // Built on runtime_, so it must stay declared after it.
    app::RuntimeExecutor executor_{runtime_};
    std::shared_ptr<const state::AppState> state_;
    std::unique_ptr<commands::Dispatcher> dispatcher_;
    std::int64_t account_ = 0;
    // Mutable because worker_started is const and still has to take the lock.
    mutable std::mutex handed_mutex_;
    std::vector<std::function<void()>> handed_;
    // Atomic because the test sets it while the thread hook may read it on whichever thread is
    // carrying out the command.
    std::atomic<bool> refuse_threads_{false};
};

TEST_F(CampaignCommands, start_queues_logs_audits_lights_the_tray_and_reports_progress) {
    const auto id = campaign("draft");
    auto started = call_id("start_campaign", id);
    ASSERT_TRUE(started) << started.error();
    // Pins the number of fields in the campaign answer; adding or dropping one means changing this
    // number on purpose.
    EXPECT_EQ(started->size(), 28u);
    EXPECT_EQ((*started)["status"], "queued");
    EXPECT_EQ((*started)["accountLabel"], "Sales desk");
    EXPECT_TRUE((*started)["startedAt"].is_string());
    // Both flags are read as text and joined, so "00" means neither a pause nor a cancel is left
    // pending.
    EXPECT_EQ(column(id, "pause_requested") + column(id, "cancel_requested"), "00");
    EXPECT_THAT(logs(id), ::testing::ElementsAre("info|queued|Campaign queued"));
    // The doubled braces are fmt's escape for single ones: for id 1 the expected row is
    // campaign_started {"campaignId":1}.
    EXPECT_THAT(audits(), ::testing::ElementsAre(fmt::format("campaign_started {{\"campaignId\":{}}}", id)));
    const auto payloads = progress_payloads();
    ASSERT_EQ(payloads.size(), 1u);
    // The progress event carries the same campaign object as the command's answer, under the key
    // "campaign", so a listener and the caller see the same state.
    EXPECT_EQ(payloads[0], (Json{{"campaign", *started}}));
    EXPECT_TRUE(tray_shows_sending());
    EXPECT_EQ(tray_.titles().back(), "QuillPoster - Campaign sending");
    // Starting shows nothing: the worker announces delivery when it begins.
    EXPECT_TRUE(notifier_.shown().empty());
    EXPECT_TRUE(worker_started(id));
    EXPECT_EQ(column(id, "status"), "queued");
}

TEST_F(CampaignCommands, start_checks_run_in_order_and_a_refusal_changes_nothing) {
    // Each account meets just one half of the readiness rule: this one is signed in but still
    // connecting, the next is connected but still waits for a phone number. Start must refuse
    // both.
    const auto connecting = insert_account(db(), "Connecting", "ready", "connecting");
    const auto signed_out = insert_account(db(), "Signed out", "wait_phone_number", "connected");
    struct Case {
        const char* label;
        // A function rather than a ready id, so each campaign is created right before its own
        // call.
        std::function<std::int64_t()> make;
        std::string error;
    };
    // Some rows break several rules at once, and the expected error shows which check speaks
    // first. With no recipients, a blank message and an unready account the audience error wins;
    // with recipients added the content error wins; only with content present does the account
    // matter.
    const std::vector<Case> cases = {
        {"missing", [] { return std::int64_t{9999}; }, "CAMPAIGN_NOT_FOUND"},
        {"completed", [&] { return campaign("completed"); }, "CAMPAIGN_NOT_STARTABLE"},
        {"queued", [&] { return campaign("queued"); }, "CAMPAIGN_NOT_STARTABLE"},
        {"no recipients, blank message, account not ready",
         [&] { return insert_campaign(db(), connecting, "draft", "  "); }, "CAMPAIGN_AUDIENCE_EMPTY"},
        {"blank message with variants and no attachment, account not ready",
         [&] {
             // A message of nothing but spaces, tabs and newlines counts as blank, and the variant
             // added below does not make up for it.
             const auto id = campaign("draft", " \n\t ");
             exec(fmt::format("UPDATE campaigns SET account_id = {}, message_variants = '[\"Hi\"]' WHERE id = {}",
                              connecting, id));
             return id;
         },
         "CAMPAIGN_CONTENT_REQUIRED"},
        {"ready but connecting",
         [&] {
             const auto id = campaign("draft");
             exec(fmt::format("UPDATE campaigns SET account_id = {} WHERE id = {}", connecting, id));
             return id;
         },
         "CAMPAIGN_ACCOUNT_NOT_READY"},
        {"connected but not signed in",
         [&] {
             // A missed campaign gets past the status check, since the refusal expected here comes
             // from the later account check.
             const auto id = campaign("missed");
             exec(fmt::format("UPDATE campaigns SET account_id = {} WHERE id = {}", signed_out, id));
             return id;
         },
         "CAMPAIGN_ACCOUNT_NOT_READY"},
        {"account gone",
         [&] {
             const auto id = campaign("scheduled");
             // No account has id 777, so foreign keys are switched off for the update to go
             // through. SQLite keeps that setting per connection, and exec opens its own, so other
             // connections are not affected.
             exec(fmt::format("PRAGMA foreign_keys = OFF; UPDATE campaigns SET account_id = 777 WHERE id = {}", id));
             return id;
         },
         "Telegram account was not found."},
    };
    for (const auto& c : cases) {
        const auto id = c.make();
        // For the missing campaign both readings find no row and give the same text, so the
        // comparison after the call works for that case too.
        const auto before = column(id, "status");
        auto started = call_id("start_campaign", id);
        ASSERT_FALSE(started) << c.label;
        EXPECT_EQ(started.error(), c.error) << c.label;
        EXPECT_EQ(column(id, "status"), before) << c.label;
        EXPECT_TRUE(logs(id).empty()) << c.label;
    }
    // Audit rows and the fakes are shared by all cases, so one check after the loop covers every
    // refusal above.
    EXPECT_TRUE(audits().empty());
    EXPECT_TRUE(progress_payloads().empty());
    EXPECT_TRUE(tray_.images().empty());
}

TEST_F(CampaignCommands, a_blank_message_with_an_attachment_may_start) {
    const auto id = campaign("draft", "   ");
    // An attachment entry alone satisfies the content rule. The entry is only text in the row; the
    // test creates no such file.
    exec(fmt::format("UPDATE campaigns SET attachment_manifest = '[{{\"path\":\"/x.pdf\"}}]' WHERE id = {}", id));
    auto started = call_id("start_campaign", id);
    ASSERT_TRUE(started) << started.error();
    EXPECT_EQ((*started)["status"], "queued");
}

TEST_F(CampaignCommands, starting_a_paused_campaign_keeps_its_first_start_time) {
    const auto id = campaign("paused");
    // Leaves a finish time and a pause request behind, so the test can tell what a new start
    // clears (those two) from what it keeps (the first start time).
    exec(fmt::format("UPDATE campaigns SET started_at = '2024-05-01 08:00:00', completed_at = 'x', "
                     "pause_requested = 1 WHERE id = {}", id));
    auto started = call_id("start_campaign", id);
    ASSERT_TRUE(started) << started.error();
    EXPECT_EQ((*started)["startedAt"], "2024-05-01 08:00:00");
    EXPECT_EQ((*started)["completedAt"], nullptr);
    EXPECT_EQ(column(id, "pause_requested"), "0");
}

TEST_F(CampaignCommands, pause_stops_a_sending_campaign_and_tells_the_operator) {
    // Waiting between two deliveries counts as sending, so it can be paused just like running.
    const auto id = campaign("waiting");
    // Gives the delay a value first, so that the null in the answer shows pausing cleared it.
    exec(fmt::format("UPDATE campaigns SET current_delay_seconds = 12 WHERE id = {}", id));
    auto paused = call_id("pause_campaign", id);
    ASSERT_TRUE(paused) << paused.error();
    EXPECT_EQ((*paused)["status"], "paused");
    EXPECT_EQ((*paused)["currentDelaySeconds"], nullptr);
    EXPECT_EQ(column(id, "pause_requested"), "1");
    EXPECT_THAT(logs(id), ::testing::ElementsAre("info|paused|Campaign paused by user"));
    EXPECT_THAT(audits(), ::testing::ElementsAre(fmt::format("campaign_paused {{\"campaignId\":{}}}", id)));
    ASSERT_EQ(notifier_.shown().size(), 1u);
    EXPECT_EQ(notifier_.shown()[0].title, "Campaign paused");
    // campaign() passes no title, so "Spring" is the one insert_campaign gives.
    EXPECT_EQ(notifier_.shown()[0].body, "Spring has been paused.");
    ASSERT_EQ(progress_payloads().size(), 1u);
    EXPECT_EQ(progress_payloads()[0]["campaign"], *paused);
    // Without this check the next line would also pass if pausing had never touched the tray.
    ASSERT_FALSE(tray_.images().empty());
    EXPECT_FALSE(tray_shows_sending());

    // The one campaign is forced into each status in turn. The log and notification counts after
    // the loop still stand at 1, from the successful pause, so refusals add nothing.
    for (const char* status : {"paused", "draft", "scheduled", "completed", "cancelled"}) {
        exec(fmt::format("UPDATE campaigns SET status = '{}' WHERE id = {}", status, id));
        auto again = call_id("pause_campaign", id);
        ASSERT_FALSE(again) << status;
        EXPECT_EQ(again.error(), "CAMPAIGN_NOT_PAUSABLE") << status;
    }
    EXPECT_EQ(logs(id).size(), 1u);
    EXPECT_EQ(notifier_.shown().size(), 1u);
}

TEST_F(CampaignCommands, campaign_notifications_follow_the_settings) {
    // Changed after the services were initialized, so the setting has to be looked up when the
    // notification is due. Pause is used because it does notify while the setting is on.
    exec("UPDATE app_settings SET campaign_notifications = 0");
    const auto id = campaign("running");
    ASSERT_TRUE(call_id("pause_campaign", id));
    EXPECT_TRUE(notifier_.shown().empty());
}

TEST_F(CampaignCommands, resume_requeues_a_paused_campaign_without_repeating_starts_checks) {
    // Recovery paused it; its account has since gone offline and it has no message: resume does not care.
    const auto id = campaign("paused", "");
    // Both requests and the interruption time are filled in so the test can see resume clear all
    // three.
    exec(fmt::format("UPDATE campaigns SET pause_requested = 1, cancel_requested = 1, "
                     "interrupted_at = '2024-05-01 08:00:00' WHERE id = {}", id));
    exec(fmt::format("UPDATE telegram_accounts SET connection_state = 'connecting' WHERE id = {}", account_));
    auto resumed = call_id("resume_campaign", id);
    ASSERT_TRUE(resumed) << resumed.error();
    EXPECT_EQ((*resumed)["status"], "queued");
    EXPECT_EQ((*resumed)["interruptedAt"], nullptr);
    EXPECT_EQ(column(id, "pause_requested") + column(id, "cancel_requested"), "00");
    EXPECT_THAT(logs(id), ::testing::ElementsAre("info|resumed|Campaign resumed by user"));
    EXPECT_THAT(audits(), ::testing::ElementsAre(fmt::format("campaign_resumed {{\"campaignId\":{}}}", id)));
    EXPECT_TRUE(notifier_.shown().empty());
    EXPECT_TRUE(tray_shows_sending());
    ASSERT_EQ(progress_payloads().size(), 1u);
    EXPECT_TRUE(worker_started(id));

    // The first resume left the campaign queued, which is not a resumable status, so a second
    // click is refused.
    auto again = call_id("resume_campaign", id);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), "CAMPAIGN_NOT_RESUMABLE");
}

TEST_F(CampaignCommands, cancel_skips_what_is_left_in_one_step_and_leaves_the_delivery_in_flight) {
    const auto id = insert_campaign(db(), account_, "draft");
    for (const char* name : {"a1", "a2", "a3"}) insert_recipient(db(), id, name);
    ASSERT_TRUE(refresh_counts(db(), id));
    auto cancelled = call_id("cancel_campaign", id);
    ASSERT_TRUE(cancelled) << cancelled.error();
    EXPECT_EQ((*cancelled)["status"], "cancelled");
    // All three recipients were pending, so they all move over: skipped goes from 0 to 3 and
    // pending from 3 to 0.
    EXPECT_EQ((*cancelled)["skippedCount"], 3);
    EXPECT_EQ((*cancelled)["pendingCount"], 0);
    EXPECT_TRUE((*cancelled)["completedAt"].is_string());
    EXPECT_EQ(text(fmt::format("SELECT group_concat(status || ':' || error_message) FROM campaign_recipients "
                               "WHERE campaign_id = {}", id)),
              "skipped:CAMPAIGN_CANCELLED,skipped:CAMPAIGN_CANCELLED,skipped:CAMPAIGN_CANCELLED");
    EXPECT_THAT(logs(id), ::testing::ElementsAre("info|cancelled|Campaign cancelled by user"));
    EXPECT_THAT(audits(), ::testing::ElementsAre(fmt::format("campaign_cancelled {{\"campaignId\":{}}}", id)));
    EXPECT_TRUE(notifier_.shown().empty());
    // One progress event for the whole cancel, although three recipients changed.
    EXPECT_EQ(progress_payloads().size(), 1u);

    const auto running = insert_campaign(db(), account_, "running");
    exec(fmt::format("UPDATE campaigns SET current_recipient = 'Ana', current_delay_seconds = 3 WHERE id = {}", running));
    // The row being delivered right now. Cancelling must not mark it skipped, because its message
    // may already be on its way.
    const auto in_flight = insert_recipient(db(), running, "r1", "processing");
    insert_recipient(db(), running, "r2", "rate_limited");
    insert_recipient(db(), running, "r3", "sent");
    cancelled = call_id("cancel_campaign", running);
    ASSERT_TRUE(cancelled) << cancelled.error();
    EXPECT_EQ((*cancelled)["currentRecipient"], nullptr);
    EXPECT_EQ((*cancelled)["currentDelaySeconds"], nullptr);
    EXPECT_EQ(column(running, "cancel_requested"), "1");
    EXPECT_EQ(text(fmt::format("SELECT status FROM campaign_recipients WHERE id = {}", in_flight)), "processing");
    // The three rows split up as follows: r2 was rate limited and becomes skipped, r3 stays sent,
    // and r1 is still processing, which the counters report as pending.
    EXPECT_EQ((*cancelled)["skippedCount"], 1);
    EXPECT_EQ((*cancelled)["sentCount"], 1);
    EXPECT_EQ((*cancelled)["pendingCount"], 1);
    EXPECT_FALSE(tray_shows_sending());

    // Finished campaigns, whichever way they ended, are beyond cancelling, and the refusal writes
    // no log row.
    for (const char* status : {"completed", "partially_completed", "failed", "cancelled"}) {
        const auto done = insert_campaign(db(), account_, status);
        auto refused = call_id("cancel_campaign", done);
        ASSERT_FALSE(refused) << status;
        EXPECT_EQ(refused.error(), "CAMPAIGN_NOT_CANCELLABLE") << status;
        EXPECT_TRUE(logs(done).empty()) << status;
    }
}

TEST_F(CampaignCommands, a_cancel_whose_recount_fails_changes_nothing) {
    // Created before the trigger, because campaign() recounts as well and would be refused by it.
    const auto id = campaign("draft");
    // A trigger that refuses the recount: the status and the skipped recipients must roll back with it.
    exec("CREATE TRIGGER refuse_recount BEFORE UPDATE OF total_recipients ON campaigns "
         "BEGIN SELECT RAISE(ABORT, 'recount refused'); END");
    auto cancelled = call_id("cancel_campaign", id);
    ASSERT_FALSE(cancelled);
    // The prefix shows that the recount was the step that failed. The trigger fires only for
    // updates that set total_recipients, so a status update by itself would have passed.
    EXPECT_EQ(cancelled.error(), "Unable to update campaign counts: recount refused");
    EXPECT_EQ(column(id, "status"), "draft");
    EXPECT_EQ(column(id, "cancel_requested"), "0");
    // Both recipients are pending again, so the skipping was undone together with the status.
    EXPECT_EQ(number(fmt::format("SELECT COUNT(*) FROM campaign_recipients WHERE campaign_id = {} AND status = 'pending'", id)), 2);
    EXPECT_TRUE(logs(id).empty());
}

TEST_F(CampaignCommands, a_failed_audit_after_the_change_is_the_answer_while_the_change_stays) {
    const auto id = campaign("draft");
    exec("CREATE TRIGGER refuse_audit BEFORE INSERT ON audit_log BEGIN SELECT RAISE(ABORT, 'audit refused'); END");
    auto started = call_id("start_campaign", id);
    ASSERT_FALSE(started);
    // The status and the log row are already committed when the audit row is written, so this
    // error reaches the caller without undoing them.
    EXPECT_EQ(started.error(), "Unable to write the local audit log: audit refused");
    EXPECT_EQ(column(id, "status"), "queued");
    EXPECT_EQ(logs(id).size(), 1u);
    // The change stays, so its worker runs: nothing else would ever move a queued campaign on.
    EXPECT_TRUE(worker_started(id));
}

// Resume follows the same order as start: the change is kept, the worker is started, and the audit
// error is still the answer.
TEST_F(CampaignCommands, a_refused_audit_on_resume_still_starts_the_worker) {
    const auto id = campaign("paused");
    exec("CREATE TRIGGER refuse_audit BEFORE INSERT ON audit_log BEGIN SELECT RAISE(ABORT, 'audit refused'); END");
    auto resumed = call_id("resume_campaign", id);
    ASSERT_FALSE(resumed);
    EXPECT_EQ(resumed.error(), "Unable to write the local audit log: audit refused");
    EXPECT_EQ(column(id, "status"), "queued");
    EXPECT_TRUE(worker_started(id));
}

// A worker that cannot start leaves the campaign where start and resume both take it, and says why.
TEST_F(CampaignCommands, a_worker_that_cannot_start_puts_the_campaign_back_to_paused) {
    struct Case {
        const char* command;
        const char* status;
    };
    // Each command is paired with a status it accepts, so the only thing that can go wrong is
    // starting the thread.
    for (const auto& c : {Case{"start_campaign", "draft"}, Case{"resume_campaign", "paused"}}) {
        SCOPED_TRACE(c.command);
        const auto id = campaign(c.status);
        refuse_threads_ = true;
        auto answer = call_id(c.command, id);
        ASSERT_FALSE(answer);
        EXPECT_THAT(answer.error(), HasSubstr("Unable to start campaign worker: "));
        // Paused in both cases, even for the campaign that began as a draft: it does not return to
        // its earlier status.
        EXPECT_EQ(column(id, "status"), "paused");
        // The failed worker must not stay registered as running, or the campaign would look served
        // with nothing behind it.
        EXPECT_FALSE(service().worker_running(id));
        // The log file is shared by both rounds, so the newest line is the one that belongs to
        // this campaign.
        const auto lines = qp::test::log_lines(shell_.data_directory, "campaign_worker_failed");
        ASSERT_FALSE(lines.empty());
        EXPECT_THAT(lines.back(), HasSubstr("[ERROR]"));
        EXPECT_THAT(lines.back(), HasSubstr("Campaign " + std::to_string(id) + ": Unable to start campaign worker: "));
        refuse_threads_ = false;
        // Thread creation works again, and both commands must take the paused campaign. The first
        // retry leaves it queued, so the status is set back to paused before each one.
        for (const auto* again : {"start_campaign", "resume_campaign"}) {
            exec(fmt::format("UPDATE campaigns SET status = 'paused' WHERE id = {}", id));
            auto retried = call_id(again, id);
            ASSERT_TRUE(retried) << again << ": " << retried.error();
            EXPECT_EQ((*retried)["status"], "queued");
            EXPECT_TRUE(worker_started(id));
        }
    }
}

TEST_F(CampaignCommands, schedule_stores_utc_and_logs_the_stored_text) {
    const auto id = campaign("draft");
    // Ten o'clock at +08:00 is two o'clock UTC, and the converted text is what gets stored,
    // returned and logged.
    auto scheduled = call("schedule_campaign", {{"campaignId", id}, {"scheduledAt", "2030-01-01T10:00:00+08:00"}});
    ASSERT_TRUE(scheduled) << scheduled.error();
    EXPECT_EQ((*scheduled)["status"], "scheduled");
    EXPECT_EQ((*scheduled)["scheduledAt"], "2030-01-01T02:00:00+00:00");
    EXPECT_THAT(logs(id), ::testing::ElementsAre("info|scheduled|Campaign scheduled for 2030-01-01T02:00:00+00:00"));
    EXPECT_TRUE(audits().empty());
    EXPECT_TRUE(notifier_.shown().empty());
    // A scheduled campaign is not sending yet, so the tray is left alone.
    EXPECT_TRUE(tray_.images().empty());
    ASSERT_EQ(progress_payloads().size(), 1u);
    EXPECT_EQ(progress_payloads()[0]["campaign"], *scheduled);

    // Rescheduling a missed campaign clears what the missed schedule left.
    exec(fmt::format("UPDATE campaigns SET status = 'missed', missed_at = '2029-12-31 00:00:00', "
                     "schedule_error = 'TELEGRAM_ACCOUNT_UNAVAILABLE', cancel_requested = 1, pause_requested = 1, "
                     "completed_at = 'x' WHERE id = {}", id));
    // The half second is stored with three digits, so .5 becomes .500, while the whole second
    // above carried no fraction at all.
    auto rescheduled = call("reschedule_campaign", {{"campaignId", id}, {"scheduledAt", "2031-02-03T04:05:06.5Z"}});
    ASSERT_TRUE(rescheduled) << rescheduled.error();
    EXPECT_EQ((*rescheduled)["scheduledAt"], "2031-02-03T04:05:06.500+00:00");
    EXPECT_EQ((*rescheduled)["missedAt"], nullptr);
    EXPECT_EQ((*rescheduled)["scheduleError"], nullptr);
    EXPECT_EQ((*rescheduled)["completedAt"], nullptr);
    EXPECT_EQ(column(id, "pause_requested") + column(id, "cancel_requested"), "00");
}

TEST_F(CampaignCommands, schedule_refusals_in_order) {
    // The manual clock stands at 2025-01-01T00:00:00Z.
    const auto draft = campaign("draft");
    const auto queued = campaign("queued");
    struct Case {
        std::int64_t id;
        const char* at;
        const char* error;
    };
    // The first two rows also carry a date without a time, which is invalid by itself, so they
    // show that existence and status are checked before the date is read. A time without an offset
    // is invalid too. 08:00 at +08:00 is exactly the clock's present, and the present does not
    // count as the future.
    const Case cases[] = {
        {9999, "2030-01-01", "CAMPAIGN_NOT_FOUND"},
        {queued, "2030-01-01", "CAMPAIGN_NOT_SCHEDULABLE"},
        {draft, "2030-01-01", "CAMPAIGN_SCHEDULE_INVALID"},
        {draft, "2030-01-01T10:00:00", "CAMPAIGN_SCHEDULE_INVALID"},
        {draft, "2025-01-01T00:00:00Z", "CAMPAIGN_SCHEDULE_MUST_BE_FUTURE"},
        {draft, "2025-01-01T08:00:00+08:00", "CAMPAIGN_SCHEDULE_MUST_BE_FUTURE"},
        {draft, "2024-12-31T23:59:59.999999999Z", "CAMPAIGN_SCHEDULE_MUST_BE_FUTURE"},
    };
    for (const auto& c : cases) {
        auto refused = call("schedule_campaign", {{"campaignId", c.id}, {"scheduledAt", c.at}});
        ASSERT_FALSE(refused) << c.at;
        EXPECT_EQ(refused.error(), c.error) << c.at;
    }
    EXPECT_EQ(column(draft, "status"), "draft");
    EXPECT_TRUE(logs(draft).empty());

    // One nanosecond later is the future; once the clock has moved past it, it no longer is.
    ASSERT_TRUE(call("schedule_campaign", {{"campaignId", draft}, {"scheduledAt", "2025-01-01T00:00:00.000000001Z"}}));
    // The clock now stands at 01:00:00, so 00:59:59 lies one second in the past. The campaign is
    // already scheduled at this point, and that status can be scheduled anew, so the time check is
    // the one that answers.
    clock_->advance(std::chrono::hours(1));
    auto past = call("reschedule_campaign", {{"campaignId", draft}, {"scheduledAt", "2025-01-01T00:59:59Z"}});
    ASSERT_FALSE(past);
    EXPECT_EQ(past.error(), "CAMPAIGN_SCHEDULE_MUST_BE_FUTURE");
}

TEST_F(CampaignCommands, a_required_update_stops_sending_but_not_pause_or_cancel) {
    const auto draft = campaign("draft");
    const auto paused = campaign("paused");
    const auto running = campaign("running");
    // Set long after the services were initialized with update_, so the gate has to look at the
    // shared value on each command.
    update_.set_required(true);
    for (const auto& [name, id] : std::vector<std::pair<std::string, std::int64_t>>{
             {"start_campaign", draft}, {"resume_campaign", paused}}) {
        auto refused = call_id(name, id);
        ASSERT_FALSE(refused) << name;
        EXPECT_EQ(refused.error(), kUpdateText) << name;
    }
    // Scheduling is gated as well, since it would lead to sending later on.
    auto refused = call("schedule_campaign", {{"campaignId", draft}, {"scheduledAt", "2030-01-01T00:00:00Z"}});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), kUpdateText);
    EXPECT_EQ(column(draft, "status"), "draft");
    EXPECT_EQ(column(paused, "status"), "paused");
    EXPECT_TRUE(logs(draft).empty());
    EXPECT_TRUE(logs(paused).empty());

    // Commands that stop sending must keep working while the update is pending, so an operator can
    // always halt a campaign.
    auto pause = call_id("pause_campaign", running);
    ASSERT_TRUE(pause) << pause.error();
    EXPECT_EQ((*pause)["status"], "paused");
    auto cancel = call_id("cancel_campaign", draft);
    ASSERT_TRUE(cancel) << cancel.error();
    EXPECT_EQ((*cancel)["status"], "cancelled");
}

TEST_F(CampaignCommands, after_a_restore_only_a_restart_lets_campaigns_send) {
    const auto completed = campaign("completed");  // would fail start's own status check
    const auto draft = campaign("draft");
    const auto paused = campaign("paused");
    const auto backup = root_ / "out" / "before.qpbbackup";
    // Taken after the three campaigns exist, so they are in the restored file under the same ids.
    auto created = call("create_database_backup", {{"path", backup.string()}});
    ASSERT_TRUE(created) << created.error();
    auto restored = call("restore_database_backup", {{"path", backup.string()}});
    ASSERT_TRUE(restored) << restored.error();
    ASSERT_TRUE(db().restored());
    // A restore is refused while a campaign sends; this one is written into the restored file.
    const auto running = campaign("running");

    const std::string restart = "The database was restored. Restart QuillPoster to start or resume campaigns.";
    update_.set_required(true);  // the restart text comes first, even before the update gate
    // The completed and the missing campaign would each fail a check of their own. Getting the
    // restart text for them too shows that the restore check comes before lookup and status.
    for (const auto& [name, id] : std::vector<std::pair<std::string, std::int64_t>>{
             {"start_campaign", completed}, {"start_campaign", draft}, {"resume_campaign", paused},
             {"resume_campaign", completed}, {"start_campaign", 9999}}) {
        auto refused = call_id(name, id);
        ASSERT_FALSE(refused) << name << " " << id;
        EXPECT_EQ(refused.error(), restart) << name << " " << id;
    }
    update_.set_required(false);
    // Scheduling, pausing and cancelling start no worker, so they remain available after a
    // restore.
    auto scheduled = call("schedule_campaign", {{"campaignId", draft}, {"scheduledAt", "2030-01-01T00:00:00Z"}});
    ASSERT_TRUE(scheduled) << scheduled.error();
    auto paused_now = call_id("pause_campaign", running);
    ASSERT_TRUE(paused_now) << paused_now.error();
    auto cancelled = call_id("cancel_campaign", paused);
    ASSERT_TRUE(cancelled) << cancelled.error();
    EXPECT_EQ((*cancelled)["status"], "cancelled");
}

TEST_F(CampaignCommands, arguments_are_read_strictly) {
    struct Case {
        const char* command;
        Json args;
        const char* error;
    };
    // No campaign has id 5 here, so the argument errors show that arguments are read before any
    // lookup. Nothing is converted: the string "5" is not accepted as a number, nor a number as a
    // date. A missing value gives the same error as one of the wrong type.
    const Case cases[] = {
        {"start_campaign", Json::object(), "invalid args `campaignId` for command `start_campaign`"},
        {"pause_campaign", {{"campaignId", "5"}}, "invalid args `campaignId` for command `pause_campaign`"},
        {"schedule_campaign", {{"campaignId", 5}}, "invalid args `scheduledAt` for command `schedule_campaign`"},
        {"reschedule_campaign", {{"campaignId", 5}, {"scheduledAt", 20300101}},
         "invalid args `scheduledAt` for command `reschedule_campaign`"},
    };
    for (const auto& c : cases) {
        auto refused = call(c.command, c.args);
        ASSERT_FALSE(refused) << c.command;
        EXPECT_THAT(refused.error(), HasSubstr(c.error));
    }
}

// Two starts and a cancel of one campaign at the same moment, as an operator's click, a scheduler tick
// and another click can land: whatever the order, the cancel wins and the campaign is queued at most once.
TEST_F(CampaignCommands, racing_starts_and_a_cancel_never_leave_a_cancelled_campaign_queued) {
    // Even rounds begin from draft and odd ones from scheduled, two statuses that both start and
    // cancel accept. Many rounds give the threads a chance to interleave in different orders.
    for (int round = 0; round < 60; ++round) {
        const auto id = campaign(round % 2 == 0 ? "draft" : "scheduled");
        std::promise<void> go;
        // All three threads wait on this shared future, so they set off together once the promise
        // is fulfilled and not as each is created.
        auto ready = go.get_future().share();
        // Sized before the threads begin, and each thread writes only its own slot, so no lock is
        // needed; the slots are read after the joins.
        std::vector<std::string> answers(3);
        std::vector<std::thread> threads;
        for (int i = 0; i < 3; ++i) {
            // i is captured by value because the loop moves on while the thread is still waiting.
            threads.emplace_back([&, i] {
                ready.wait();
                // Calls the service directly, so the calls overlap in the test's own threads
                // without passing through the dispatcher. Thread 2 cancels; 0 and 1 start.
                auto answer = i == 2 ? service().cancel(id) : service().start(id);
                answers[i] = answer ? answer->status : answer.error();
            });
        }
        go.set_value();
        for (auto& thread : threads) thread.join();

        EXPECT_EQ(answers[2], "cancelled") << round;
        int queued = 0;
        for (int i = 0; i < 2; ++i) {
            if (answers[i] == "queued" || answers[i] == "cancelled") {
                ++queued;  // a start that succeeded, re-read before or after the cancel
            } else {
                EXPECT_EQ(answers[i], "CAMPAIGN_NOT_STARTABLE") << round;
            }
        }
        // If one start gets in first, the other finds the campaign queued and is refused, so the
        // count is 1. If the cancel gets in first, both starts are refused and it is 0.
        EXPECT_LE(queued, 1) << round;
        EXPECT_EQ(column(id, "status"), "cancelled") << round;
        EXPECT_EQ(column(id, "cancel_requested"), "1") << round;
        // The log must agree with the answers: one queued row for the start that succeeded, or
        // none if neither did.
        EXPECT_EQ(number(fmt::format("SELECT COUNT(*) FROM campaign_logs WHERE campaign_id = {} AND event = 'queued'", id)),
                  queued)
            << round;
        // No worker body ever runs here, so no recipient can be in delivery, and the cancel must
        // have skipped both of them.
        EXPECT_EQ(number(fmt::format(
                      "SELECT COUNT(*) FROM campaign_recipients WHERE campaign_id = {} AND status <> 'skipped'", id)),
                  0)
            << round;
    }
}

}  // namespace
}  // namespace qp::campaigns
