// Broadcasts of a bot: one message with an optional keyboard for every subscriber who has not opted out.
// This file holds the record, its checks and its storage; sending is broadcast_run.hpp's.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "bots/keyboard.hpp"
#include "common/random.hpp"
#include "common/record.hpp"
#include "common/result.hpp"
#include "db/database.hpp"
#include "db/sqlite.hpp"

namespace qp::bots {

struct BotBroadcast {
    std::int64_t id = 0;
    std::int64_t bot_id = 0;
    std::string name;
    std::string message;
    KeyboardRows buttons;
    std::string status;
    std::optional<std::string> scheduled_at;
    std::optional<std::string> started_at;
    std::optional<std::string> completed_at;
    std::string created_at;

    static constexpr auto fields() {
        return std::tuple{field("id", &BotBroadcast::id),
                          field("botId", &BotBroadcast::bot_id),
                          field("name", &BotBroadcast::name),
                          field("message", &BotBroadcast::message),
                          field("buttons", &BotBroadcast::buttons),
                          field("status", &BotBroadcast::status),
                          field("scheduledAt", &BotBroadcast::scheduled_at),
                          field("startedAt", &BotBroadcast::started_at),
                          field("completedAt", &BotBroadcast::completed_at),
                          field("createdAt", &BotBroadcast::created_at)};
    }
};

// The longest message Telegram takes, counted in bytes as the operator entered it.
inline constexpr std::size_t kMaxBroadcastMessageBytes = 4096;

// The strict reader of a command's `value`.
Result<BotBroadcast> read_broadcast(const Json& value, TypeMismatch mismatch);

// One row of a broadcast query, its columns in the record's order; a keyboard that does not read is empty.
BotBroadcast decode_broadcast(const db::Statement& row);

// "Query returned no rows" when no broadcast has the id.
Result<BotBroadcast> get_broadcast(const db::Database& database, std::int64_t id);
// The newest 300, of one bot or of all bots.
Result<std::vector<BotBroadcast>> list_broadcasts(const db::Database& database, std::optional<std::int64_t> bot_id);
// Only a draft or a scheduled broadcast changes; any other comes back as it is. An update keeps its
// row's bot and registers the keyboard under it.
Result<BotBroadcast> save_broadcast(const db::Database& database, Random& random, std::optional<std::int64_t> id,
                                    BotBroadcast broadcast);

}  // namespace qp::bots
