// The chat workspace's commands that act on messages and chats: attachments, edits, deletes, forwards,
// reading, typing, opening and closing, mutes, pins and reactions. Each runs its operation as one unit of
// work on the blocking pool.
#pragma once

#include "commands/dispatcher.hpp"

namespace qp::commands {

void register_chat_action_commands(Dispatcher& dispatcher);

}  // namespace qp::commands
