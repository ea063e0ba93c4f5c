#include "ai/telegram_incoming.hpp"

#include <mutex>

namespace qp::ai {

namespace {

std::mutex g_observer_mutex;
TelegramIncomingObserver g_observer;

}  // namespace

void set_telegram_incoming_observer(TelegramIncomingObserver observer) {
    std::lock_guard lock(g_observer_mutex);
    g_observer = std::move(observer);
}

void process_telegram_incoming(const telegram::TelegramService&, const AiService&, const TelegramIncoming& message,
                               const logging::DiagnosticLogger&) {
    TelegramIncomingObserver observer;
    {
        std::lock_guard lock(g_observer_mutex);
        observer = g_observer;
    }
    if (observer) observer(message);
}

}  // namespace qp::ai
