// Start-up recovery and the scheduler's ticks, on simulated time.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/update_gate.hpp"
#include "unit/campaign_engine/engine_fixture.hpp"

namespace qp::campaigns::test {
namespace {

using ::testing::ElementsAre;
using qp::test::kUpdateRequired;

// A recipient left in processing may already have the message, so recovery marks it uncertain,
// whatever the campaign's status. One left in rate_limited goes back to pending, unless the
// campaign is cancelled, where open recipients become skipped.
TEST_F(EngineTest, RecoveryProtectsInFlightRecipientsAndPausesSendingCampaigns) {
    struct Row {
        const char* status;
        std::vector<const char*> recipients;
        const char* status_after;
        const char* recipients_after;
    };
    const std::vector<Row> rows = {
        {"running", {"sent", "processing", "rate_limited", "pending"}, "paused", "sent uncertain pending pending"},
        {"waiting", {"sent", "pending"}, "paused", "sent pending"},
        {"rate_limited", {"rate_limited"}, "paused", "pending"},
        {"paused", {"processing", "pending"}, "paused", "uncertain pending"},
        {"cancelled", {"sent", "pending", "rate_limited"}, "cancelled", "sent skipped skipped"},
        {"completed", {"processing"}, "completed", "uncertain"},
        {"draft", {"pending"}, "draft", "pending"},
    };
    std::vector<std::int64_t> ids;
    for (const auto& row : rows) {
        const auto id = insert_campaign(*database_, account_, row.status, "Hi");
        int k = 0;
        for (const auto* recipient : row.recipients) insert_recipient(*database_, id, fmt::format("r{}_{}", id, ++k), recipient);
        ids.push_back(id);
    }
    // This campaign was paused before the restart; its old timestamp lets the test see whether
    // recovery overwrites it.
    exec(fmt::format("UPDATE campaigns SET interrupted_at = '2024-05-01 08:00:00', pause_requested = 1 WHERE id = {}", ids[3]));
    // Due while the application was closed, and not yet due.
    const auto past = insert_campaign(*database_, account_, "scheduled", "Hi");
    exec(fmt::format("UPDATE campaigns SET scheduled_at = '2024-12-31T23:00:00+00:00' WHERE id = {}", past));
    const auto future = insert_campaign(*database_, account_, "scheduled", "Hi");
    exec(fmt::format("UPDATE campaigns SET scheduled_at = '2025-01-01T01:00:00+00:00' WHERE id = {}", future));

    // Recovery runs as the service is made, so all rows have to be in the database before this
    // call.
    service();
    for (std::size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(status(ids[i]), rows[i].status_after) << rows[i].status;
        EXPECT_EQ(recipients(ids[i]), rows[i].recipients_after) << rows[i].status;
        auto [stored, recount] = counters(ids[i]);
        if (std::string(rows[i].status) != "draft") {
            EXPECT_EQ(stored, recount) << rows[i].status;
        }
    }
    // The first three rows are the campaigns that were sending: running, waiting and rate_limited.
    // They get an interruption time and a pause request.
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_NE(column(ids[i], "interrupted_at"), "NULL");
        EXPECT_EQ(column(ids[i], "pause_requested"), "1");
    }
    EXPECT_EQ(column(ids[3], "interrupted_at"), "2024-05-01 08:00:00");
    EXPECT_EQ(text(fmt::format("SELECT error_message FROM campaign_recipients WHERE campaign_id = {} AND status = 'uncertain'",
                               ids[0])),
              "CAMPAIGN_INTERRUPTED_UNCERTAIN");
    // The count covers just the three campaigns that recovery paused, not those where it only
    // corrected recipients. The exact match on group_concat also proves there is a single audit
    // row.
    EXPECT_EQ(text("SELECT group_concat(detail) FROM audit_log WHERE event_type = 'campaigns_recovered'"), "{\"count\":3}");
    // A schedule that passed while nothing was running is not started late; it is marked missed
    // with one warning in its log.
    EXPECT_EQ(status(past), "missed");
    EXPECT_EQ(column(past, "schedule_error"), "APPLICATION_WAS_NOT_RUNNING");
    EXPECT_THAT(logs(past), ElementsAre("warning|schedule_missed|APPLICATION_WAS_NOT_RUNNING"));
    EXPECT_EQ(status(future), "scheduled");
    EXPECT_TRUE(events_.events().empty());
    EXPECT_TRUE(notifier_.shown().empty());
}

// A stored message id on an unsent recipient means part of the delivery went out. Recovery still
// returns it to pending, and the decision falls when the worker claims it: sending again would
// repeat the delivered part, so it turns uncertain.
TEST_F(EngineTest, APartlyDeliveredRecipientTurnsUncertainAtItsClaimInsteadOfBeingResent) {
    const auto id = campaign("Hi", {"ann", "bob"}, 0, 0);
    exec(fmt::format("UPDATE campaigns SET status = 'paused', pause_requested = 1 WHERE id = {}", id));
    exec(fmt::format("UPDATE campaign_recipients SET status = 'rate_limited', sent_message_id = '77' "
                     "WHERE campaign_id = {} AND recipient_identifier = 'ann'",
                     id));
    service();
    EXPECT_EQ(recipients(id), "pending pending");
    ASSERT_TRUE(service().resume(id));
    ASSERT_TRUE(finish(id));
    EXPECT_EQ(recipients(id), "uncertain sent");
    // One send in total, to bob, shows that ann was passed over without contacting Telegram. Her
    // uncertain outcome makes the campaign partially_completed.
    ASSERT_EQ(telegram_.sent().size(), 1u);
    EXPECT_EQ(telegram_.sent()[0].chat, "chat:bob");
    EXPECT_EQ(status(id), "partially_completed");
}

TEST_F(EngineTest, SchedulerTicksStartDueCampaignsInOrderOrMarkThemMissed) {
    service();
    const auto offline = insert_account(*database_, "Offline", "ready", "connecting");
    const auto scheduled = [&](std::int64_t account, const char* at, bool with_recipient = true) {
        const auto id = insert_campaign(*database_, account, "scheduled", "Hi");
        exec(fmt::format("UPDATE campaigns SET scheduled_at = '{}', min_delay_seconds = 0, max_delay_seconds = 0 "
                         "WHERE id = {}",
                         at, id));
        if (with_recipient) insert_recipient(*database_, id, fmt::format("s{}", id));
        // The recipient was inserted directly, so the stored counters have to be brought up to
        // date here. EXPECT is used because ASSERT needs a function that returns void, and this
        // lambda returns the id.
        EXPECT_TRUE(refresh_counts(*database_, id));
        campaigns_.insert(id);
        return id;
    };
    const auto ten = scheduled(account_, "2025-01-01T10:00:00+00:00");
    const auto nine_59 = scheduled(account_, "2025-01-01T09:59:00+00:00");
    const auto unavailable = scheduled(offline, "2025-01-01T09:00:00+00:00");
    const auto empty = scheduled(account_, "2025-01-01T09:30:00+00:00", false);
    const auto later = scheduled(account_, "2025-01-01T10:00:01+00:00");
    // A campaign whose account row is gone.
    const auto orphan = scheduled(account_, "2025-01-01T08:00:00+00:00");
    exec(fmt::format("PRAGMA foreign_keys = OFF; UPDATE campaigns SET account_id = 999999 WHERE id = {}; "
                     "PRAGMA foreign_keys = ON",
                     orphan));

    // Before the time nothing is due.
    ASSERT_TRUE(service().process_due_schedules());
    EXPECT_EQ(status(ten), "scheduled");

    // Exactly 10:00:00: the campaign set for that moment is due, while the one set for 10:00:01 is
    // not.
    clock_->set_system_time(SystemTime(std::chrono::sys_days(std::chrono::year(2025) / 1 / 1)) + std::chrono::hours(10));
    // A required update refuses the whole tick and leaves due campaigns scheduled, so the next
    // tick after the gate opens can still start them.
    update_.set_required(true);
    auto refused = service().process_due_schedules();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), kUpdateRequired);
    EXPECT_EQ(status(ten), "scheduled");
    update_.set_required(false);

    // One tick handles every due campaign; the three that cannot start each record their own error
    // and do not keep the other two from starting.
    ASSERT_TRUE(service().process_due_schedules());
    EXPECT_EQ(column(orphan, "schedule_error"), "Telegram account was not found.");
    EXPECT_EQ(column(unavailable, "schedule_error"), "TELEGRAM_ACCOUNT_UNAVAILABLE");
    EXPECT_EQ(column(empty, "schedule_error"), "CAMPAIGN_AUDIENCE_EMPTY");
    EXPECT_EQ(status(later), "scheduled");
    // 09:59 started before 10:00.
    EXPECT_EQ(text("SELECT group_concat(campaign_id) FROM (SELECT campaign_id FROM campaign_logs "
                   "WHERE event = 'queued' ORDER BY id)"),
              fmt::format("{},{}", nine_59, ten));
    ASSERT_TRUE(finish(ten));
    ASSERT_TRUE(finish(nine_59));
    EXPECT_EQ(status(ten), "completed");
    // The empty campaign's starting notice came before its start failed.
    const auto titles = notification_titles();
    // Three notices: 09:30 (empty), 09:59 and 10:00. The orphan and the offline account are turned
    // down before any notice is shown.
    EXPECT_EQ(std::count(titles.begin(), titles.end(), "Scheduled campaign starting"), 3);
}

