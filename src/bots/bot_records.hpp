// A connected bot as the bots page sees it: one row of telegram_bots. The token is never part of it; the
// row holds only the reference of the keychain item that does.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/record.hpp"
#include "common/result.hpp"
#include "db/database.hpp"
#include "db/sqlite.hpp"

namespace qp::bots {

struct TelegramBot {
    std::int64_t id = 0;
    std::string local_name;
    std::string telegram_bot_id;
    std::string display_name;
    std::string username;
    std::string status;
    bool enabled = true;
    std::optional<std::int64_t> ai_agent_id;
    std::string ai_mode;
    std::optional<std::string> last_error;
    std::optional<std::string> last_connected_at;
    std::string created_at;

    static constexpr auto fields() {
        return std::tuple{field("id", &TelegramBot::id),
                          field("localName", &TelegramBot::local_name),
                          field("telegramBotId", &TelegramBot::telegram_bot_id),
                          field("displayName", &TelegramBot::display_name),
                          field("username", &TelegramBot::username),
                          field("status", &TelegramBot::status),
                          field("enabled", &TelegramBot::enabled),
                          field("aiAgentId", &TelegramBot::ai_agent_id),
                          field("aiMode", &TelegramBot::ai_mode),
                          field("lastError", &TelegramBot::last_error),
                          field("lastConnectedAt", &TelegramBot::last_connected_at),
                          field("createdAt", &TelegramBot::created_at)};
    }
};

struct BotConnectInput {
    std::string token;
    std::string local_name;

    static constexpr auto fields() {
        return std::tuple{field("token", &BotConnectInput::token), field("localName", &BotConnectInput::local_name)};
    }
};

// The twelve columns every read of a bot selects, in decode_bot's order.
inline constexpr const char* kBotColumns =
    "id,local_name,telegram_bot_id,display_name,username,status,enabled,ai_agent_id,ai_mode,last_error,"
    "last_connected_at,created_at";

TelegramBot decode_bot(const db::Statement& row);

Result<TelegramBot> get_bot(const db::Database& database, std::int64_t id);
// Newest first.
Result<std::vector<TelegramBot>> list_bots(const db::Database& database);
// The keychain account of the bot's token.
Result<std::string> token_reference(const db::Database& database, std::int64_t id);

// Whether a mode is one of the three the automatic response knows, spelled exactly.
bool valid_ai_mode(std::string_view mode);

}  // namespace qp::bots
