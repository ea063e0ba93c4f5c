// The bot page's broadcast commands and the analytics totals.
#pragma once

#include "commands/dispatcher.hpp"

namespace qp::commands {

void register_bot_broadcast_commands(Dispatcher& dispatcher);

}  // namespace qp::commands
