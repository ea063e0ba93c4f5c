#include "bots/keyboard.hpp"

#include <algorithm>
#include <array>
#include <set>

#include "bots/json_members.hpp"
#include "common/url/url.hpp"
#include "common/utf8.hpp"

namespace qp::bots {

namespace {

constexpr const char* kActionName = "struct BotCallbackAction";
constexpr const char* kButtonName = "struct BotButton";
constexpr std::string_view kKeyPrefix = "qpb:";
// The Bot API's limit for callback data.
constexpr std::size_t kMaxCallbackBytes = 64;
constexpr std::size_t kMaxRows = 8;
constexpr std::size_t kMaxButtonsPerRow = 8;
constexpr std::size_t kMaxLabelCharacters = 64;

constexpr std::array<std::string_view, 3> kMediaKinds = {"photo", "video", "document"};

// Stored columns carry no describer: their messages are never shown, only whether they read.
std::string no_description(const Json&, std::string_view) { return {}; }

template <class T, class Read>
Result<std::vector<T>> read_list(const Json& value, TypeMismatch mismatch, Read read) {
    if (!value.is_array()) return fail(mismatch(value, "a sequence"));
    std::vector<T> items;
    items.reserve(value.size());
    for (const auto& element : value) items.push_back(QP_TRY(read(element, mismatch)));
    return items;
}

// A stored column's text as JSON. A repeated member breaks the reading rules as it does in an argument,
// so it makes the text unreadable here too.
std::optional<Json> parse_stored(std::string_view text) {
    std::vector<std::set<std::string>> open_objects;
    bool repeated = false;
    const Json::parser_callback_t watch = [&](int, Json::parse_event_t event, Json& parsed) {
        if (event == Json::parse_event_t::object_start) open_objects.emplace_back();
        else if (event == Json::parse_event_t::object_end) open_objects.pop_back();
        else if (event == Json::parse_event_t::key && !open_objects.back().insert(parsed.get<std::string>()).second)
            repeated = true;
        return true;
    };
    auto parsed = Json::parse(text.begin(), text.end(), watch, false);
    if (parsed.is_discarded() || repeated) return std::nullopt;
    return parsed;
}

bool blank(std::string_view text) { return trim_white_space(text).empty(); }

Json optional_json(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

bool url_button(const BotButton& button) { return button.kind == "url" || button.url.has_value(); }

// An absolute http or https address with a host, as a browser reads it.
bool acceptable_url(const std::optional<std::string>& text) {
    const auto parsed = url::parse(text.value_or(""));
    if (!parsed) return false;
    if (parsed->scheme != "http" && parsed->scheme != "https") return false;
    return parsed->host.has_value() && !parsed->host->empty();
}

Status invalid_button() { return fail("BOT_BUTTON_INVALID"); }

}  // namespace

Result<BotCallbackAction> read_action(const Json& value, TypeMismatch mismatch) {
    if (!value.is_object()) return fail(mismatch(value, kActionName));
    const Members members(value, mismatch);
    BotCallbackAction action;
    action.action_type = QP_TRY(members.text("actionType"));
    action.text = QP_TRY(members.text_or_empty("text"));
    action.media = QP_TRY(members.text_or_empty("media"));
    action.media_kind = QP_TRY(members.text_or_empty("mediaKind"));
    action.tag = QP_TRY(members.text_or_empty("tag"));
    action.customer_status = QP_TRY(members.text_or_empty("customerStatus"));
    action.template_id = QP_TRY(members.opt_i64("templateId"));
    action.rule_id = QP_TRY(members.opt_i64("ruleId"));
    action.agent_id = QP_TRY(members.opt_i64("agentId"));
    action.flow_id = QP_TRY(members.opt_i64("flowId"));
    return action;
}

Result<BotButton> read_button(const Json& value, TypeMismatch mismatch) {
    if (!value.is_object()) return fail(mismatch(value, kButtonName));
    const Members members(value, mismatch);
    BotButton button;
    button.text = QP_TRY(members.text("text"));
    button.kind = QP_TRY(members.text_or_empty("kind"));
    button.url = QP_TRY(members.opt_text("url"));
    button.callback_data = QP_TRY(members.opt_text("callbackData"));
    if (const auto* action = members.find("action"); action != nullptr && !action->is_null()) {
        button.action = QP_TRY(members.nested("action", *action, read_action));
    }
    return button;
}

Result<KeyboardRows> read_rows(const Json& value, TypeMismatch mismatch) {
    return read_list<std::vector<BotButton>>(value, mismatch, [](const Json& row, TypeMismatch m) {
        return read_list<BotButton>(row, m, read_button);
    });
}

Result<std::vector<BotCallbackAction>> read_actions(const Json& value, TypeMismatch mismatch) {
    return read_list<BotCallbackAction>(value, mismatch, read_action);
}

KeyboardRows stored_rows(std::string_view text) {
    const auto parsed = parse_stored(text);
    if (!parsed) return {};
    return lenient_rows(*parsed);
}

KeyboardRows lenient_rows(const Json& value) { return read_rows(value, no_description).value_or(KeyboardRows{}); }

std::vector<BotCallbackAction> stored_actions(std::string_view text) {
    const auto parsed = parse_stored(text);
    if (!parsed) return {};
    return read_actions(*parsed, no_description).value_or(std::vector<BotCallbackAction>{});
}

std::optional<BotCallbackAction> stored_action(std::string_view text) {
    const auto parsed = parse_stored(text);
    if (!parsed) return std::nullopt;
    auto action = read_action(*parsed, no_description);
    if (!action) return std::nullopt;
    return std::move(*action);
}

Status validate_callback_action(const BotCallbackAction& action) {
    const auto& type = action.action_type;
    bool valid = false;
    if (type == "send_message") valid = !blank(action.text);
    else if (type == "send_media")
        valid = !blank(action.media) &&
                std::find(kMediaKinds.begin(), kMediaKinds.end(), action.media_kind) != kMediaKinds.end();
    else if (type == "open_menu") valid = action.template_id.has_value();
    else if (type == "auto_reply_flow") valid = action.rule_id.has_value();
    else if (type == "ai_agent") valid = action.agent_id.has_value();
    else if (type == "run_flow") valid = action.flow_id.has_value();
    else if (type == "apply_tag" || type == "remove_tag") valid = !blank(action.tag);
    else if (type == "update_status") valid = !blank(action.customer_status);
    else if (type == "human_handoff") valid = true;
    if (!valid) return fail("BOT_CALLBACK_ACTION_INVALID");
    return ok();
}

bool issued_callback_key(std::string_view text) {
    if (text.size() != kKeyPrefix.size() + 32 || !text.starts_with(kKeyPrefix)) return false;
    for (const char c : text.substr(kKeyPrefix.size()))
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

std::string new_callback_key(Random& random) {
    std::string key(kKeyPrefix);
    for (const char c : uuid_v4(random))
        if (c != '-') key += c;
    return key;
}

Status register_button_actions(const db::Database& database, Random& random, std::int64_t bot_id, KeyboardRows& rows) {
    if (rows.size() > kMaxRows) return invalid_button();
    for (const auto& row : rows)
        if (row.empty() || row.size() > kMaxButtonsPerRow) return invalid_button();
    auto connection = QP_TRY(database.connect());
    for (auto& row : rows) {
        for (auto& button : row) {
            if (blank(button.text) || character_count(button.text) > kMaxLabelCharacters) return invalid_button();
            if (url_button(button)) {
                if (!acceptable_url(button.url)) return invalid_button();
                button.kind = "url";
                button.callback_data.reset();
                button.action.reset();
                continue;
            }
            if (!button.action) return fail("BOT_CALLBACK_ACTION_REQUIRED");
            QP_CHECK(validate_callback_action(*button.action));
            const auto& carried = button.callback_data;
            if (carried && carried->starts_with(kKeyPrefix) && carried->size() > kMaxCallbackBytes)
                return invalid_button();
            // Only keys of the issued form come back into use: a caller must not pick a short, guessable
            // key of its own and have an action answer to it.
            const std::string key = carried && issued_callback_key(*carried) ? *carried : new_callback_key(random);
            auto upsert = QP_TRY(connection.prepare(
                "INSERT INTO bot_callback_actions(bot_id,callback_key,action_json)VALUES(?1,?2,?3)"
                "ON CONFLICT(bot_id,callback_key)DO UPDATE SET action_json=excluded.action_json,"
                "updated_at=CURRENT_TIMESTAMP"));
            upsert.bind(1, bot_id).bind(2, key).bind(3, compact(Json(*button.action)));
            QP_CHECK(upsert.run());
            button.kind = "callback";
            button.url.reset();
            button.callback_data = key;
        }
    }
    return ok();
}

std::string compact(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

Json telegram_keyboard(const KeyboardRows& rows) {
    Json keyboard = Json::array();
    for (const auto& row : rows) {
        Json written = Json::array();
        for (const auto& button : row) {
            Json json = Json::object();
            if (url_button(button)) {
                json["text"] = button.text;
                json["url"] = optional_json(button.url);
            } else {
                json["callback_data"] = optional_json(button.callback_data);
                json["text"] = button.text;
            }
            written.push_back(std::move(json));
        }
        keyboard.push_back(std::move(written));
    }
    return keyboard;
}

}  // namespace qp::bots
