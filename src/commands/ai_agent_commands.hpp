// The AI agents, their knowledge, the custom assistant actions and the per-account and per-chat AI
// settings, each a store call on the command strand.
#pragma once

#include "commands/dispatcher.hpp"

namespace qp::commands {

void register_ai_agent_commands(Dispatcher& dispatcher);

}  // namespace qp::commands
