// The rules' end of the Telegram runtime's incoming-message hand-off.
#pragma once

#include <functional>
#include <memory>

#include "auto_reply/activity.hpp"
#include "common/clock.hpp"
#include "logging/diagnostic_logger.hpp"
#include "platform/shell.hpp"
#include "telegram/interfaces.hpp"

namespace qp::auto_reply {

// The handler the setup step gives the Telegram runtime. New activity rows are announced through the
// shell's events when a shell is given; the clock (null: the operating system's) decides business hours.
std::shared_ptr<const telegram::IncomingHandler> incoming_handler(const logging::DiagnosticLogger& logger,
                                                                  platform::Shell* shell = nullptr,
                                                                  std::shared_ptr<const Clock> clock = nullptr);

// Watches every hand-off before the rules run (tests of the runtime's hand-off). An empty function stops.
using IncomingObserver = std::function<void(const IncomingAutoReply&)>;
void set_incoming_observer(IncomingObserver observer);

}  // namespace qp::auto_reply
