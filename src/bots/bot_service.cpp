#include "bots/bot_service.hpp"

namespace qp::bots {

struct BotService::Inner {
    platform::Shell* shell;
    db::Database database;
    logging::DiagnosticLogger logger;
    ai::AiService ai;
    update::UpdateRuntime update;
};

Result<BotService> BotService::initialize(platform::Shell& shell, const db::Database& database,
                                          const logging::DiagnosticLogger& logger, const ai::AiService& ai,
                                          const update::UpdateRuntime& update) {
    return BotService(std::shared_ptr<Inner>(new Inner{&shell, database, logger, ai, update}));
}

}  // namespace qp::bots
