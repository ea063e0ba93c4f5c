// Every module's commands, registered in one place.
#pragma once

namespace qp::commands {
class Dispatcher;
}

namespace qp::app {

void register_all_commands(commands::Dispatcher& dispatcher);

}  // namespace qp::app
