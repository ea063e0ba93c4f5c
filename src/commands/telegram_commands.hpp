// The account commands of the Telegram runtime.
#pragma once

#include "commands/dispatcher.hpp"

namespace qp::commands {

void register_telegram_commands(Dispatcher& dispatcher);

}  // namespace qp::commands
