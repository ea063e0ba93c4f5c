// The campaign engine's long-lived handle. Recovery, the scheduler and the workers arrive with the
// campaign subsystem; today initialize starts nothing.
#pragma once

#include <memory>

#include "common/result.hpp"
#include "db/database.hpp"
#include "logging/diagnostic_logger.hpp"
#include "platform/shell.hpp"
#include "telegram/telegram_service.hpp"
#include "update/update_runtime.hpp"

namespace qp::campaigns {

class CampaignService {
public:
    static Result<CampaignService> initialize(platform::Shell& shell, const db::Database& database,
                                              const telegram::TelegramService& telegram,
                                              const logging::DiagnosticLogger& logger,
                                              const update::UpdateRuntime& update);

    struct Inner;

private:
    explicit CampaignService(std::shared_ptr<Inner> inner) : inner_(std::move(inner)) {}
    std::shared_ptr<Inner> inner_;
};

}  // namespace qp::campaigns
