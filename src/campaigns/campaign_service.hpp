// The campaign engine's long-lived handle: the operator's lifecycle operations (start, pause, resume,
// cancel, schedule), the progress event, and the registry that lets at most one worker run per
// campaign. Commands never talk to a worker: they change the campaign row, which the worker polls.
// A cheap handle; every copy shares the registry and the handles it was built from.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "campaigns/campaign.hpp"
#include "campaigns/engine_options.hpp"
#include "common/clock.hpp"
#include "common/result.hpp"
#include "db/database.hpp"
#include "logging/diagnostic_logger.hpp"
#include "platform/shell.hpp"
#include "telegram/telegram_service.hpp"
#include "update/update_runtime.hpp"

namespace qp::campaigns {

inline constexpr const char* kProgressEvent = "campaign-progress";
inline constexpr const char* kRestoredText =
    "The database was restored. Restart QuillPoster to start or resume campaigns.";
inline constexpr const char* kNotStartable = "CAMPAIGN_NOT_STARTABLE";
inline constexpr const char* kNotPausable = "CAMPAIGN_NOT_PAUSABLE";
inline constexpr const char* kNotResumable = "CAMPAIGN_NOT_RESUMABLE";
inline constexpr const char* kNotCancellable = "CAMPAIGN_NOT_CANCELLABLE";
inline constexpr const char* kNotSchedulable = "CAMPAIGN_NOT_SCHEDULABLE";
inline constexpr const char* kAudienceEmpty = "CAMPAIGN_AUDIENCE_EMPTY";
inline constexpr const char* kContentRequired = "CAMPAIGN_CONTENT_REQUIRED";
inline constexpr const char* kAccountNotReady = "CAMPAIGN_ACCOUNT_NOT_READY";
inline constexpr const char* kScheduleInvalid = "CAMPAIGN_SCHEDULE_INVALID";
inline constexpr const char* kScheduleMustBeFuture = "CAMPAIGN_SCHEDULE_MUST_BE_FUTURE";
inline constexpr const char* kNoTelegramAddress = "RECIPIENT_HAS_NO_TELEGRAM_ID_OR_USERNAME";
inline constexpr const char* kMessageEmpty = "CAMPAIGN_MESSAGE_EMPTY";
inline constexpr const char* kInterruptedUncertain = "CAMPAIGN_INTERRUPTED_UNCERTAIN";
inline constexpr const char* kAccountUnavailable = "TELEGRAM_ACCOUNT_UNAVAILABLE";
inline constexpr const char* kNotRunning = "APPLICATION_WAS_NOT_RUNNING";

// The seconds of a flood wait in an error text: after the last ":" an unsigned decimal (an optional
// "+"), before it "RATE_LIMITED". Anything else is an ordinary failure.
std::optional<std::uint64_t> rate_limit_seconds(std::string_view error_text);

// Marks a campaign missed while it is still "scheduled", then logs the reason whether or not it was.
Status mark_schedule_missed(const db::Database& database, std::int64_t campaign_id, std::string_view reason);

class CampaignService {
public:
    // The clock gives the present for schedules and, later, the workers' waits; tests pass a ManualClock.
    static Result<CampaignService> initialize(platform::Shell& shell, const db::Database& database,
                                              const telegram::TelegramService& telegram,
                                              const logging::DiagnosticLogger& logger,
                                              const update::UpdateRuntime& update,
                                              std::shared_ptr<Clock> clock = Clock::real());
    // Before answering, repairs what an interrupted run left: recipients in flight become "uncertain",
    // sending campaigns are paused, schedules that passed are missed. Then starts the scheduler task
    // when options.tasks is given.
    static Result<CampaignService> initialize(platform::Shell& shell, const db::Database& database,
                                              const telegram::TelegramService& telegram,
                                              const logging::DiagnosticLogger& logger,
                                              const update::UpdateRuntime& update, EngineOptions options);

    // Each answers the campaign as re-read at its end. A failure after the status has changed (a log,
    // audit or re-read failure) is answered as the error while the change stays.
    Result<Campaign> start(std::int64_t campaign_id) const;
    Result<Campaign> pause(std::int64_t campaign_id) const;
    Result<Campaign> resume(std::int64_t campaign_id) const;
    Result<Campaign> cancel(std::int64_t campaign_id) const;
    // Serves both schedule and reschedule; scheduled_at is RFC 3339 with an offset.
    Result<Campaign> schedule(std::int64_t campaign_id, std::string_view scheduled_at) const;

    // Sends "campaign-progress" with the whole campaign as it is stored now; nothing when it cannot be read.
    void emit(std::int64_t campaign_id) const;
    // The same with a record the caller has just read, sparing a second read of a long campaign's counts.
    void emit(const Campaign& campaign) const;

    // Registers the campaign's worker and starts its thread, or does nothing when one is alive already.
    Status spawn_worker(std::int64_t campaign_id) const;
    // Whether a worker of the campaign is registered.
    bool worker_running(std::int64_t campaign_id) const;

    // One delivery attempt to one recipient, starting at a part: the text is part 0, attachment k is
    // part k + 1. Reports the parts done (the next part to send) and the last message id, and the first
    // error, which ends the attempt; parts already sent stay sent.
    struct Delivery {
        std::size_t next_part = 0;
        std::string last_id;
        std::optional<std::string> error;
    };
    // The chat lookup goes out when given; otherwise deliver makes it itself.
    Delivery deliver(const Campaign& campaign, const PendingRecipient& recipient, std::size_t first_part = 0,
                     telegram::RecipientResolver::ChatLookup chat_lookup = {}) const;
    // Starts the lookup deliver would make for the recipient's chat; empty when it makes none.
    telegram::RecipientResolver::ChatLookup start_chat_lookup(std::int64_t account_id,
                                                              const PendingRecipient& recipient) const;

    // The worker's reads of the operator's controls.
    Result<bool> is_cancelled(std::int64_t campaign_id) const;
    // Holds while the campaign is paused; answers true for a cancel.
    Result<bool> wait_while_paused(std::int64_t campaign_id) const;
    // Counts a wait down second by second, holding while paused, and calls report after each second's
    // write (the worker sends its progress event from there); true for a cancel.
    Result<bool> wait_countdown(std::int64_t campaign_id, std::uint64_t seconds,
                                const std::function<void()>& report) const;

    // One scheduler tick: starts the due scheduled campaigns or marks them missed.
    Status process_due_schedules() const;

    struct Inner;

private:
    explicit CampaignService(std::shared_ptr<Inner> inner) : inner_(std::move(inner)) {}
    // The thread body of a worker; owns a copy of the service for as long as it runs.
    static void run_worker(CampaignService service, std::int64_t campaign_id);
    Status recover() const;
    // Starts the worker of a campaign just made "queued", then answers the earlier writes' error if any.
    Result<Campaign> launch(std::int64_t campaign_id, Status written) const;
    // A queued campaign whose worker could not start goes back to "paused", with the reason logged.
    void unqueue(std::int64_t campaign_id, const std::string& reason) const;
    void start_scheduler() const;
    // The scheduler's timer chain, holding the service weakly so that a pending timer never keeps it alive.
    static void schedule_tick(std::weak_ptr<Inner> inner, SteadyTime due);
    friend class CampaignWorker;
    std::shared_ptr<Inner> inner_;
};

}  // namespace qp::campaigns
