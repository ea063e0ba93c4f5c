// The one application state every command receives. Built once by the setup step, read-only afterwards;
// every member is a cheap handle whose inner state has its own locks.
#pragma once

#include "ai/ai_service.hpp"
#include "bots/bot_service.hpp"
#include "campaigns/campaign_service.hpp"
#include "db/database.hpp"
#include "logging/diagnostic_logger.hpp"
#include "platform/shell.hpp"
#include "telegram/telegram_service.hpp"
#include "update/commands.hpp"
#include "update/update_runtime.hpp"

namespace qp::app {
class Runtime;
}

namespace qp::state {

struct AppState {
    db::Database database;
    logging::DiagnosticLogger logger;
    update::UpdateRuntime update;
    ai::AiService ai;
    telegram::TelegramService telegram;
    campaigns::CampaignService campaigns;
    bots::BotService bots;
    // The application handle: window, tray, notifications, dialogs, opener, events, exit and restart.
    platform::Shell* shell = nullptr;
    app::Runtime* runtime = nullptr;
    // Where update checks go; the production endpoints unless a test build set others at start.
    std::shared_ptr<const update::UpdateService> update_service = std::make_shared<const update::UpdateService>();
};

}  // namespace qp::state
