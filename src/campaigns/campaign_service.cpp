#include "campaigns/campaign_service.hpp"

#include <chrono>
#include <initializer_list>
#include <mutex>
#include <set>
#include <string>
#include <system_error>
#include <thread>

#include "campaigns/campaign_store.hpp"
#include "campaigns/schedule_time.hpp"
#include "campaigns/service_inner.hpp"
#include "campaigns/store_errors.hpp"
#include "common/fault.hpp"
#include "common/result.hpp"
#include "common/utf8.hpp"
#include "db/audit_log.hpp"
#include "desktop/desktop.hpp"
#include "notifications/notifications.hpp"
#include "platform/thread_name.hpp"
#include "telegram/account_store.hpp"

namespace qp::campaigns {


namespace {

constexpr const char* kQueueFailed = "Unable to queue campaign: ";
constexpr const char* kPauseFailed = "Unable to pause campaign: ";
constexpr const char* kResumeFailed = "Unable to resume campaign: ";
constexpr const char* kCancelFailed = "Unable to cancel campaign: ";
constexpr const char* kScheduleFailed = "Unable to schedule campaign: ";
constexpr const char* kWorkerFailed = "Unable to start campaign worker: ";

bool one_of(std::string_view status, std::initializer_list<std::string_view> statuses) {
    for (auto candidate : statuses) {
        if (status == candidate) return true;
    }
    return false;
}

// Runs one status-guarded update of a campaign row (its id bound as ?1, a text as ?2 when given) and
// answers how many rows it changed.
Result<int> update_campaign(const db::Connection& connection, const std::string& sql, std::int64_t campaign_id,
                            const char* failed, const std::string* text = nullptr) {
    auto statement = QP_TRY(prefixed(connection.prepare(sql), failed));
    statement.bind(1, campaign_id);
    if (text != nullptr) statement.bind(2, *text);
    QP_CHECK(prefixed(statement.run(), failed));
    return connection.changes();
}

Result<int> update_campaign(const db::Database& database, const std::string& sql, std::int64_t campaign_id,
                            const char* failed, const std::string* text = nullptr) {
    auto connection = QP_TRY(database.connect());
    return update_campaign(connection, sql, campaign_id, failed, text);
}

Status audit(const db::Database& database, const char* event_type, std::int64_t campaign_id) {
    return db::AuditLog(database).write(event_type, Json{{"campaignId", campaign_id}}.dump());
}

// Start and resume would hand recipients to Telegram; after a restore in this run the clients are
// closed until restart and an account id may name another account than the one the campaign chose.
Status sending_allowed(const CampaignService::Inner& inner) {
    if (inner.database.restored()) return fail(kRestoredText);
    if (inner.update.required()) return fail(update::kUpdateRequiredText);
    return ok();
}

ScheduleInstant instant_of(SystemTime time) {
    const auto since_epoch = time.time_since_epoch();
    auto seconds = std::chrono::floor<std::chrono::seconds>(since_epoch);
    const auto rest = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch - seconds);
    return ScheduleInstant{seconds.count(), static_cast<std::uint32_t>(rest.count())};
}

}  // namespace

Result<CampaignService> CampaignService::initialize(platform::Shell& shell, const db::Database& database,
                                                    const telegram::TelegramService& telegram,
                                                    const logging::DiagnosticLogger& logger,
                                                    const update::UpdateRuntime& update,
                                                    std::shared_ptr<Clock> clock) {
    EngineOptions options;
    options.clock = std::move(clock);
    return initialize(shell, database, telegram, logger, update, std::move(options));
}

Result<CampaignService> CampaignService::initialize(platform::Shell& shell, const db::Database& database,
                                                    const telegram::TelegramService& telegram,
                                                    const logging::DiagnosticLogger& logger,
                                                    const update::UpdateRuntime& update, EngineOptions options) {
    auto inner = std::make_shared<Inner>(shell, database, telegram, logger, update);
    inner->clock = options.clock ? std::move(options.clock) : Clock::real();
    inner->pacing = std::move(options.pacing);
    inner->sender = options.sender != nullptr ? options.sender : &inner->telegram;
    inner->text_sender = options.text_sender != nullptr ? options.text_sender : &inner->telegram;
    inner->resolver = options.resolver != nullptr ? options.resolver : &inner->telegram;
    inner->tasks = std::move(options.tasks);
    inner->start_thread = std::move(options.start_thread);
    CampaignService service(std::move(inner));
    QP_CHECK(service.recover());
    service.start_scheduler();
    return service;
}

