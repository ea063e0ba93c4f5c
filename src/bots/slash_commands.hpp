// A bot's slash commands: the stored record with its reply and keyboard, the checks of a name, and the
// store work of saving and deleting. Publishing the menu to Telegram is the service's part.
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

inline constexpr const char* kCommandInvalid = "BOT_COMMAND_INVALID";

struct BotCommand {
    std::int64_t id = 0;
    std::int64_t bot_id = 0;
    std::string command;
    std::string description;
    std::string response;
    KeyboardRows buttons;
    bool enabled = true;

    static constexpr auto fields() {
        return std::tuple{field("id", &BotCommand::id),
                          field("botId", &BotCommand::bot_id),
                          field("command", &BotCommand::command),
                          field("description", &BotCommand::description),
                          field("response", &BotCommand::response),
                          field("buttons", &BotCommand::buttons),
                          field("enabled", &BotCommand::enabled)};
    }
};

// The strict reader of a command's `value`; `buttons` may be left out.
Result<BotCommand> read_command(const Json& value, TypeMismatch mismatch);

// One row of the command query: id, bot_id, command, description, responses_json, enabled.
BotCommand decode_command(const db::Statement& row);

// The reply and keyboard of a parsed responses_json; members that do not read are left empty.
void decode_responses(const Json& responses, BotCommand& command);

// Ascending byte order of the names, disabled commands included.
Result<std::vector<BotCommand>> list_commands(const db::Database& database, std::int64_t bot_id);
// "Query returned no rows" when no command has the id.
Result<BotCommand> get_command(const db::Database& database, std::int64_t id);

// The name trimmed, its leading "/" removed and lower-cased, the description and reply trimmed;
// "BOT_COMMAND_INVALID" when the name is not [a-z0-9_]+ or the description or reply is blank.
Result<BotCommand> normalized_command(BotCommand command);

// The bot that owns a stored command; "Query returned no rows" for an unknown id.
Result<std::int64_t> command_bot(const db::Database& database, std::int64_t id);

// Registers the keyboard for `owner` and writes the row: the update of `id`, or a new row of `owner`.
// Answers the id written. The command must be normalized already.
Result<std::int64_t> write_command(const db::Database& database, Random& random, std::optional<std::int64_t> id,
                                   std::int64_t owner, BotCommand command);

}  // namespace qp::bots
