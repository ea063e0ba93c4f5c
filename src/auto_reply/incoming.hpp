// The entry point of the rule-based automatic replies for one incoming Telegram message. The rules,
// business hours and cooldowns arrive with the automatic-reply subsystem; until then the hand-off is
// accepted and nothing is answered.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "logging/diagnostic_logger.hpp"
#include "telegram/interfaces.hpp"
#include "telegram/telegram_service.hpp"

namespace qp::auto_reply {

// One incoming message as the runtime hands it over.
struct IncomingAutoReply {
    std::int64_t account_id = 0;
    std::string chat_id;     // signed 64-bit, decimal
    std::string message_id;  // signed 64-bit, decimal
    std::string text;        // trimmed, never empty
};

// The rules' end of the Telegram runtime's incoming-message hand-off.
std::shared_ptr<const telegram::IncomingHandler> incoming_handler(const logging::DiagnosticLogger& logger);

// Runs as a detached blocking task; nothing is returned to the caller.
void process_incoming(const logging::DiagnosticLogger& logger, const telegram::TelegramService& telegram,
                      const IncomingAutoReply& message);

// Watches every hand-off (tests only: the replies themselves do not exist yet). An empty function stops.
using IncomingObserver = std::function<void(const IncomingAutoReply&)>;
void set_incoming_observer(IncomingObserver observer);

}  // namespace qp::auto_reply
