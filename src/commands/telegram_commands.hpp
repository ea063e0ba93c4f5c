// The account commands of the Telegram runtime.
#pragma once

#include <cstdint>
#include <string>

#include "commands/dispatcher.hpp"
#include "telegram/telegram_service.hpp"

namespace qp::commands {

// Forwards the operator's names to the sign-in unchanged; trimming and checks happen there.
Status register_telegram_user(const telegram::TelegramService& telegram, std::int64_t account_id,
                              const std::string& first_name, const std::string& last_name);

void register_telegram_commands(Dispatcher& dispatcher);

}  // namespace qp::commands
