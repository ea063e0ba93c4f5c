// The bots page's commands: connecting, testing, changing, removing and listing bots.
#pragma once

#include "commands/dispatcher.hpp"

namespace qp::commands {

void register_bot_commands(Dispatcher& dispatcher);

}  // namespace qp::commands
