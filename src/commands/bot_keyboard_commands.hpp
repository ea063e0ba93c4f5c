// The bot page's keyboard commands: keyword rules, button templates and callback flows.
#pragma once

#include "commands/dispatcher.hpp"

namespace qp::commands {

void register_bot_keyboard_commands(Dispatcher& dispatcher);

}  // namespace qp::commands
