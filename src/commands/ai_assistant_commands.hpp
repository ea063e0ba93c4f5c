// The assistant, the approval queue and the reply history: run_ai_assistant answers when its completion
// ends without holding a thread; approve_ai_pending answers once its send has ended; the listing,
// ignoring and clearing commands run on the command strand.
#pragma once

#include "ai/assistant.hpp"
#include "commands/args.hpp"
#include "commands/dispatcher.hpp"

namespace qp::commands {

void register_ai_assistant_commands(Dispatcher& dispatcher);

// The `request` record: the nine keys, `action`, `input` and `context` required, the others may be
// missing or null; each turn of `context` needs `role` and `content`.
Result<ai::AiAssistantRequest> decode_assistant_request(const Json& value);

}  // namespace qp::commands
