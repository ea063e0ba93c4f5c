// The Telegram account runtime: TDLib loading, one client per stored account, the request router,
// update routing and the watchdog. A cheap handle over shared inner state.
#pragma once

#include <filesystem>
#include <memory>

#include "ai/ai_service.hpp"
#include "db/database.hpp"
#include "logging/diagnostic_logger.hpp"
#include "platform/shell.hpp"
#include "update/update_runtime.hpp"

namespace qp::telegram {

class TelegramService {
public:
    // Never fails: a TDLib that cannot be loaded is recorded inside the service.
    static TelegramService initialize(platform::Shell& shell, const db::Database& database,
                                      const logging::DiagnosticLogger& logger,
                                      const std::filesystem::path& data_directory, const ai::AiService& ai,
                                      const update::UpdateRuntime& update);

    struct Inner;

private:
    explicit TelegramService(std::shared_ptr<Inner> inner) : inner_(std::move(inner)) {}
    std::shared_ptr<Inner> inner_;
};

}  // namespace qp::telegram
