// The entry point of the AI reply pipeline for one incoming Telegram message. Agents, the approval
// queue and hand-off arrive with the AI subsystem; until then the hand-off is accepted and nothing is
// answered.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "ai/ai_service.hpp"
#include "logging/diagnostic_logger.hpp"
#include "telegram/interfaces.hpp"
#include "telegram/telegram_service.hpp"

namespace qp::ai {

// What the pipeline is given; the message id is deliberately not part of it.
struct TelegramIncoming {
    std::int64_t account_id = 0;
    std::string chat_id;  // signed 64-bit, decimal
    std::string text;     // trimmed, never empty
};

// The pipeline's end of the Telegram runtime's incoming-message hand-off.
std::shared_ptr<const telegram::IncomingHandler> telegram_incoming_handler(const AiService& ai,
                                                                           const logging::DiagnosticLogger& logger);

// Runs as a detached async task; nothing is returned to the caller.
void process_telegram_incoming(const telegram::TelegramService& telegram, const AiService& ai,
                               const TelegramIncoming& message, const logging::DiagnosticLogger& logger);

// Watches every hand-off (tests only: the pipeline itself does not exist yet). An empty function stops.
using TelegramIncomingObserver = std::function<void(const TelegramIncoming&)>;
void set_telegram_incoming_observer(TelegramIncomingObserver observer);

}  // namespace qp::ai
