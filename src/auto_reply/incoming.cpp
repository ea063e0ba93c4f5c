/*
 * Turns a text received by the Telegram runtime into a run of the auto-reply rules. Handler
 * repacks the text, shows it to the observer if one is set, then passes it with a fresh context to
 * process_incoming. The observer is a single process-wide slot behind a mutex, shared by all
 * handlers.
 */
#include "auto_reply/incoming.hpp"

#include <mutex>

#include "auto_reply/runner.hpp"
#include "telegram/telegram_service.hpp"

namespace qp::auto_reply {

namespace {

std::mutex g_observer_mutex;
IncomingObserver g_observer;

class Handler final : public telegram::IncomingHandler {
public:
    Handler(logging::DiagnosticLogger logger, platform::Shell* shell, std::shared_ptr<const Clock> clock)
        : logger_(std::move(logger)), shell_(shell), clock_(std::move(clock)) {}

    void handle(const telegram::TelegramService& telegram, const telegram::IncomingText& text) const override {
        const IncomingAutoReply message{text.account_id, text.chat_id, text.message_id, text.text};
        IncomingObserver observer;
        {
            // Copies the observer under the lock and calls it after release, so an observer may
            // itself call set_incoming_observer without deadlocking.
            std::lock_guard lock(g_observer_mutex);
            observer = g_observer;
        }
        if (observer) observer(message);
        // The run may outlive this call (its conversation busy), so it holds a handle of its own.
        const auto service = std::make_shared<const telegram::TelegramService>(telegram);
        // Without a shell the event sink is null, so activity is stored but not announced.
        const RunnerContext context{telegram.database(), service, service, logger_,
                                    shell_ != nullptr ? shell_->events : nullptr, clock_};
        process_incoming(context, message);
    }

private:
    logging::DiagnosticLogger logger_;
    platform::Shell* shell_;
    std::shared_ptr<const Clock> clock_;
};

}  // namespace

std::shared_ptr<const telegram::IncomingHandler> incoming_handler(const logging::DiagnosticLogger& logger,
                                                                  platform::Shell* shell,
                                                                  std::shared_ptr<const Clock> clock) {
    return std::make_shared<const Handler>(logger, shell, std::move(clock));
}

// A hand-off that has already copied the old observer may still call it after this returns.
void set_incoming_observer(IncomingObserver observer) {
    std::lock_guard lock(g_observer_mutex);
    g_observer = std::move(observer);
}

}  // namespace qp::auto_reply