Result<Campaign> CampaignService::start(std::int64_t campaign_id) const {
    const auto& database = inner_->database;
    QP_CHECK(sending_allowed(*inner_));
    const auto campaign = QP_TRY(get_campaign(database, campaign_id));
    if (!one_of(campaign.status, {kDraft, kScheduled, kMissed, kPaused})) return fail(kNotStartable);
    if (campaign.total_recipients <= 0) return fail(kAudienceEmpty);
    if (trim_white_space(campaign.message).empty() && campaign.attachments.empty()) return fail(kContentRequired);
    const auto account = QP_TRY(telegram::AccountStore(database).find(campaign.account_id));
    if (account.authorization_state != "ready" || account.connection_state != "connected") {
        return fail(kAccountNotReady);
    }
    // The status is tested again in the update itself: a cancel or a scheduled start that lands after the
    // checks above must not be overwritten, nor may two starts both queue the campaign.
    const auto changed = QP_TRY(update_campaign(
        database,
        "UPDATE campaigns SET status = 'queued', pause_requested = 0, cancel_requested = 0, "
        "started_at = COALESCE(started_at, CURRENT_TIMESTAMP), completed_at = NULL, updated_at = CURRENT_TIMESTAMP "
        "WHERE id = ?1 AND status IN ('draft', 'scheduled', 'missed', 'paused')",
        campaign_id, kQueueFailed));
    if (changed == 0) return fail(kNotStartable);
    auto written = add_log(database, campaign_id, "info", "queued", "Campaign queued");
    if (written) written = audit(database, "campaign_started", campaign_id);
    return launch(campaign_id, std::move(written));
}

Result<Campaign> CampaignService::pause(std::int64_t campaign_id) const {
    const auto& database = inner_->database;
    const auto changed = QP_TRY(update_campaign(
        database,
        "UPDATE campaigns SET pause_requested = 1, status = 'paused', current_delay_seconds = NULL, "
        "updated_at = CURRENT_TIMESTAMP WHERE id = ?1 AND status IN " + std::string(kSendingStatusesSql),
        campaign_id, kPauseFailed));
    if (changed == 0) return fail(kNotPausable);
    QP_CHECK(add_log(database, campaign_id, "info", "paused", "Campaign paused by user"));
    QP_CHECK(audit(database, "campaign_paused", campaign_id));
    emit(campaign_id);
    desktop::refresh_campaign_indicator(*inner_->shell, database);
    auto campaign = QP_TRY(get_campaign(database, campaign_id));
    notifications::show(*inner_->shell, database, false, "notifications.campaignPausedTitle",
                        "notifications.campaignPausedBody", {{"campaign", campaign.name}});
    return campaign;
}

Result<Campaign> CampaignService::resume(std::int64_t campaign_id) const {
    const auto& database = inner_->database;
    QP_CHECK(sending_allowed(*inner_));
    // A worker paused inside Telegram's flood wait goes on counting that wait down: the campaign is
    // rate limited again, not queued. Only a live worker's wait leaves a recipient "rate_limited"; the
    // start-up recovery puts such recipients back to "pending".
    const auto changed = QP_TRY(update_campaign(
        database,
        "UPDATE campaigns SET pause_requested = 0, cancel_requested = 0, interrupted_at = NULL, "
        "status = CASE WHEN EXISTS (SELECT 1 FROM campaign_recipients WHERE campaign_id = ?1 "
        "AND status = 'rate_limited') THEN 'rate_limited' ELSE 'queued' END, "
        "updated_at = CURRENT_TIMESTAMP WHERE id = ?1 AND status = 'paused'",
        campaign_id, kResumeFailed));
    if (changed == 0) return fail(kNotResumable);
    auto written = add_log(database, campaign_id, "info", "resumed", "Campaign resumed by user");
    if (written) written = audit(database, "campaign_resumed", campaign_id);
    // A worker still alive in its pause wait carries on by itself; spawn_worker then starts nothing.
    return launch(campaign_id, std::move(written));
}

Result<Campaign> CampaignService::launch(std::int64_t campaign_id, Status written) const {
    const auto& database = inner_->database;
    desktop::refresh_campaign_indicator(*inner_->shell, database);
    emit(campaign_id);
    // Read before the worker starts, so that the answer is the command's own state and not a race with
    // the worker's first writes.
    auto answer = get_campaign(database, campaign_id);
    // Only a worker moves a queued campaign on, and neither start nor resume accepts one: whatever the
    // writes above gave, the worker starts, and only then is their error the answer.
    if (auto spawned = spawn_worker(campaign_id); !spawned) {
        unqueue(campaign_id, spawned.error());
        return fail(spawned.error());
    }
    if (!written) return fail(written.error());
    return answer;
}

void CampaignService::unqueue(std::int64_t campaign_id, const std::string& reason) const {
    const auto& database = inner_->database;
    // "paused" is what start and resume both accept, so the operator can try again at once.
    const auto changed = update_campaign(
        database,
        "UPDATE campaigns SET status = 'paused', pause_requested = 0, current_delay_seconds = NULL, "
        "updated_at = CURRENT_TIMESTAMP WHERE id = ?1 AND status = 'queued'",
        campaign_id, kPauseFailed);
    const auto message = "Campaign " + std::to_string(campaign_id) + ": " + reason;
    if (!changed) {
        (void)inner_->logger.write("ERROR", "campaign_worker_failed", message + "; left queued: " + changed.error());
        return;
    }
    (void)inner_->logger.write("ERROR", "campaign_worker_failed", message + "; put back to paused");
    if (*changed > 0) {
        ignore_logged(add_log(database, campaign_id, "error", "paused", reason),
                      "Logging a campaign put back to paused");
    }
    desktop::refresh_campaign_indicator(*inner_->shell, database);
    emit(campaign_id);
}

