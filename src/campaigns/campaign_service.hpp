// The campaign engine's long-lived handle: the operator's lifecycle operations (start, pause, resume,
// cancel, schedule), the progress event, and the registry that lets at most one worker run per
// campaign. Commands never talk to a worker: they change the campaign row, which the worker polls.
// A cheap handle; every copy shares the registry and the handles it was built from.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "campaigns/campaign.hpp"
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

class CampaignService {
public:
    // The clock gives the present for schedules and, later, the workers' waits; tests pass a ManualClock.
    static Result<CampaignService> initialize(platform::Shell& shell, const db::Database& database,
                                              const telegram::TelegramService& telegram,
                                              const logging::DiagnosticLogger& logger,
                                              const update::UpdateRuntime& update,
                                              std::shared_ptr<Clock> clock = Clock::real());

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

    // Registers the campaign's worker and starts its thread, or does nothing when one is alive already.
    Status spawn_worker(std::int64_t campaign_id) const;
    // Whether a worker of the campaign is registered.
    bool worker_running(std::int64_t campaign_id) const;

    struct Inner;

private:
    explicit CampaignService(std::shared_ptr<Inner> inner) : inner_(std::move(inner)) {}
    // The thread body of a worker; owns a copy of the service for as long as it runs.
    static void run_worker(CampaignService service, std::int64_t campaign_id);
    std::shared_ptr<Inner> inner_;
};

}  // namespace qp::campaigns
