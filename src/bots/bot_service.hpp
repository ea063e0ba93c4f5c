// The bot runtime's long-lived handle. Poll workers and the broadcast scheduler arrive with the bots
// subsystem; today initialize starts nothing.
#pragma once

#include <memory>

#include "ai/ai_service.hpp"
#include "common/result.hpp"
#include "db/database.hpp"
#include "logging/diagnostic_logger.hpp"
#include "platform/shell.hpp"
#include "update/update_runtime.hpp"

namespace qp::bots {

class BotService {
public:
    static Result<BotService> initialize(platform::Shell& shell, const db::Database& database,
                                         const logging::DiagnosticLogger& logger, const ai::AiService& ai,
                                         const update::UpdateRuntime& update);

    struct Inner;

private:
    explicit BotService(std::shared_ptr<Inner> inner) : inner_(std::move(inner)) {}
    std::shared_ptr<Inner> inner_;
};

}  // namespace qp::bots
