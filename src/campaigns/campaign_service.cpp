#include "campaigns/campaign_service.hpp"

namespace qp::campaigns {

struct CampaignService::Inner {
    platform::Shell* shell;
    db::Database database;
    telegram::TelegramService telegram;
    logging::DiagnosticLogger logger;
    update::UpdateRuntime update;
};

Result<CampaignService> CampaignService::initialize(platform::Shell& shell, const db::Database& database,
                                                    const telegram::TelegramService& telegram,
                                                    const logging::DiagnosticLogger& logger,
                                                    const update::UpdateRuntime& update) {
    return CampaignService(std::shared_ptr<Inner>(new Inner{&shell, database, telegram, logger, update}));
}

}  // namespace qp::campaigns
