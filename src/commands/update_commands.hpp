// The update commands that live outside the dispatcher's own handler: the check, clearing the ignored
// version and opening the download page.
#pragma once

#include "commands/dispatcher.hpp"

namespace qp::commands {

void register_update_commands(Dispatcher& dispatcher);

}  // namespace qp::commands
