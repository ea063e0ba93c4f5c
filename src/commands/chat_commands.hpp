// The chat workspace's commands: thin handlers over the chats module, and the frame that runs each
// Telegram-bound operation as one unit of work.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "chats/sending.hpp"
#include "commands/dispatcher.hpp"
#include "common/json.hpp"
#include "common/result.hpp"

namespace qp::commands {

// Runs one operation as a unit of work. The operation's own error text is answered unchanged; only a unit
// that did not complete (it threw) answers the command's prefix ("CHAT_SEARCH_FAILED:") followed directly
// by a description of what stopped it.
Result<Json> run_chat_unit(std::string_view prefix, const std::function<Result<Json>()>& unit);

// The body of a chat command that waits for Telegram's verdict: it reads its arguments and sends on its
// pool thread, which it then gives back, and answers later through the Answer.
using ChatDeferredBody = std::function<void(const state::AppState& state, const Args& args, const Answer& answer)>;
// Registers such a command in the blocking-pool mode of the command table. A body that throws answers the
// prefix and what stopped it, as run_chat_unit does; an answer that never comes because the application
// stopped first answers the prefix and that the unit did not complete.
void add_chat_deferred(Dispatcher& dispatcher, std::string name, std::string prefix, ChatDeferredBody body);
// The answers of units that end later: the message written as JSON (or null for a unit without a value),
// the error text unchanged, and the prefix rule of run_chat_unit when writing the answer throws.
chats::MessageReply answer_message(Answer answer, std::string prefix);
std::function<void(Status)> answer_status(Answer answer);

void register_chat_commands(Dispatcher& dispatcher);

}  // namespace qp::commands
