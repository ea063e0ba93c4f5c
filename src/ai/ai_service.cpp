#include "ai/ai_service.hpp"

#include <map>
#include <mutex>
#include <string>
#include <utility>

namespace qp::ai {

struct AiService::Inner {
    platform::Shell* shell = nullptr;
    db::Database database;
    logging::DiagnosticLogger logger;
    update::UpdateRuntime update;
    // (account id, chat id) -> generation; lets a burst of messages in one chat produce one answer.
    std::mutex generations_mutex;
    std::map<std::pair<std::int64_t, std::string>, std::uint64_t> generations;
};

Result<AiService> AiService::initialize(platform::Shell& shell, const db::Database& database,
                                        const logging::DiagnosticLogger& logger, const update::UpdateRuntime& update) {
    auto connection = QP_TRY(database.connect());
    for (const auto& seed : kProviderSeeds) {
        auto statement = connection.prepare(
            "INSERT OR IGNORE INTO ai_providers (provider, display_name, model) VALUES (?1, ?2, ?3)");
        if (!statement) return fail("Unable to initialize AI providers: " + statement.error());
        statement->bind(1, seed.provider).bind(2, seed.display_name).bind(3, seed.model);
        if (auto done = statement->run(); !done) return fail("Unable to initialize AI providers: " + done.error());
    }
    auto inner = std::shared_ptr<Inner>(new Inner{&shell, database, logger, update, {}, {}});
    return AiService(std::move(inner));
}

}  // namespace qp::ai
