// Start-up recovery and the campaign scheduler. Nothing starts by itself after a restart: campaigns
// that were sending are paused for the operator, the recipient that was in flight is marked uncertain,
// and schedules that passed while the application was closed are missed. Only a schedule that comes
// due while the application runs starts on its own.
#include <chrono>
#include <cstdio>
#include <ctime>
#include <set>
#include <string>
#include <vector>

#include "campaigns/campaign_service.hpp"
#include "campaigns/campaign_store.hpp"
#include "campaigns/service_inner.hpp"
#include "common/fault.hpp"
#include "common/result.hpp"
#include "db/audit_log.hpp"
#include "notifications/notifications.hpp"
#include "telegram/account_store.hpp"

namespace qp::campaigns {

namespace {

using namespace std::chrono_literals;

constexpr const char* kProtectFailed = "Unable to protect interrupted recipients: ";
constexpr const char* kRecoverFailed = "Unable to recover interrupted campaigns: ";
constexpr const char* kMissedFailed = "Unable to mark missed schedule: ";
constexpr auto kSchedulerPeriod = 15s;

// Runs an UPDATE ... RETURNING campaign id and adds the ids to changed; answers the number of rows.
Result<int> update_collecting(const db::Connection& connection, const char* sql, const char* failed,
                              std::set<std::int64_t>& changed) {
    auto statement = QP_TRY(prefixed(connection.prepare(sql), failed));
    int rows = 0;
    while (QP_TRY(prefixed(statement.step(), failed))) {
        changed.insert(statement.int64(0));
        ++rows;
    }
    return rows;
}

struct DueCampaign {
    std::int64_t id = 0;
    std::string name;
    std::int64_t account_id = 0;
};

// The scheduled campaigns whose time has come by the clock's present, earliest first.
Result<std::vector<DueCampaign>> due_campaigns(const db::Database& database, SystemTime now, const char* prepare_failed,
                                               const char* load_failed) {
    auto connection = QP_TRY(database.connect());
    auto statement = QP_TRY(prefixed(
        connection.prepare("SELECT id, name, account_id FROM campaigns WHERE status = 'scheduled' "
                           "AND datetime(scheduled_at) <= datetime(?1) ORDER BY datetime(scheduled_at), id"),
        prepare_failed));
    statement.bind(1, sql_time(now));
    std::vector<DueCampaign> due;
    while (QP_TRY(prefixed(statement.step(), load_failed))) {
        due.push_back({statement.int64(0), statement.text(1), statement.int64(2)});
    }
    return due;
}

}  // namespace

Status mark_schedule_missed(const db::Database& database, std::int64_t campaign_id, std::string_view reason) {
    {
        auto connection = QP_TRY(database.connect());
        auto statement = QP_TRY(prefixed(
            connection.prepare("UPDATE campaigns SET status = 'missed', missed_at = CURRENT_TIMESTAMP, "
                               "schedule_error = ?2, updated_at = CURRENT_TIMESTAMP "
                               "WHERE id = ?1 AND status = 'scheduled'"),
            kMissedFailed));
        statement.bind(1, campaign_id).bind(2, reason);
        QP_CHECK(prefixed(statement.run(), kMissedFailed));
    }
    return add_log(database, campaign_id, "warning", "schedule_missed", reason);
}

Status CampaignService::recover() const {
    const auto& database = inner_->database;
    std::set<std::int64_t> changed;
    int paused = 0;
    {
        auto connection = QP_TRY(database.connect());
        auto transaction = QP_TRY(prefixed(db::write_transaction(connection), kRecoverFailed));
        // Whatever its campaign's status, a recipient in flight may or may not have been reached.
        QP_TRY(update_collecting(connection,
                                 "UPDATE campaign_recipients SET status = 'uncertain', "
                                 "error_message = 'CAMPAIGN_INTERRUPTED_UNCERTAIN', status_updated_at = CURRENT_TIMESTAMP "
                                 "WHERE status = 'processing' RETURNING campaign_id",
                                 kProtectFailed, changed));
        // A flood wait cut short is simply owed again; one whose message went out in part turns
        // uncertain when it is claimed, since its sent message id is kept.
        QP_TRY(update_collecting(connection,
                                 "UPDATE campaign_recipients SET status = 'pending', error_message = NULL, "
                                 "status_updated_at = CURRENT_TIMESTAMP WHERE status = 'rate_limited' "
                                 "AND campaign_id IN (SELECT id FROM campaigns WHERE status <> 'cancelled') "
                                 "RETURNING campaign_id",
                                 kRecoverFailed, changed));
        QP_TRY(update_collecting(connection,
                                 "UPDATE campaign_recipients SET status = 'skipped', error_message = 'CAMPAIGN_CANCELLED', "
                                 "status_updated_at = CURRENT_TIMESTAMP WHERE status IN ('pending', 'rate_limited') "
                                 "AND campaign_id IN (SELECT id FROM campaigns WHERE status = 'cancelled') "
                                 "RETURNING campaign_id",
                                 kRecoverFailed, changed));
        paused = QP_TRY(update_collecting(
            connection,
            "UPDATE campaigns SET status = 'paused', pause_requested = 1, current_recipient = NULL, "
            "current_delay_seconds = NULL, interrupted_at = CURRENT_TIMESTAMP, updated_at = CURRENT_TIMESTAMP "
            "WHERE status IN ('queued', 'running', 'waiting', 'rate_limited') RETURNING id",
            kRecoverFailed, changed));
        for (const auto campaign_id : changed) QP_CHECK(prefixed(refresh_counts(connection, campaign_id), kRecoverFailed));
        QP_CHECK(prefixed(transaction.commit(), kRecoverFailed));
    }
    if (paused > 0) {
        QP_CHECK(db::AuditLog(database).write("campaigns_recovered", Json{{"count", paused}}.dump()));
    }
    const auto missed = QP_TRY(due_campaigns(database, inner_->clock->system_now(),
                                             "Unable to prepare missed schedules: ",
                                             "Unable to load missed schedules: "));
    for (const auto& campaign : missed) QP_CHECK(mark_schedule_missed(database, campaign.id, kNotRunning));
    return ok();
}

Status CampaignService::process_due_schedules() const {
    const auto& database = inner_->database;
    // During or after a restore the rows may be another file's and the Telegram clients are closed.
    if (database.restore_in_progress() || database.restored()) return ok();
    if (inner_->update.required()) return fail(update::kUpdateRequiredText);
    const auto due = QP_TRY(due_campaigns(database, inner_->clock->system_now(),
                                          "Unable to prepare scheduled campaigns: ", "Unable to load due campaigns: "));
    for (const auto& campaign : due) {
        auto account = telegram::AccountStore(database).find(campaign.account_id);
        if (!account) {
            // One campaign whose account is gone must not hold back every campaign due after it.
            QP_CHECK(mark_schedule_missed(database, campaign.id, account.error()));
        } else if (account->authorization_state == "ready" && account->connection_state == "connected") {
            notifications::show(*inner_->shell, database, false, "notifications.scheduledStartingTitle",
                                "notifications.scheduledStartingBody", {{"campaign", campaign.name}});
            if (auto started = start(campaign.id); !started) {
                QP_CHECK(mark_schedule_missed(database, campaign.id, started.error()));
            } else {
                continue;
            }
        } else {
            QP_CHECK(mark_schedule_missed(database, campaign.id, kAccountUnavailable));
        }
        emit(campaign.id);
    }
    return ok();
}

// One tick on the blocking pool, then the next timer; a tick that outlasts the period is followed at once.
// The chain holds the service weakly: the service holds the clock and the tasks, so a pending timer that held
// the service would keep both alive for ever once the owner lets the service go.
void CampaignService::schedule_tick(std::weak_ptr<Inner> inner, SteadyTime due) {
    auto alive = inner.lock();
    if (!alive) return;
    const auto wait = std::max(Duration::zero(), due - alive->clock->steady_now());
    auto after = alive->tasks.after;
    alive.reset();
    after(std::chrono::ceil<std::chrono::milliseconds>(wait), [inner, due] {
        auto alive = inner.lock();
        if (!alive) return;
        auto post_blocking = alive->tasks.post_blocking;
        alive.reset();
        post_blocking([inner, due] {
            if (auto alive = inner.lock()) {
                ignore_logged(CampaignService(std::move(alive)).process_due_schedules(),
                              "Starting the due scheduled campaigns");
            } else {
                return;
            }
            schedule_tick(inner, due + kSchedulerPeriod);
        });
    });
}

void CampaignService::start_scheduler() const {
    if (inner_->tasks.empty()) return;
    schedule_tick(inner_, inner_->clock->steady_now());
}

}  // namespace qp::campaigns
