// Inline keyboards of a bot: the callback action behind a button, the button, rows of buttons, their JSON
// forms, and the registration that gives every callback button the key Telegram hands back on a press.
// One reading serves command arguments and stored columns alike: arguments are read strictly (the
// reader's message becomes the command's argument error), a stored column leniently (what does not
// read is an empty keyboard), so a damaged row never hides the record that owns it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.hpp"
#include "common/random.hpp"
#include "common/record.hpp"
#include "common/result.hpp"
#include "db/database.hpp"

namespace qp::bots {

struct BotCallbackAction {
    std::string action_type;
    std::string text;
    std::string media;
    std::string media_kind;
    std::string tag;
    std::string customer_status;
    std::optional<std::int64_t> template_id;
    std::optional<std::int64_t> rule_id;
    std::optional<std::int64_t> agent_id;
    std::optional<std::int64_t> flow_id;

    static constexpr auto fields() {
        return std::tuple{field("actionType", &BotCallbackAction::action_type),
                          field("text", &BotCallbackAction::text),
                          field("media", &BotCallbackAction::media),
                          field("mediaKind", &BotCallbackAction::media_kind),
                          field("tag", &BotCallbackAction::tag),
                          field("customerStatus", &BotCallbackAction::customer_status),
                          field("templateId", &BotCallbackAction::template_id),
                          field("ruleId", &BotCallbackAction::rule_id),
                          field("agentId", &BotCallbackAction::agent_id),
                          field("flowId", &BotCallbackAction::flow_id)};
    }
};

struct BotButton {
    std::string text;
    std::string kind;
    std::optional<std::string> url;
    std::optional<std::string> callback_data;
    std::optional<BotCallbackAction> action;

    static constexpr auto fields() {
        return std::tuple{field("text", &BotButton::text), field("kind", &BotButton::kind),
                          field("url", &BotButton::url), field("callbackData", &BotButton::callback_data),
                          field("action", &BotButton::action)};
    }
};

// The written forms, for write_record and nested values: every member, in the record's order, null
// where there is no value.
inline void to_json(Json& json, const BotCallbackAction& action) { json = write_record(action); }
inline void to_json(Json& json, const BotButton& button) { json = write_record(button); }

using KeyboardRows = std::vector<std::vector<BotButton>>;

// Describes a value of the wrong JSON type for a reader's message: (value, expected) -> text. The
// commands pass their own describer, so these messages read like every other argument error.
using TypeMismatch = std::string (*)(const Json& value, std::string_view expected);

// Strict readers. A failure is the reader's message: "missing field `x`", "duplicate field `x`",
// "field `x`: invalid type: ..." or, for a value that is not an object, the record's type name.
Result<BotCallbackAction> read_action(const Json& value, TypeMismatch mismatch);
Result<BotButton> read_button(const Json& value, TypeMismatch mismatch);
Result<KeyboardRows> read_rows(const Json& value, TypeMismatch mismatch);
Result<std::vector<BotCallbackAction>> read_actions(const Json& value, TypeMismatch mismatch);

// Lenient readers of stored columns: text that does not read as what the column holds is empty.
KeyboardRows stored_rows(std::string_view text);
// The same for rows kept inside a stored JSON object (the "buttons" member of a command's responses).
KeyboardRows lenient_rows(const Json& value);
std::vector<BotCallbackAction> stored_actions(std::string_view text);
std::optional<BotCallbackAction> stored_action(std::string_view text);

// The compact text a column stores; text that is not valid UTF-8 is written with U+FFFD, never thrown on.
std::string compact(const Json& value);

// "BOT_CALLBACK_ACTION_INVALID" unless the action carries what its type needs.
Status validate_callback_action(const BotCallbackAction& action);

// Whether text has the form of a key this program issues: "qpb:" and 32 lowercase hexadecimal digits.
bool issued_callback_key(std::string_view text);
// A fresh key: "qpb:" and a version-4 UUID without its hyphens.
std::string new_callback_key(Random& random);

// Checks the rows and stores the action of every callback button under its key for the bot, writing the
// key back into the button. The first failing button ends the call; keys stored before it stay stored,
// and the rows are left part-processed, so a caller saves or sends them only on success.
Status register_button_actions(const db::Database& database, Random& random, std::int64_t bot_id, KeyboardRows& rows);

// The rows as the Bot API's inline_keyboard. Pure; applies no limit.
Json telegram_keyboard(const KeyboardRows& rows);

}  // namespace qp::bots
