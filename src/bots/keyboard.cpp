#include "bots/keyboard.hpp"

#include <algorithm>
#include <array>
#include <limits>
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

// Reads stored callback actions straight from the text's parse events, without building a document: a
// press reads its action (and a flow's steps) every time, and building the document, watching it for
// repeated members and looking the members up again costs several times the store's own read. It
// accepts exactly what parse_stored followed by read_action (or read_actions) accepts: the same JSON
// grammar, a repeated member anywhere failing the whole text, the same member types.
class StoredActionsReader {
public:
    // list: the text holds an array of actions; otherwise it is a single action.
    explicit StoredActionsReader(bool list) : action_depth_(list ? 2 : 1) {}

    // Whether the text reads; actions holds what it read only then.
    bool read(std::string_view text) {
        return Json::sax_parse(text.begin(), text.end(), this, Json::input_format_t::json, true);
    }

    std::vector<BotCallbackAction> actions;

    // The parse events. Each answers whether the text can still read.
    bool null() { return ignored() || id_member(); }  // a null id is no id
    bool boolean(bool) { return ignored(); }
    bool number_integer(Json::number_integer_t value) { return ignored() || set_id(value); }
    bool number_unsigned(Json::number_unsigned_t value) {
        if (ignored()) return true;
        return value <= static_cast<Json::number_unsigned_t>(std::numeric_limits<std::int64_t>::max()) &&
               set_id(static_cast<std::int64_t>(value));
    }
    bool number_float(Json::number_float_t, const Json::string_t&) { return ignored(); }
    bool string(Json::string_t& value) {
        if (ignored()) return true;
        auto* field = text_member();
        if (field == nullptr) return false;
        *field = std::move(value);
        return true;
    }
    bool binary(Json::binary_t&) { return false; }
    bool start_object(std::size_t) {
        if (depth_ + 1 == action_depth_) {
            actions.emplace_back();
            seen_ = 0;
            member_ = -1;
        } else if (!ignored()) {
            return false;
        }
        ++depth_;
        object_starts_.push_back(keys_.size());
        return true;
    }
    bool key(Json::string_t& name) {
        if (depth_ == action_depth_) {
            member_ = member_index(name);
            if (member_ >= 0) {
                // The action's own members are told apart by a bit each, with no key kept.
                const auto bit = 1U << static_cast<unsigned>(member_);
                if ((seen_ & bit) != 0) return false;
                seen_ |= bit;
                return true;
            }
        }
        keys_.push_back(name);
        return true;
    }
    bool end_object() {
        if (depth_ == action_depth_ && (seen_ & 1U) == 0) return false;  // no "actionType"
        const auto start = object_starts_.back();
        object_starts_.pop_back();
        if (repeats(start)) return false;
        keys_.resize(start);
        --depth_;
        member_ = -1;
        return true;
    }
    bool start_array(std::size_t) {
        if (!(depth_ == 0 && action_depth_ == 2) && !ignored()) return false;
        ++depth_;
        return true;
    }
    bool end_array() {
        --depth_;
        member_ = -1;
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

private:
    static constexpr std::array<std::string_view, 10> kMembers = {
        "actionType", "text", "media", "mediaKind", "tag", "customerStatus", "templateId", "ruleId", "agentId", "flowId"};

    static int member_index(std::string_view name) {
        for (std::size_t i = 0; i < kMembers.size(); ++i)
            if (kMembers[i] == name) return static_cast<int>(i);
        return -1;
    }

    // A value nobody reads: one of a member the action does not have, or nested in such a value. Every
    // other value is either one of the action's own members or misplaced (a list element that is no
    // object, a value where the action or the list should be).
    bool ignored() const { return depth_ > action_depth_ || (depth_ == action_depth_ && member_ < 0); }

    std::string* text_member() {
        if (depth_ != action_depth_) return nullptr;
        auto& action = actions.back();
        switch (member_) {
            case 0: return &action.action_type;
            case 1: return &action.text;
            case 2: return &action.media;
            case 3: return &action.media_kind;
            case 4: return &action.tag;
            case 5: return &action.customer_status;
            default: return nullptr;
        }
    }
    std::optional<std::int64_t>* id_slot() {
        if (depth_ != action_depth_) return nullptr;
        auto& action = actions.back();
        switch (member_) {
            case 6: return &action.template_id;
            case 7: return &action.rule_id;
            case 8: return &action.agent_id;
            case 9: return &action.flow_id;
            default: return nullptr;
        }
    }
    bool id_member() { return id_slot() != nullptr; }
    bool set_id(std::int64_t value) {
        auto* slot = id_slot();
        if (slot == nullptr) return false;
        *slot = value;
        return true;
    }

    // Whether the object whose keys start at start repeats one. Objects are small; a large one (only a
    // damaged row) is sorted rather than compared pair by pair.
    bool repeats(std::size_t start) {
        const auto first = keys_.begin() + static_cast<std::ptrdiff_t>(start);
        if (keys_.size() - start > 16) {
            std::sort(first, keys_.end());
            return std::adjacent_find(first, keys_.end()) != keys_.end();
        }
        for (auto each = first; each != keys_.end(); ++each)
            if (std::find(each + 1, keys_.end(), *each) != keys_.end()) return true;
        return false;
    }

    const int action_depth_;
    int depth_ = 0;
    // The action member whose value comes next; -1 for one the action does not have.
    int member_ = -1;
    unsigned seen_ = 0;
    // The keys of the open objects, apart from the actions' own members: each object's after its start.
    std::vector<std::string> keys_;
    std::vector<std::size_t> object_starts_;
};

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
    StoredActionsReader reader(true);
    if (!reader.read(text)) return {};
    return std::move(reader.actions);
}

std::optional<BotCallbackAction> stored_action(std::string_view text) {
    StoredActionsReader reader(false);
    if (!reader.read(text)) return std::nullopt;
    return std::move(reader.actions.front());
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
