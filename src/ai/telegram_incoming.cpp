#include "ai/telegram_incoming.hpp"

#include <mutex>

namespace qp::ai {

namespace {

std::mutex g_observer_mutex;
TelegramIncomingObserver g_observer;

class Handler final : public telegram::IncomingHandler {
public:
    Handler(AiService ai, logging::DiagnosticLogger logger) : ai_(std::move(ai)), logger_(std::move(logger)) {}
    void handle(const telegram::TelegramService& telegram, const telegram::IncomingText& message) const override {
        // The pipeline is not given the message id.
        process_telegram_incoming(telegram, ai_, TelegramIncoming{message.account_id, message.chat_id, message.text},
                                  logger_);
    }

private:
    AiService ai_;
    logging::DiagnosticLogger logger_;
};

}  // namespace

std::shared_ptr<const telegram::IncomingHandler> telegram_incoming_handler(const AiService& ai,
                                                                           const logging::DiagnosticLogger& logger) {
    return std::make_shared<const Handler>(ai, logger);
}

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
