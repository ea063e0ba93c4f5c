#include "telegram/telegram_service.hpp"

namespace qp::telegram {

struct TelegramService::Inner {};

TelegramService TelegramService::initialize(platform::Shell&, const db::Database&, const logging::DiagnosticLogger&,
                                            const std::filesystem::path&, const ai::AiService&,
                                            const update::UpdateRuntime&) {
    return TelegramService(std::make_shared<Inner>());
}

}  // namespace qp::telegram
