#include "auto_reply/incoming.hpp"

#include <mutex>

namespace qp::auto_reply {

namespace {

std::mutex g_observer_mutex;
IncomingObserver g_observer;

}  // namespace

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
