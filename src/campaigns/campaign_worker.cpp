// The campaign worker: one thread per sending campaign, working through its recipients in id order.
//
// Sending at most once, wherever the process dies: a recipient is claimed ("processing") in a committed
// transaction before any request for it goes to Telegram, so a crash leaves "processing" behind, which
// the next start turns into "uncertain" instead of sending again. The outcome, the counters and the next
// campaign status are written in one more transaction, so the counters never lag the recipients. The
// worker's own status writes hold only while neither pause nor cancel is requested, so an operator's
// pause or cancel that lands during a delivery is never overwritten.
#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <optional>
#include <string>

#include "campaigns/account_refusal.hpp"
#include "campaigns/campaign_service.hpp"
#include "campaigns/campaign_store.hpp"
#include "campaigns/service_inner.hpp"
#include "campaigns/store_errors.hpp"
#include "common/result.hpp"
#include "db/audit_log.hpp"
#include "desktop/desktop.hpp"
#include "notifications/notifications.hpp"
#include "platform/thread_name.hpp"

namespace qp::campaigns {

namespace {

using namespace std::chrono_literals;

constexpr const char* kStartFailed = "Unable to start campaign: ";
constexpr const char* kProgressFailed = "Unable to update campaign progress: ";
constexpr const char* kDeliveredFailed = "Unable to record delivered message: ";
constexpr const char* kOutcomeFailed = "Unable to update campaign recipient: ";
constexpr const char* kDelayFailed = "Unable to update campaign delay: ";
constexpr const char* kRateLimitFailed = "Unable to record Telegram rate limit: ";
constexpr const char* kWaitFailed = "Unable to record Telegram wait: ";
constexpr const char* kRetryFailed = "Unable to retry rate-limited recipient: ";
constexpr const char* kCompleteFailed = "Unable to complete campaign: ";
constexpr const char* kCancelReadFailed = "Unable to read campaign cancellation: ";
constexpr const char* kControlsFailed = "Unable to read campaign controls: ";
constexpr const char* kCountdownFailed = "Unable to update wait countdown: ";
constexpr const char* kWorkerThreadPrefix = "quillposter-campaign-";
// Only while neither is requested may the worker move the campaign's status on.
constexpr const char* kUnrequested = " AND cancel_requested = 0 AND pause_requested = 0";

// An import or a backup may hold the write lock for longer than SQLite's own busy time-out.
constexpr auto kBusyGiveUp = 60s;

bool is_busy(const std::string& error) {
    return error.find("database is locked") != std::string::npos ||
           error.find("database table is locked") != std::string::npos ||
           error.find("database is busy") != std::string::npos;
}

// Skips what a cancel leaves to skip and recounts, as cancel does.
Status skip_remaining(const db::Connection& connection, std::int64_t campaign_id) {
    auto statement = QP_TRY(prefixed(
        connection.prepare("UPDATE campaign_recipients SET status = 'skipped', error_message = 'CAMPAIGN_CANCELLED', "
                           "status_updated_at = CURRENT_TIMESTAMP "
                           "WHERE campaign_id = ?1 AND status IN ('pending', 'rate_limited')"),
        kSkipFailed));
    statement.bind(1, campaign_id);
    QP_CHECK(prefixed(statement.run(), kSkipFailed));
    return refresh_counts(connection, campaign_id);
}

}  // namespace

std::optional<std::uint64_t> rate_limit_seconds(std::string_view error_text) {
    const auto colon = error_text.rfind(':');
    if (colon == std::string_view::npos) return std::nullopt;
    if (error_text.substr(0, colon).find("RATE_LIMITED") == std::string_view::npos) return std::nullopt;
    auto tail = error_text.substr(colon + 1);
    if (!tail.empty() && tail.front() == '+') tail.remove_prefix(1);
    if (tail.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : tail) {
        if (c < '0' || c > '9') return std::nullopt;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

class CampaignWorker {
public:
    CampaignWorker(const CampaignService& service, std::int64_t campaign_id)
        : service_(service), shared_(*service.inner_), id_(campaign_id) {}

    Status run();
    void engine_error(const std::string& error);

private:
    enum class ClaimKind { Claimed, Cancelled, Paused, None };
    struct Claim {
        ClaimKind kind = ClaimKind::None;
        PendingRecipient recipient;
        std::optional<std::string> sent_message_id;
        telegram::RecipientResolver::ChatLookup chat_lookup;
    };
    // What this worker has sent of the recipient it is on, so that a retry goes on where it stopped.
    struct Progress {
        std::int64_t recipient_id = 0;
        std::size_t next_part = 0;
        std::string last_id;
    };
    enum class Ending { Finished, Continue };

    Result<db::Connection> connect() const;
    template <class Step>
    auto retried(Step&& step) const -> decltype(step());

    Random& pacing();
    Status pause_for_update() { return pause_with(update::kUpdateRequiredText); }
    Status pause_with(const std::string& reason);
    Result<std::optional<AccountProblem>> account_problem(const Campaign& campaign) const;
    Status hold_for_account(const Campaign& campaign, const PendingRecipient& recipient, AccountProblem problem);
    Result<Claim> claim();
    Result<std::optional<std::uint64_t>> record_outcome(const Campaign& campaign, const PendingRecipient& recipient,
                                                       std::string_view status,
                                                       const std::optional<std::string>& error);
    Result<bool> flood_wait(const PendingRecipient& recipient, const std::string& error, std::uint64_t seconds);
    Status return_to_pending(const PendingRecipient& recipient);
    Result<Ending> finish();
    Status finish_cancel();
    // The progress event from the record this worker holds, its moving columns read again: no read on the
    // way from one recipient to the next may cost more on a longer list. An unreadable record sends nothing.
    void report();
    Status refresh() { return refresh_progress(shared_.database, record_); }
    std::optional<std::string> partial_id() const {
        return progress_.next_part > 0 && !progress_.last_id.empty() ? std::optional(progress_.last_id) : std::nullopt;
    }

    const CampaignService& service_;
    // What every copy of the service shares: the database, the shell, the clock, the senders, the registry.
    CampaignService::Inner& shared_;
    std::int64_t id_;
    Progress progress_;
    // The campaign as the run sees it: the definition, fixed once created, read in full at the start; the
    // moving columns refreshed on the way.
    Campaign record_;
    std::unique_ptr<SeededRandom> own_pacing_;
};

Result<db::Connection> CampaignWorker::connect() const {
    auto connection = QP_TRY(shared_.database.connect());
    // The connection's lease keeps a restore away from here on; one that already happened means the
    // rows are another file's, and nothing more is written.
    if (shared_.database.restored()) return fail(kRestoredText);
    return connection;
}

template <class Step>
auto CampaignWorker::retried(Step&& step) const -> decltype(step()) {
    const auto& clock = *shared_.clock;
    const auto give_up = clock.steady_now() + kBusyGiveUp;
    auto pause = std::chrono::duration_cast<Duration>(100ms);
    while (true) {
        auto result = step();
        if (result || !is_busy(result.error()) || clock.steady_now() >= give_up) return result;
        StopSignal().pause(clock, pause);
        pause = std::min<Duration>(pause * 2, std::chrono::duration_cast<Duration>(5s));
    }
}

Random& CampaignWorker::pacing() {
    if (shared_.pacing) return *shared_.pacing;
    if (!own_pacing_) {
        std::uint64_t seed = 0;
        if (!os_entropy({reinterpret_cast<unsigned char*>(&seed), sizeof seed})) {
            seed = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
        }
        own_pacing_ = std::make_unique<SeededRandom>(seed);
    }
    return *own_pacing_;
}

// Holds the campaign as an operator's pause would, for a reason that is not the recipients' fault; the
// operator's resume carries on from where it stopped.
Status CampaignWorker::pause_with(const std::string& reason) {
    const auto changed = QP_TRY(retried([&]() -> Result<int> {
        auto connection = QP_TRY(connect());
        auto transaction = QP_TRY(prefixed(db::write_transaction(connection), kProgressFailed));
        auto statement = QP_TRY(prefixed(
            connection.prepare(std::string("UPDATE campaigns SET status = 'paused', pause_requested = 1, "
                                           "current_delay_seconds = NULL, current_recipient = NULL, "
                                           "updated_at = CURRENT_TIMESTAMP WHERE id = ?1") +
                               kUnrequested),
            kProgressFailed));
        statement.bind(1, id_);
        QP_CHECK(prefixed(statement.run(), kProgressFailed));
        const int rows = connection.changes();
        if (rows > 0) QP_CHECK(add_log(connection, id_, "warning", "paused", reason, std::nullopt));
        QP_CHECK(prefixed(transaction.commit(), kProgressFailed));
        return rows;
    }));
    if (changed == 0) return ok();
    service_.emit(id_);
    desktop::refresh_campaign_indicator(*shared_.shell, shared_.database);
    if (auto campaign = get_campaign(shared_.database, id_)) {
        notifications::show(*shared_.shell, shared_.database, false, "notifications.campaignPausedTitle",
                            "notifications.campaignPausedBody", {{"campaign", campaign->name}});
    }
    return ok();
}

Result<std::optional<AccountProblem>> CampaignWorker::account_problem(const Campaign& campaign) const {
    auto account = telegram::AccountStore(shared_.database).find(campaign.account_id);
    if (!account) {
        if (auto problem = account_refusal(account.error())) return problem;
        return fail(account.error());
    }
    return account_state_problem(*account);
}

// The account cannot send: the recipient waits with what it already received, and the campaign pauses
// until the account is back, instead of each recipient failing in turn.
Status CampaignWorker::hold_for_account(const Campaign& campaign, const PendingRecipient& recipient,
                                        AccountProblem problem) {
    QP_CHECK(return_to_pending(recipient));
    return pause_with(account_pause_text(campaign.account_label, problem));
}

Result<CampaignWorker::Claim> CampaignWorker::claim() {
    return retried([&]() -> Result<Claim> {
        auto connection = QP_TRY(connect());
        auto transaction = QP_TRY(prefixed(db::write_transaction(connection), kProgressFailed));
        Claim claim;
        {
            auto flags = QP_TRY(prefixed(
                connection.prepare("SELECT cancel_requested, pause_requested FROM campaigns WHERE id = ?1"),
                kControlsFailed));
            flags.bind(1, id_);
            if (!QP_TRY(prefixed(flags.step(), kControlsFailed))) return fail(kControlsFailed + std::string(kCampaignNotFound));
            if (flags.int64(0) != 0) return Claim{ClaimKind::Cancelled, {}, {}};
            if (flags.int64(1) != 0) return Claim{ClaimKind::Paused, {}, {}};
        }
        {
            auto take = QP_TRY(prefixed(
                connection.prepare(
                    "UPDATE campaign_recipients SET status = 'processing', error_message = NULL, "
                    "status_updated_at = CURRENT_TIMESTAMP, last_attempt_at = CURRENT_TIMESTAMP "
                    "WHERE id = (SELECT id FROM campaign_recipients WHERE campaign_id = ?1 AND status = 'pending' "
                    "ORDER BY id LIMIT 1) AND status = 'pending' "
                    "RETURNING id, recipient_identifier, recipient_type, telegram_chat_id, recipient_data, "
                    "sent_message_id"),
                kProgressFailed));
            take.bind(1, id_);
            if (!QP_TRY(prefixed(take.step(), kProgressFailed))) return Claim{ClaimKind::None, {}, {}};
            claim.kind = ClaimKind::Claimed;
            claim.recipient.id = take.int64(0);
            claim.recipient.recipient_identifier = take.text(1);
            claim.recipient.recipient_type = take.text(2);
            claim.recipient.telegram_chat_id = take.optional_text(3);
            auto data = Json::parse(take.text(4), nullptr, false);
            claim.recipient.recipient_data = data.is_discarded() ? Json::object() : std::move(data);
            claim.sent_message_id = take.optional_text(5);
            QP_TRY(prefixed(take.step(), kProgressFailed));
        }
        // Looking the chat up sends nothing, so it may start before the claim holds: Telegram then answers
        // while the claim is being committed, not after it. A claim that is not committed drops the answer.
        claim.chat_lookup = service_.start_chat_lookup(record_.account_id, claim.recipient);
        auto running = QP_TRY(prefixed(
            connection.prepare("UPDATE campaigns SET status = 'running', current_recipient = ?2, "
                               "current_delay_seconds = NULL, updated_at = CURRENT_TIMESTAMP WHERE id = ?1"),
            kProgressFailed));
        running.bind(1, id_).bind(2, display_name(claim.recipient.recipient_data, claim.recipient.recipient_identifier));
        QP_CHECK(prefixed(running.run(), kProgressFailed));
        QP_CHECK(prefixed(transaction.commit(), kProgressFailed));
        return claim;
    });
}

Result<std::optional<std::uint64_t>> CampaignWorker::record_outcome(const Campaign& campaign,
                                                                    const PendingRecipient& recipient,
                                                                    std::string_view status,
                                                                    const std::optional<std::string>& error) {
    const bool sent = status == "sent";
    const char* failed = sent ? kDeliveredFailed : kOutcomeFailed;
    // The delay is drawn once, outside the retries, so that a retried commit waits what was announced.
    std::optional<std::uint64_t> drawn;
    const auto low = campaign.min_delay_seconds;
    const auto high = campaign.max_delay_seconds;
    return retried([&]() -> Result<std::optional<std::uint64_t>> {
        auto connection = QP_TRY(connect());
        auto transaction = QP_TRY(prefixed(db::write_transaction(connection), failed));
        auto mark = QP_TRY(prefixed(
            connection.prepare(
                "UPDATE campaign_recipients SET status = ?3, error_message = ?4, "
                "sent_message_id = COALESCE(?5, sent_message_id), status_updated_at = CURRENT_TIMESTAMP, "
                "last_attempt_at = CASE WHEN ?3 IN ('sent', 'failed') THEN CURRENT_TIMESTAMP ELSE last_attempt_at END "
                "WHERE id = ?1 AND campaign_id = ?2 AND status = 'processing'"),
            failed));
        const auto message_id = sent ? std::optional(progress_.last_id) : partial_id();
        mark.bind(1, recipient.id).bind(2, id_).bind(3, status).bind(4, error).bind(5, message_id);
        QP_CHECK(prefixed(mark.run(), failed));
        if (connection.changes() > 0) {
            // The recipient left "processing" for exactly this outcome, so one step of the counter keeps it
            // equal to a recount without the recount's cost on a long list.
            auto count = QP_TRY(prefixed(
                connection.prepare(sent ? "UPDATE campaigns SET sent_count = sent_count + 1 WHERE id = ?1"
                                        : "UPDATE campaigns SET failed_count = failed_count + 1 WHERE id = ?1"),
                kCountsFailed));
            count.bind(1, id_);
            QP_CHECK(prefixed(count.run(), kCountsFailed));
        }
        if (sent) {
            QP_CHECK(add_log(connection, id_, "info", "recipient_sent", "Sent to " + recipient.recipient_identifier,
                                recipient.id));
        } else {
            QP_CHECK(add_log(connection, id_, "error", "recipient_failed",
                                recipient.recipient_identifier + ": " + error.value_or(""), recipient.id));
        }
        auto left = QP_TRY(prefixed(
            connection.prepare("SELECT total_recipients - sent_count - failed_count - skipped_count "
                               "FROM campaigns WHERE id = ?1"),
            kDelayFailed));
        left.bind(1, id_);
        const auto pending = QP_TRY(prefixed(left.step(), kDelayFailed)) ? left.int64(0) : 0;
        std::optional<std::uint64_t> delay;
        if (pending > 0) {
            if (!drawn) drawn = low == high ? low : pacing().uniform(low, high);
            delay = drawn;
            auto waiting = QP_TRY(prefixed(
                connection.prepare(std::string("UPDATE campaigns SET status = 'waiting', current_recipient = NULL, "
                                               "current_delay_seconds = ?2, "
                                               "estimated_finish_at = datetime(?3, '+' || ?4 || ' seconds'), "
                                               "updated_at = CURRENT_TIMESTAMP WHERE id = ?1") +
                                   kUnrequested),
                kDelayFailed));
            waiting.bind(1, id_)
                .bind(2, static_cast<std::int64_t>(*delay))
                .bind(3, sql_time(shared_.clock->system_now()))
                .bind(4, static_cast<std::int64_t>(*delay) * pending);
            QP_CHECK(prefixed(waiting.run(), kDelayFailed));
        }
        QP_CHECK(prefixed(transaction.commit(), failed));
        return delay;
    });
}

Result<bool> CampaignWorker::flood_wait(const PendingRecipient& recipient, const std::string& error,
                                        std::uint64_t seconds) {
    const auto waiting = QP_TRY(retried([&]() -> Result<int> {
        auto connection = QP_TRY(connect());
        auto transaction = QP_TRY(prefixed(db::write_transaction(connection), kRateLimitFailed));
        auto mark = QP_TRY(prefixed(
            connection.prepare("UPDATE campaign_recipients SET status = 'rate_limited', error_message = ?3, "
                               "retry_count = retry_count + 1, sent_message_id = COALESCE(?4, sent_message_id), "
                               "last_attempt_at = CURRENT_TIMESTAMP, status_updated_at = CURRENT_TIMESTAMP "
                               "WHERE id = ?1 AND campaign_id = ?2 AND status = 'processing'"),
            kRateLimitFailed));
        mark.bind(1, recipient.id).bind(2, id_).bind(3, error).bind(4, partial_id());
        QP_CHECK(prefixed(mark.run(), kRateLimitFailed));
        auto wait = QP_TRY(prefixed(
            connection.prepare(std::string("UPDATE campaigns SET status = 'rate_limited', current_recipient = NULL, "
                                           "current_delay_seconds = ?2, "
                                           "estimated_finish_at = datetime(?3, '+' || ?2 || ' seconds'), "
                                           "updated_at = CURRENT_TIMESTAMP WHERE id = ?1") +
                               kUnrequested),
            kWaitFailed));
        wait.bind(1, id_).bind(2, static_cast<std::int64_t>(seconds)).bind(3, sql_time(shared_.clock->system_now()));
        QP_CHECK(prefixed(wait.run(), kWaitFailed));
        // A pause or cancel that landed during the delivery keeps its status; the wait is then not the
        // campaign's news, and a cancelled campaign says nothing after "cancelled".
        const int rows = connection.changes();
        if (rows > 0) {
            QP_CHECK(add_log(connection, id_, "warning", "flood_wait",
                             "Telegram requested an exact " + std::to_string(seconds) + "-second wait", recipient.id));
        }
        QP_CHECK(prefixed(transaction.commit(), kRateLimitFailed));
        return rows;
    }));
    if (waiting > 0) {
        notifications::show(*shared_.shell, shared_.database, false, "notifications.rateLimitTitle",
                            "notifications.rateLimitBody", {{"seconds", std::to_string(seconds)}});
    }
    report();
    if (QP_TRY(service_.wait_countdown(id_, seconds, [&] { report(); }))) return true;
    QP_CHECK(retried([&]() -> Status {
        auto connection = QP_TRY(connect());
        auto retry = QP_TRY(prefixed(
            connection.prepare("UPDATE campaign_recipients SET status = 'pending', error_message = NULL, "
                               "status_updated_at = CURRENT_TIMESTAMP "
                               "WHERE id = ?1 AND campaign_id = ?2 AND status = 'rate_limited'"),
            kRetryFailed));
        retry.bind(1, recipient.id).bind(2, id_);
        return prefixed(retry.run(), kRetryFailed);
    }));
    return false;
}

Status CampaignWorker::return_to_pending(const PendingRecipient& recipient) {
    return retried([&]() -> Status {
        auto connection = QP_TRY(connect());
        auto statement = QP_TRY(prefixed(
            connection.prepare("UPDATE campaign_recipients SET status = 'pending', "
                               "sent_message_id = COALESCE(?3, sent_message_id), status_updated_at = CURRENT_TIMESTAMP "
                               "WHERE id = ?1 AND campaign_id = ?2 AND status = 'processing'"),
            kOutcomeFailed));
        statement.bind(1, recipient.id).bind(2, id_).bind(3, partial_id());
        return prefixed(statement.run(), kOutcomeFailed);
    });
}

Result<CampaignWorker::Ending> CampaignWorker::finish() {
    std::string final_status;
    const auto changed = QP_TRY(retried([&]() -> Result<int> {
        auto connection = QP_TRY(connect());
        auto transaction = QP_TRY(prefixed(db::write_transaction(connection), kCompleteFailed));
        QP_CHECK(refresh_counts(connection, id_));
        auto counts = QP_TRY(prefixed(
            connection.prepare("SELECT sent_count, failed_count, skipped_count, "
                               "(SELECT COUNT(*) FROM campaign_recipients WHERE campaign_id = ?1 "
                               "AND status IN ('pending', 'processing', 'rate_limited')) FROM campaigns WHERE id = ?1"),
            kCompleteFailed));
        counts.bind(1, id_);
        if (!QP_TRY(prefixed(counts.step(), kCompleteFailed))) return fail(kCompleteFailed + std::string(kCampaignNotFound));
        const auto sent = counts.int64(0);
        const bool clean = counts.int64(1) == 0 && counts.int64(2) == 0 && counts.int64(3) == 0;
        final_status = clean ? kCompleted : sent > 0 ? kPartiallyCompleted : kFailed;
        auto done = QP_TRY(prefixed(
            connection.prepare(std::string("UPDATE campaigns SET status = ?2, current_recipient = NULL, "
                                           "current_delay_seconds = NULL, estimated_finish_at = NULL, "
                                           "completed_at = CURRENT_TIMESTAMP, updated_at = CURRENT_TIMESTAMP "
                                           "WHERE id = ?1") +
                               kUnrequested),
            kCompleteFailed));
        done.bind(1, id_).bind(2, final_status);
        QP_CHECK(prefixed(done.run(), kCompleteFailed));
        const int rows = connection.changes();
        if (rows == 0) return 0;
        QP_CHECK(add_log(connection, id_, "info", "completed", "Campaign finished with status " + final_status,
                            std::nullopt));
        QP_CHECK(prefixed(transaction.commit(), kCompleteFailed));
        return rows;
    }));
    // A pause or cancel came first: the loop head deals with it.
    if (changed == 0) return Ending::Continue;
    (void)shared_.logger.write("INFO", "campaign_completed", "Campaign " + std::to_string(id_) + ": " + final_status);
    const bool failed = final_status == kFailed;
    QP_CHECK(db::AuditLog(shared_.database)
                 .write(failed ? "campaign_failed" : "campaign_completed",
                        Json{{"campaignId", id_}, {"status", final_status}}.dump()));
    if (auto campaign = get_campaign(shared_.database, id_)) {
        notifications::show(*shared_.shell, shared_.database, false,
                            failed ? "notifications.campaignFailedTitle" : "notifications.campaignCompletedTitle",
                            failed ? "notifications.campaignFailedBody" : "notifications.campaignCompletedBody",
                            {{"campaign", campaign->name}});
    }
    service_.emit(id_);
    desktop::refresh_campaign_indicator(*shared_.shell, shared_.database);
    return Ending::Finished;
}

void CampaignWorker::report() {
    if (refresh()) service_.emit(record_);
}

Status CampaignWorker::finish_cancel() {
    // A flood wait that ended while the cancel ran may have put its recipient back to "pending" after
    // the cancel skipped the rest; it is skipped too, and the counters follow.
    QP_CHECK(retried([&]() -> Status {
        auto connection = QP_TRY(connect());
        auto transaction = QP_TRY(prefixed(db::write_transaction(connection), kSkipFailed));
        QP_CHECK(skip_remaining(connection, id_));
        return prefixed(transaction.commit(), kSkipFailed);
    }));
    service_.emit(id_);
    desktop::refresh_campaign_indicator(*shared_.shell, shared_.database);
    return ok();
}

Status CampaignWorker::run() {
    if (shared_.update.required()) QP_CHECK(pause_for_update());
    QP_CHECK(retried([&]() -> Status {
        auto connection = QP_TRY(connect());
        auto statement = QP_TRY(prefixed(
            connection.prepare("UPDATE campaigns SET status = 'running', updated_at = CURRENT_TIMESTAMP "
                               "WHERE id = ?1 AND status = 'queued'"),
            kStartFailed));
        statement.bind(1, id_);
        QP_CHECK(prefixed(statement.run(), kStartFailed));
        QP_CHECK(add_log(connection, id_, "info", "started", "Campaign delivery started", std::nullopt));
        // The counters are exact from here on, so each outcome can move them by one.
        return refresh_counts(connection, id_);
    }));
    // Read in full once, right after the recount: from here on the counters say what the list would.
    record_ = QP_TRY(get_campaign(shared_.database, id_));
    notifications::show(*shared_.shell, shared_.database, false, "notifications.campaignStartedTitle",
                        "notifications.campaignStartedBody", {{"campaign", record_.name}});
    desktop::refresh_campaign_indicator(*shared_.shell, shared_.database);
    service_.emit(id_);

    while (true) {
        if (shared_.update.required()) QP_CHECK(pause_for_update());
        if (QP_TRY(service_.is_cancelled(id_))) return finish_cancel();
        if (QP_TRY(service_.wait_while_paused(id_))) return finish_cancel();
        const auto claim = QP_TRY(this->claim());
        if (claim.kind == ClaimKind::Cancelled) return finish_cancel();
        if (claim.kind == ClaimKind::Paused) continue;
        if (claim.kind == ClaimKind::None) {
            if (QP_TRY(finish()) == Ending::Finished) return ok();
            continue;
        }
        const auto& recipient = claim.recipient;
        QP_CHECK(refresh());
        const auto& campaign = record_;
        if (progress_.recipient_id != recipient.id) {
            progress_ = Progress{recipient.id, 0, {}};
            if (claim.sent_message_id) {
                // Part of this message went out in an earlier run, which did not live to say how much:
                // sending again could repeat it, so the recipient is left for the operator to check.
                const auto delay = QP_TRY(record_outcome(campaign, recipient, "uncertain", std::string(kInterruptedUncertain)));
                report();
                if (delay && QP_TRY(service_.wait_countdown(id_, *delay, [&] { report(); }))) return finish_cancel();
                continue;
            }
        }
        if (const auto problem = QP_TRY(account_problem(campaign))) {
            QP_CHECK(hold_for_account(campaign, recipient, *problem));
            continue;
        }
        // Read right after the claim, the record is what the claim left.
        service_.emit(campaign);
        const auto delivery = service_.deliver(campaign, recipient, progress_.next_part, claim.chat_lookup);
        progress_.next_part = delivery.next_part;
        if (!delivery.last_id.empty()) progress_.last_id = delivery.last_id;
        std::optional<std::uint64_t> delay;
        if (!delivery.error) {
            delay = QP_TRY(record_outcome(campaign, recipient, "sent", std::nullopt));
        } else if (const auto seconds = rate_limit_seconds(*delivery.error)) {
            if (QP_TRY(flood_wait(recipient, *delivery.error, *seconds))) return finish_cancel();
            continue;
        } else if (const auto problem = account_refusal(*delivery.error)) {
            QP_CHECK(hold_for_account(campaign, recipient, *problem));
            continue;
        } else if (*delivery.error == update::kUpdateRequiredText) {
            // Not the recipient's failure: it waits, with what it already received, until the update.
            QP_CHECK(return_to_pending(recipient));
            continue;
        } else {
            const auto status = *delivery.error == kNoTelegramAddress ? "invalid" : "failed";
            delay = QP_TRY(record_outcome(campaign, recipient, status, delivery.error));
        }
        report();
        if (delay && QP_TRY(service_.wait_countdown(id_, *delay, [&] { report(); }))) return finish_cancel();
    }
}

void CampaignWorker::engine_error(const std::string& error) {
    // After a restore the rows belong to another file: nothing of this campaign may be written there.
    if (shared_.database.restored()) return;
    const auto campaign = "Campaign " + std::to_string(id_);
    (void)shared_.logger.write("ERROR", "campaign_engine_error", campaign + ": " + error);
    const auto unrecorded = [&](const char* what, const Status& written) {
        if (written) return;
        (void)shared_.logger.write("ERROR", "campaign_failure_unrecorded",
                               campaign + ": " + what + " could not be written: " + written.error());
    };
    unrecorded("the engine error's log row",
               retried([&] { return add_log(shared_.database, id_, "error", "engine_error", error); }));
    // The worker ends after this, and a campaign still marked as sending would have nothing to send it
    // until the next start of the application: the failed status is tried again until it holds, or
    // until a cancel or a restore makes it moot, with the worker still registered meanwhile.
    for (bool told = false;;) {
        auto failed = retried([&]() -> Status {
            auto connection = QP_TRY(connect());
            auto statement = QP_TRY(prefixed(
                connection.prepare("UPDATE campaigns SET status = 'failed', current_recipient = NULL, "
                                   "current_delay_seconds = NULL, completed_at = CURRENT_TIMESTAMP, "
                                   "updated_at = CURRENT_TIMESTAMP "
                                   "WHERE id = ?1 AND status NOT IN ('cancelled', 'completed', 'partially_completed')"),
                kCompleteFailed));
            statement.bind(1, id_);
            return prefixed(statement.run(), kCompleteFailed);
        });
        if (failed || shared_.database.restored()) break;
        if (!told) unrecorded("the failed status", failed);
        told = true;
        StopSignal().pause(*shared_.clock, std::chrono::duration_cast<Duration>(5s));
    }
    service_.emit(id_);
    desktop::refresh_campaign_indicator(*shared_.shell, shared_.database);
    unrecorded("the campaign_failed audit row", retried([&] {
                   return db::AuditLog(shared_.database).write("campaign_failed", Json{{"campaignId", id_}}.dump());
               }));
}

Result<bool> CampaignService::is_cancelled(std::int64_t campaign_id) const {
    auto connection = QP_TRY(inner_->database.connect());
    auto statement = QP_TRY(prefixed(
        connection.prepare("SELECT cancel_requested, status FROM campaigns WHERE id = ?1"), kCancelReadFailed));
    statement.bind(1, campaign_id);
    if (!QP_TRY(prefixed(statement.step(), kCancelReadFailed))) {
        return fail(kCancelReadFailed + std::string(kCampaignNotFound));
    }
    return statement.int64(0) != 0 || statement.text(1) == kCancelled;
}

Result<bool> CampaignService::wait_while_paused(std::int64_t campaign_id) const {
    while (true) {
        {
            auto connection = QP_TRY(inner_->database.connect());
            auto statement = QP_TRY(prefixed(
                connection.prepare("SELECT cancel_requested, pause_requested FROM campaigns WHERE id = ?1"),
                kControlsFailed));
            statement.bind(1, campaign_id);
            if (!QP_TRY(prefixed(statement.step(), kControlsFailed))) {
                return fail(kControlsFailed + std::string(kCampaignNotFound));
            }
            if (statement.int64(0) != 0) return true;
            if (statement.int64(1) == 0) return false;
        }
        StopSignal().pause(*inner_->clock, std::chrono::duration_cast<Duration>(250ms));
    }
}

Result<bool> CampaignService::wait_countdown(std::int64_t campaign_id, std::uint64_t seconds,
                                             const std::function<void()>& report) const {
    for (auto left = seconds; left >= 1; --left) {
        if (QP_TRY(is_cancelled(campaign_id))) return true;
        if (QP_TRY(wait_while_paused(campaign_id))) return true;
        {
            auto connection = QP_TRY(inner_->database.connect());
            if (inner_->database.restored()) return fail(kRestoredText);
            auto statement = QP_TRY(prefixed(
                connection.prepare(std::string("UPDATE campaigns SET current_delay_seconds = ?2, "
                                               "updated_at = CURRENT_TIMESTAMP WHERE id = ?1") +
                                   kUnrequested),
                kCountdownFailed));
            statement.bind(1, campaign_id).bind(2, static_cast<std::int64_t>(left));
            QP_CHECK(prefixed(statement.run(), kCountdownFailed));
        }
        report();
        StopSignal().pause(*inner_->clock, std::chrono::duration_cast<Duration>(1s));
    }
    return false;
}

void CampaignService::run_worker(CampaignService service, std::int64_t campaign_id) {
    platform::set_thread_name(kWorkerThreadPrefix + std::to_string(campaign_id));
    // The system keeps 15 bytes of a thread's name; a short form keeps the id readable there.
    pthread_setname_np(pthread_self(), ("qp-camp-" + std::to_string(campaign_id)).substr(0, 15).c_str());
    {
        CampaignWorker worker(service, campaign_id);
        if (auto status = worker.run(); !status) worker.engine_error(status.error());
    }
    std::lock_guard lock(service.inner_->workers_mutex);
    service.inner_->workers.erase(campaign_id);
}

}  // namespace qp::campaigns