TEST_F(EngineTest, SchedulerTaskTicksAtOnceThenEveryFifteenSeconds) {
    std::mutex mutex;
    std::vector<std::function<void()>> jobs;
    std::vector<std::chrono::milliseconds> delays;
    EngineOptions options;
    options.tasks.after = [&](std::chrono::milliseconds delay, std::function<void()> job) {
        std::lock_guard lock(mutex);
        delays.push_back(delay);
        // When the delay ends the clock only queues the job; run_jobs runs it later, on the test's
        // own thread.
        clock_->schedule_after(delay, [&mutex, &jobs, job = std::move(job)] {
            std::lock_guard inner(mutex);
            jobs.push_back(job);
        });
    };
    // Blocking work runs inline, so a tick is over by the time run_jobs returns.
    options.tasks.post_blocking = [](std::function<void()> job) { job(); };
    auto made = make_service(options);
    ASSERT_TRUE(made);
    const auto run_jobs = [&] {
        std::vector<std::function<void()>> now;
        {
            // The queue is swapped out under the lock and run without it. A tick schedules its
            // successor through tasks.after, which takes the same mutex and would deadlock if it
            // were still held.
            std::lock_guard lock(mutex);
            now.swap(jobs);
        }
        for (auto& job : now) job();
        return now.size();
    };
    clock_->advance(std::chrono::milliseconds(0));
    EXPECT_EQ(run_jobs(), 1u);
    // 14 seconds are too few and one more makes 15, which pins the interval from both sides.
    clock_->advance(std::chrono::seconds(14));
    EXPECT_EQ(run_jobs(), 0u);
    clock_->advance(std::chrono::seconds(1));
    EXPECT_EQ(run_jobs(), 1u);
    std::lock_guard lock(mutex);
    EXPECT_EQ(delays.front(), std::chrono::milliseconds(0));
    EXPECT_EQ(delays.back(), std::chrono::milliseconds(15000));
}

