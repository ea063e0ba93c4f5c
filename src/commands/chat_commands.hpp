// The chat workspace's commands: thin handlers over the chats module, and the frame that runs each
// Telegram-bound operation as one unit of work.
#pragma once

#include <functional>
#include <string_view>

#include "commands/dispatcher.hpp"
#include "common/json.hpp"
#include "common/result.hpp"

namespace qp::commands {

// Runs one operation as a unit of work. The operation's own error text is answered unchanged; only a unit
// that did not complete (it threw) answers the command's prefix ("CHAT_SEARCH_FAILED:") followed directly
// by a description of what stopped it.
Result<Json> run_chat_unit(std::string_view prefix, const std::function<Result<Json>()>& unit);

void register_chat_commands(Dispatcher& dispatcher);

}  // namespace qp::commands
