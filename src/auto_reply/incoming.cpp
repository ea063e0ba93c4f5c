#include "auto_reply/incoming.hpp"

#include <mutex>

namespace qp::auto_reply {

namespace {

std::mutex g_observer_mutex;
IncomingObserver g_observer;

class Handler final : public telegram::IncomingHandler {
public:
    explicit Handler(logging::DiagnosticLogger logger) : logger_(std::move(logger)) {}
    void handle(const telegram::TelegramService& telegram, const telegram::IncomingText& message) const override {
        process_incoming(logger_, telegram,
                         IncomingAutoReply{message.account_id, message.chat_id, message.message_id, message.text});
    }

private:
    logging::DiagnosticLogger logger_;
};

}  // namespace

std::shared_ptr<const telegram::IncomingHandler> incoming_handler(const logging::DiagnosticLogger& logger) {
    return std::make_shared<const Handler>(logger);
}

void set_incoming_observer(IncomingObserver observer) {
    std::lock_guard lock(g_observer_mutex);
    g_observer = std::move(observer);
}

void process_incoming(const logging::DiagnosticLogger&, const telegram::TelegramService&,
                      const IncomingAutoReply& message) {
    IncomingObserver observer;
    {
        std::lock_guard lock(g_observer_mutex);
        observer = g_observer;
    }
    if (observer) observer(message);
}

}  // namespace qp::auto_reply