TEST_F(EngineTest, AWriteLockHeldElsewhereForSevenSecondsDoesNotFailTheCampaign) {
    const auto id = campaign("Hi", {"ann", "bob"}, 0, 0);
    // Holding the delivery keeps the worker short of its outcome write until the test owns the
    // write lock; otherwise the campaign could finish before the lock is taken.
    telegram_.hold(true);
    ASSERT_TRUE(service().start(id));
    ASSERT_TRUE(telegram_.wait_held());
    auto connection = database_->connect();
    ASSERT_TRUE(connection);
    auto transaction = db::write_transaction(*connection);
    ASSERT_TRUE(transaction);
    telegram_.hold(false);
    // The worker meets the lock on its outcome write and waits it out with SQLite's own busy time-out; when
    // that runs out, the engine pauses on its clock before trying again. That first pause is the sign the
    // lock has outlasted the busy time-out; it is let go only after that.
    ASSERT_TRUE(clock_->wait_for_deadline(clock_->steady_now() + std::chrono::milliseconds(100), std::chrono::seconds(60)));
    // The failed write must not have ended the worker, as it is the one to retry once the commit
    // releases the lock.
    EXPECT_TRUE(service().worker_running(id));
    ASSERT_TRUE(transaction->commit());
    ASSERT_TRUE(finish(id));
    EXPECT_EQ(status(id), "completed");
    EXPECT_EQ(recipients(id), "sent sent");
}

}  // namespace
}  // namespace qp::campaigns::test
