// The bot page's commands for what a bot answers: its slash commands and the operator's own replies
// from the inbox.
#pragma once

#include "commands/dispatcher.hpp"

namespace qp::commands {

void register_bot_answer_commands(Dispatcher& dispatcher);

}  // namespace qp::commands
