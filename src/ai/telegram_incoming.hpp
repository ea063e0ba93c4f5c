// The AI reply pipeline's end of the Telegram runtime's incoming-message hand-off.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "ai/ai_service.hpp"
#include "common/clock.hpp"
#include "logging/diagnostic_logger.hpp"
#include "telegram/interfaces.hpp"

namespace qp::ai {

// What the pipeline is given; the message id is deliberately not part of it.
struct TelegramIncoming {
    std::int64_t account_id = 0;
    std::string chat_id;  // signed 64-bit, decimal
    std::string text;     // trimmed, never empty
};

// Each hand-off starts one pipeline run; its burst waits run on the clock (null: the operating system's).
std::shared_ptr<const telegram::IncomingHandler> telegram_incoming_handler(const AiService& ai,
                                                                           const logging::DiagnosticLogger& logger,
                                                                           std::shared_ptr<Clock> clock = nullptr);

// Watches every hand-off before its run starts (tests of the runtime's hand-off). An empty function stops.
using TelegramIncomingObserver = std::function<void(const TelegramIncoming&)>;
void set_telegram_incoming_observer(TelegramIncomingObserver observer);

}  // namespace qp::ai
