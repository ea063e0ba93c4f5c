// The state every copy of a CampaignService shares, for the engine's own source files.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <set>

#include "campaigns/campaign_service.hpp"
#include "campaigns/engine_options.hpp"

namespace qp::campaigns {

struct CampaignService::Inner {
    Inner(platform::Shell& shell_in, db::Database database_in, telegram::TelegramService telegram_in,
          logging::DiagnosticLogger logger_in, update::UpdateRuntime update_in)
        : shell(&shell_in),
          database(std::move(database_in)),
          telegram(std::move(telegram_in)),
          logger(std::move(logger_in)),
          update(std::move(update_in)) {}

    platform::Shell* shell = nullptr;
    db::Database database;
    telegram::TelegramService telegram;
    logging::DiagnosticLogger logger;
    update::UpdateRuntime update;
    std::shared_ptr<Clock> clock;
    std::shared_ptr<Random> pacing;
    const telegram::MessageSender* sender = nullptr;
    const telegram::CampaignTextSender* text_sender = nullptr;
    const telegram::RecipientResolver* resolver = nullptr;
    EngineTasks tasks;
    std::function<void(std::function<void()>)> start_thread;
    // Campaigns with a live worker thread: an id is in the set from spawn_worker until its thread ends.
    std::mutex workers_mutex;
    std::set<std::int64_t> workers;
};

}  // namespace qp::campaigns
