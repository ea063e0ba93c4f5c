/*
 * Turns chat actions given as text ids into TDLib requests built as JSON. Ids are parsed to
 * integers before anything is sent, so a malformed one fails without reaching TDLib, and the first
 * failed step ends the operation with its error. Most operations are a single request; muting
 * first reads the chat's settings, and pinning a message first asks for its properties, because
 * the second request depends on that answer. Nothing is remembered between calls.
 */
#include "chats/chat_state.hpp"

#include <algorithm>
#include <limits>

#include "chats/chat_message.hpp"
#include "chats/lenient.hpp"
#include "chats/message_target.hpp"
#include "common/utf8.hpp"
#include "telegram/td_values.hpp"

namespace qp::chats {

namespace {

// Muted "for good": the largest signed 32-bit value, which TDLib reads as forever.
constexpr std::int64_t kMuteForever = std::numeric_limits<std::int32_t>::max();
// Counted in code points, not bytes or visible symbols, because one emoji can be a sequence: a
// family of four joined by zero-width joiners is already 7.
constexpr std::size_t kReactionCodePointLimit = 16;

// The chat id goes in as a number, so callers parse their text id first. They then add the fields
// of their own request type to the returned object.
Json chat_request(const char* type, std::int64_t chat_id) { return Json{{"@type", type}, {"chat_id", chat_id}}; }

// For request types that need nothing beyond the chat id.
Status send_chat_request(const telegram::Requests& telegram, std::int64_t account_id, const std::string& chat_id,
                         const char* type) {
    const auto chat = QP_TRY(parse_id(chat_id, kChatIdInvalid));
    QP_CHECK(telegram.request(account_id, chat_request(type, chat)));
    return ok();
}

}  // namespace

Status mark_chat_read(const telegram::Requests& telegram, std::int64_t account_id, const std::string& chat_id,
                      const std::string& message_id) {
    const auto target = QP_TRY(parse_message_target(chat_id, message_id));
    auto request = chat_request("viewMessages", target.chat_id);
    request["message_ids"] = Json::array({target.message_id});
    // With no source given, TDLib works out from the chat's open state where the message was
    // viewed.
    request["source"] = nullptr;
    // Without this TDLib would not mark the message as read while the chat is closed, so the call
    // would depend on an earlier open_workspace_chat.
    request["force_read"] = true;
    QP_CHECK(telegram.request(account_id, std::move(request)));
    return ok();
}

Status set_chat_typing(const telegram::Requests& telegram, std::int64_t account_id, const std::string& chat_id,
                       bool typing) {
    const auto chat = QP_TRY(parse_id(chat_id, kChatIdInvalid));
    auto request = chat_request("sendChatAction", chat);
    request["topic_id"] = nullptr;
    request["business_connection_id"] = "";
    // The cancel action clears the indicator at once instead of leaving it to time out on the
    // other side.
    request["action"] = Json{{"@type", typing ? "chatActionTyping" : "chatActionCancel"}};
    QP_CHECK(telegram.request(account_id, std::move(request)));
    return ok();
}

// Nothing here records which chats are open, so pairing each open with a close_workspace_chat is
// up to the caller.
Status open_workspace_chat(const telegram::Requests& telegram, std::int64_t account_id, const std::string& chat_id) {
    return send_chat_request(telegram, account_id, chat_id, "openChat");
}

Status close_workspace_chat(const telegram::Requests& telegram, std::int64_t account_id, const std::string& chat_id) {
    return send_chat_request(telegram, account_id, chat_id, "closeChat");
}

Status set_chat_muted(const telegram::Requests& telegram, const update::UpdateRuntime& update,
                      std::int64_t account_id, const std::string& chat_id, bool muted) {
    if (update.required()) return fail(update::kUpdateRequiredText);
    const auto chat = QP_TRY(parse_id(chat_id, kChatIdInvalid));
    const auto answer = QP_TRY(telegram.request(account_id, chat_request("getChat", chat)));
    // An answer that is not an object is treated like one without settings; settings of another
    // JSON type get their own error below.
    const auto* settings = answer.is_object() ? telegram::member(answer, "notification_settings") : nullptr;
    if (settings == nullptr) return fail(kNotificationSettingsUnavailable);
    if (!settings->is_object()) return fail(kNotificationSettingsInvalid);
    // TDLib replaces the settings as a whole, so the change is made on a full copy. Sending only
    // the two mute fields would reset the chat's sound, preview and other choices.
    Json changed = *settings;
    // While this flag is true TDLib ignores mute_for and follows the default for that kind of
    // chat. It is cleared for unmuting too, so an explicit 0 keeps the chat audible even where the
    // default is muted.
    changed["use_default_mute_for"] = false;
    changed["mute_for"] = muted ? kMuteForever : 0;
    auto request = chat_request("setChatNotificationSettings", chat);
    request["notification_settings"] = std::move(changed);
    QP_CHECK(telegram.request(account_id, std::move(request)));
    return ok();
}

Status set_chat_pinned(const telegram::Requests& telegram, const update::UpdateRuntime& update,
                       std::int64_t account_id, const std::string& chat_id, bool archived, bool pinned) {
    if (update.required()) return fail(update::kUpdateRequiredText);
    // TDLib keeps pins separately for each chat list, so the request has to name the list it
    // means.
    const Json list = {{"@type", archived ? "chatListArchive" : "chatListMain"}};
    const auto chat = QP_TRY(parse_id(chat_id, kChatIdInvalid));
    const Json request = {{"@type", "toggleChatIsPinned"}, {"chat_list", list}, {"chat_id", chat}, {"is_pinned", pinned}};
    QP_CHECK(telegram.request(account_id, request));
    return ok();
}

Status set_chat_message_pinned(const telegram::Requests& telegram, const update::UpdateRuntime& update,
                               std::int64_t account_id, const std::string& chat_id, const std::string& message_id,
                               bool pinned) {
    const auto target = QP_TRY(gated_message_target(update, chat_id, message_id));
    const auto properties = QP_TRY(telegram.request(account_id, target.request("getMessageProperties")));
    // A missing or non-boolean value counts as not allowed, so an unreadable answer never leads to
    // a pin request.
    if (!lenient::bool_at(&properties, "/can_be_pinned").value_or(false)) return fail(kMessagePinNotAllowed);
    auto request = target.request(pinned ? "pinChatMessage" : "unpinChatMessage");
    // These fields belong to pinning only; unpinning needs just the two ids. The pin is made
    // without notifying members and applies to everyone in the chat, not only to this account.
    if (pinned) {
        request["disable_notification"] = true;
        request["only_for_self"] = false;
    }
    QP_CHECK(telegram.request(account_id, std::move(request)));
    return ok();
}

std::vector<std::string> reaction_emoji(const Json& available_reactions) {
    std::vector<std::string> emoji;
    // The order of the lists sets the priority, and a repeat keeps its first place: top A, B and
    // recent B, C give A, B, C. An absent list is skipped.
    for (const char* list : {"/top_reactions", "/recent_reactions", "/popular_reactions"}) {
        const auto* reactions = lenient::at(&available_reactions, list);
        if (reactions == nullptr || !reactions->is_array()) continue;
        for (const auto& reaction : *reactions) {
            // Checked before each entry and across all lists, so a full result ends the whole
            // function, not just the current list.
            if (emoji.size() >= kReactionListLimit) return emoji;
            const auto text = lenient::text_at(&reaction, "/type/emoji");
            // Reactions that are not plain emoji, such as custom ones, carry no text at this path
            // and are dropped.
            if (!text || text->empty()) continue;
            if (std::find(emoji.begin(), emoji.end(), *text) != emoji.end()) continue;
            emoji.push_back(*text);
        }
    }
    return emoji;
}

Result<std::vector<std::string>> available_chat_reactions(const telegram::Requests& telegram,
                                                          std::int64_t account_id, const std::string& chat_id,
                                                          const std::string& message_id) {
    const auto target = QP_TRY(parse_message_target(chat_id, message_id));
    auto request = target.request("getMessageAvailableReactions");
    // Three full rows of this size make up the list limit of 24.
    request["row_size"] = 8;
    return reaction_emoji(QP_TRY(telegram.request(account_id, std::move(request))));
}

Result<std::string> checked_reaction(const std::string& emoji) {
    auto trimmed = trim_white_space(emoji);
    if (trimmed.empty()) return fail(kReactionInvalid);
    std::size_t code_points = 0;
    // Steps by the decoded length of each character, so i stays on character boundaries. The count
    // rises before it is compared: the 16th code point passes and the 17th is refused.
    for (std::size_t i = 0; i < trimmed.size();) {
        const auto character = decode_utf8(trimmed, i);
        if (is_unicode_control(character.code_point) || ++code_points > kReactionCodePointLimit) return fail(kReactionInvalid);
        i += character.length;
    }
    return trimmed;
}

Status set_chat_message_reaction(const telegram::Requests& telegram, const update::UpdateRuntime& update,
                                 std::int64_t account_id, const std::string& chat_id, const std::string& message_id,
                                 const std::string& emoji, bool remove) {
    const auto target = QP_TRY(gated_message_target(update, chat_id, message_id));
    // Removal goes through the same check as adding, and the trimmed text is what gets sent.
    const auto checked = QP_TRY(checked_reaction(emoji));
    auto request = target.request(remove ? "removeMessageReaction" : "addMessageReaction");
    request["reaction_type"] = Json{{"@type", "reactionTypeEmoji"}, {"emoji", checked}};
    if (!remove) {
        request["is_big"] = false;
        // Lets TDLib count this emoji among the recent ones, a list that reaction_emoji reads.
        request["update_recent_reactions"] = true;
    }
    QP_CHECK(telegram.request(account_id, std::move(request)));
    return ok();
}

}  // namespace qp::chats
