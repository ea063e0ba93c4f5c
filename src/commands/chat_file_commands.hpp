// The chat workspace's file, link, saved-reply and tab commands: downloading, caching and saving the
// files of messages, opening links and attachments, and the store's saved replies and workspace tabs.
#pragma once

namespace qp::commands {

class Dispatcher;

// The store and opener commands run on the command strand; the downloads on the blocking pool.
void register_chat_file_commands(Dispatcher& dispatcher);

}  // namespace qp::commands
