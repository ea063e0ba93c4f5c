// The stored owners of a bot's keyboards and actions: keyword rules (an automatic answer with its
// keyboard), button templates (a reusable menu) and callback flows (a named list of actions). Each save
// checks the record, registers the keyboard's callback buttons, writes the row and answers the row as
// it reads back. Stored keyboards and steps are read leniently, so a damaged column lists as empty.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "bots/keyboard.hpp"
#include "common/random.hpp"
#include "common/result.hpp"
#include "db/database.hpp"
#include "db/sqlite.hpp"

namespace qp::bots {

struct BotRule {
    std::int64_t id = 0;
    std::int64_t bot_id = 0;
    std::string name;
    std::string trigger_type;
    std::string trigger_text;
    std::string response;
    KeyboardRows buttons;
    bool enabled = true;

    static constexpr auto fields() {
        return std::tuple{field("id", &BotRule::id),
                          field("botId", &BotRule::bot_id),
                          field("name", &BotRule::name),
                          field("triggerType", &BotRule::trigger_type),
                          field("triggerText", &BotRule::trigger_text),
                          field("response", &BotRule::response),
                          field("buttons", &BotRule::buttons),
                          field("enabled", &BotRule::enabled)};
    }
};

struct BotButtonTemplate {
    std::int64_t id = 0;
    std::int64_t bot_id = 0;
    std::string name;
    std::string message;
    KeyboardRows rows;
    std::string created_at;
    std::string updated_at;

    static constexpr auto fields() {
        return std::tuple{field("id", &BotButtonTemplate::id),
                          field("botId", &BotButtonTemplate::bot_id),
                          field("name", &BotButtonTemplate::name),
                          field("message", &BotButtonTemplate::message),
                          field("rows", &BotButtonTemplate::rows),
                          field("createdAt", &BotButtonTemplate::created_at),
                          field("updatedAt", &BotButtonTemplate::updated_at)};
    }
};

struct BotCallbackFlow {
    std::int64_t id = 0;
    std::int64_t bot_id = 0;
    std::string name;
    std::vector<BotCallbackAction> steps;
    std::string created_at;
    std::string updated_at;

    static constexpr auto fields() {
        return std::tuple{field("id", &BotCallbackFlow::id),           field("botId", &BotCallbackFlow::bot_id),
                          field("name", &BotCallbackFlow::name),       field("steps", &BotCallbackFlow::steps),
                          field("createdAt", &BotCallbackFlow::created_at),
                          field("updatedAt", &BotCallbackFlow::updated_at)};
    }
};

// Strict readers of a command's `value`, with the messages of the keyboard readers.
Result<BotRule> read_rule(const Json& value, TypeMismatch mismatch);
Result<BotButtonTemplate> read_button_template(const Json& value, TypeMismatch mismatch);
Result<BotCallbackFlow> read_callback_flow(const Json& value, TypeMismatch mismatch);

// One row of a rule query, its columns in the order id, bot_id, name, trigger_type, trigger_text,
// response, inline_keyboard_json, enabled.
BotRule decode_rule(const db::Statement& row);

// Most recently updated first; disabled rules included.
Result<std::vector<BotRule>> list_rules(const db::Database& database, std::int64_t bot_id);
// "Query returned no rows" when no rule has the id.
Result<BotRule> get_rule(const db::Database& database, std::int64_t id);
// With an id, updates that rule whatever the record's own id and bot say: the row keeps its bot, and
// the keyboard is registered for that bot. Without one, creates a rule of the record's bot.
Result<BotRule> save_rule(const db::Database& database, Random& random, std::optional<std::int64_t> id, BotRule rule);
Status delete_rule(const db::Database& database, std::int64_t id);

Result<std::vector<BotButtonTemplate>> list_button_templates(const db::Database& database, std::int64_t bot_id);
// An update touches only a template of the record's bot; any other id is "BOT_BUTTON_TEMPLATE_NOT_FOUND".
Result<BotButtonTemplate> save_button_template(const db::Database& database, Random& random,
                                               std::optional<std::int64_t> id, BotButtonTemplate button_template);
Status delete_button_template(const db::Database& database, std::int64_t id);

Result<std::vector<BotCallbackFlow>> list_callback_flows(const db::Database& database, std::int64_t bot_id);
// An update touches only a flow of the record's bot; any other id is "BOT_CALLBACK_FLOW_NOT_FOUND".
Result<BotCallbackFlow> save_callback_flow(const db::Database& database, std::optional<std::int64_t> id,
                                           BotCallbackFlow flow);
Status delete_callback_flow(const db::Database& database, std::int64_t id);

}  // namespace qp::bots
