// The small commands whose bodies live in the dispatcher itself: restart, the Telegram credentials
// page, the update status and its ignored version, and the AI usage, custom actions and knowledge rows.
#pragma once

#include "commands/dispatcher.hpp"

namespace qp::commands {

inline constexpr const char* kTelegramApiCredentialsUrl = "https://my.telegram.org/apps";

void register_shell_commands(Dispatcher& dispatcher);

}  // namespace qp::commands
