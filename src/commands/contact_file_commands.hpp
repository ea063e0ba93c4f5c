// The address-book commands that work on files or on the whole store: the import preview and import,
// the export, the Telegram contact sync and the validation. Each runs on the blocking pool.
#pragma once

namespace qp::commands {

class Dispatcher;

void register_contact_file_commands(Dispatcher& dispatcher);

}  // namespace qp::commands
