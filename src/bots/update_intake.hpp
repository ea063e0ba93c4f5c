// What an incoming Bot API update becomes in the store. The message branch reads a "message" or
// "edited_message" into one record and writes its four rows inside the caller's transaction, so that
// the poller can commit them together with the offset past the update. Outgoing messages have their one
// writer here too.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "bots/conversations.hpp"
#include "common/json.hpp"
#include "common/random.hpp"
#include "common/result.hpp"
#include "db/database.hpp"

namespace qp::bots {

inline constexpr const char* kUpdateInvalid = "BOT_UPDATE_INVALID";
inline constexpr const char* kBotUpdateEvent = "telegram-bot-update";

// An id found in a Bot API value as text: a string as it is, an integer within the signed 64-bit range
// in decimal; anything else, and a missing value, "".
std::string value_id(const Json* value);

// The member of an object, or null when the value is no object or has no such member.
const Json* member(const Json& value, const char* name);

// The next offset after an update: its integer "update_id" plus one, or nothing when it has none that
// can be stored.
std::optional<std::int64_t> next_offset(const Json& update);

struct IncomingMessage {
    std::string chat_id;
    std::string chat_type;
    std::string title;
    std::string sender_id;
    std::string first_name;
    std::string last_name;
    std::optional<std::string> username;
    std::optional<std::string> language_code;
    std::string sender_name;
    std::string text;
    std::string content_type;
    std::string message_id;
    std::string raw_metadata;
};

// The message or edited message of an update; null for every other kind.
const Json* message_of(const Json& update);

// Reads the message of an update; "BOT_UPDATE_INVALID" when it has no chat. A missing message id
// takes a fresh random UUID.
Result<IncomingMessage> read_message(const Json& update, const Json& message, Random& random);

// The subscriber, conversation, message and group rows of one incoming message, in that order, on a
// connection whose transaction the caller holds.
Status write_message(const db::Connection& connection, std::int64_t bot_id, const IncomingMessage& message);

// Moves the bot's offset and marks it connected; part of the caller's transaction when it holds one.
Status write_offset(const db::Connection& connection, std::int64_t bot_id, std::int64_t offset);

// Stores a message the program sent through a bot, from the send call's result, and moves the
// conversation's last message. `created_at` is the time the record shows.
Result<BotMessage> store_outgoing(const db::Database& database, std::int64_t bot_id, const std::string& chat_id,
                                  const Json& sent, const std::string& sent_by, Random& random,
                                  const std::string& created_at);

}  // namespace qp::bots