Result<Campaign> CampaignService::cancel(std::int64_t campaign_id) const {
    const auto& database = inner_->database;
    {
        // The status, the skipped recipients and the counters change together, so that no crash can leave
        // a cancelled campaign with pending recipients or stale counters. Recipients in "processing" stay
        // with the worker, which finishes them.
        auto connection = QP_TRY(database.connect());
        auto transaction = QP_TRY(prefixed(db::write_transaction(connection), kCancelFailed));
        const auto changed = QP_TRY(update_campaign(
            connection,
            "UPDATE campaigns SET cancel_requested = 1, pause_requested = 0, status = 'cancelled', "
            "current_delay_seconds = NULL, current_recipient = NULL, completed_at = CURRENT_TIMESTAMP, "
            "updated_at = CURRENT_TIMESTAMP WHERE id = ?1 AND status IN ('draft', 'scheduled', 'missed', 'queued', "
            "'running', 'paused', 'waiting', 'rate_limited')",
            campaign_id, kCancelFailed));
        if (changed == 0) return fail(kNotCancellable);
        QP_CHECK(update_campaign(connection,
                               "UPDATE campaign_recipients SET status = 'skipped', error_message = 'CAMPAIGN_CANCELLED', "
                               "status_updated_at = CURRENT_TIMESTAMP "
                               "WHERE campaign_id = ?1 AND status IN ('pending', 'rate_limited')",
                               campaign_id, kSkipFailed));
        QP_CHECK(refresh_counts(connection, campaign_id));
        QP_CHECK(prefixed(transaction.commit(), kCancelFailed));
    }
    QP_CHECK(add_log(database, campaign_id, "info", "cancelled", "Campaign cancelled by user"));
    QP_CHECK(audit(database, "campaign_cancelled", campaign_id));
    emit(campaign_id);
    desktop::refresh_campaign_indicator(*inner_->shell, database);
    return get_campaign(database, campaign_id);
}

Result<Campaign> CampaignService::schedule(std::int64_t campaign_id, std::string_view scheduled_at) const {
    const auto& database = inner_->database;
    if (inner_->update.required()) return fail(update::kUpdateRequiredText);
    const auto campaign = QP_TRY(get_campaign(database, campaign_id));
    if (!one_of(campaign.status, {kDraft, kScheduled, kMissed})) return fail(kNotSchedulable);
    const auto instant = parse_schedule_time(scheduled_at);
    if (!instant) return fail(kScheduleInvalid);
    if (!(*instant > instant_of(inner_->clock->system_now()))) return fail(kScheduleMustBeFuture);
    const auto stored = format_schedule_time(*instant);
    // Guarded like start: a campaign that a cancel or the scheduler moved on since the check above must
    // not be put back to "scheduled".
    const auto changed = QP_TRY(update_campaign(
        database,
        "UPDATE campaigns SET status = 'scheduled', scheduled_at = ?2, missed_at = NULL, schedule_error = NULL, "
        "cancel_requested = 0, pause_requested = 0, completed_at = NULL, updated_at = CURRENT_TIMESTAMP "
        "WHERE id = ?1 AND status IN ('draft', 'scheduled', 'missed')",
        campaign_id, kScheduleFailed, &stored));
    if (changed == 0) return fail(kNotSchedulable);
    QP_CHECK(add_log(database, campaign_id, "info", "scheduled", "Campaign scheduled for " + stored));
    emit(campaign_id);
    return get_campaign(database, campaign_id);
}

void CampaignService::emit(const Campaign& campaign) const {
    auto* events = inner_->shell->events;
    if (events == nullptr) return;
    events->emit(kProgressEvent, Json{{"campaign", to_json(campaign)}});
}

void CampaignService::emit(std::int64_t campaign_id) const {
    auto* events = inner_->shell->events;
    if (events == nullptr) return;
    auto campaign = get_campaign(inner_->database, campaign_id);
    if (!campaign) return;
    events->emit(kProgressEvent, Json{{"campaign", to_json(*campaign)}});
}

Status CampaignService::spawn_worker(std::int64_t campaign_id) const {
    {
        std::lock_guard lock(inner_->workers_mutex);
        if (!inner_->workers.insert(campaign_id).second) return ok();
    }
    try {
        auto body = [service = *this, campaign_id] { run_worker(service, campaign_id); };
        if (inner_->start_thread) {
            inner_->start_thread(std::move(body));
        } else {
            std::thread(std::move(body)).detach();
        }
    } catch (const std::system_error& error) {
        // No thread will remove the id, so it goes now; a later start or resume can try again.
        std::lock_guard lock(inner_->workers_mutex);
        inner_->workers.erase(campaign_id);
        return fail(std::string(kWorkerFailed) + error.what());
    }
    return ok();
}

bool CampaignService::worker_running(std::int64_t campaign_id) const {
    std::lock_guard lock(inner_->workers_mutex);
    return inner_->workers.contains(campaign_id);
}

}  // namespace qp::campaigns
