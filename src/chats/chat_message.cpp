/*
 * Turns TDLib message objects into the chat page's records, and those records into JSON.
 * parse_message does the main work and cannot fail: a field that is missing gets a default, so one
 * odd message does not lose a whole page. The content kind is worked out first because it tells
 * media_parts where to look for the file. Only the sender's name can need a further TDLib request,
 * and the cache that the caller shares between messages avoids repeating it.
 */
#include "chats/chat_message.hpp"

#include "chats/lenient.hpp"
#include "chats/message_preview.hpp"
#include "common/utf8.hpp"
#include "telegram/delivery.hpp"
#include "telegram/td_values.hpp"

namespace qp::chats {

namespace {

using lenient::bool_at;
using lenient::int_at;
using lenient::text_at;
using telegram::at_pointer;
using telegram::member;

// Treats empty text as absent, because TDLib gives an empty path for a file that is not on disk.
std::optional<std::string> non_empty_text_at(const Json* object, const char* pointer) {
    auto text = text_at(object, pointer);
    if (text && text->empty()) return std::nullopt;
    return text;
}

// Makes "voicenote" out of "messageVoiceNote", and "unsupported" when there is no type.
// media_parts compares against these spellings, so a change here must be made there as well.
std::string content_kind(const Json* content) {
    std::string type = text_at(content, "/@type").value_or("messageUnsupported");
    constexpr std::string_view prefix = "message";
    while (std::string_view(type).starts_with(prefix)) type.erase(0, prefix.size());
    for (char& c : type) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return type;
}

// Each failure ends in a fixed name, so a sender that cannot be looked up does not stop the
// message from being shown.
std::string sender_name(const telegram::Requests& telegram, std::int64_t account_id, const std::string& type,
                        const Json* sender) {
    if (type == "messageSenderUser") {
        const auto user_id = int_at(sender, "/user_id");
        if (!user_id) return "Telegram user";
        const auto user = telegram.request(account_id, Json{{"@type", "getUser"}, {"user_id", *user_id}});
        if (!user) return "Telegram user";
        // Either part may be missing. Trimming removes the joining space that is then left over,
        // and leaves nothing when both are missing.
        const std::string name = trim_white_space(text_at(&*user, "/first_name").value_or("") + " " +
                                                  text_at(&*user, "/last_name").value_or(""));
        return name.empty() ? "Telegram user" : name;
    }
    if (type == "messageSenderChat") {
        const auto sender_chat = int_at(sender, "/chat_id");
        if (!sender_chat) return "Telegram chat";
        const auto chat = telegram.request(account_id, Json{{"@type", "getChat"}, {"chat_id", *sender_chat}});
        if (!chat) return "Telegram chat";
        return text_at(&*chat, "/title").value_or("Telegram chat");
    }
    return "Telegram";
}

// The file of a media message by its kind, with the media object that names it and the path of a
// picture already on disk that can stand for it.
struct MediaParts {
    // Both pointers lead into the content object passed to media_parts and are valid only while it
    // lives; null means not found.
    const Json* file = nullptr;
    const Json* media = nullptr;
    std::optional<std::string> preview_path;
};

// A kind without a branch, such as "text", gives empty parts, which parse_attachment takes as no
// attachment. Photos and voice notes set no media object, so their file name and MIME type fall
// back to empty text.
MediaParts media_parts(const Json& content, const std::string& kind) {
    MediaParts parts;
    if (kind == "photo") {
        const Json* sizes = at_pointer(content, "/photo/sizes");
        if (sizes == nullptr || !sizes->is_array() || sizes->empty()) return parts;
        // The file is that of the last size. The preview search starts from the same end and stops
        // at the first size with a path on disk, so the two can be different sizes.
        parts.file = member(sizes->back(), "photo");
        for (auto it = sizes->rbegin(); it != sizes->rend() && !parts.preview_path; ++it) {
            parts.preview_path = non_empty_text_at(&*it, "/photo/local/path");
        }
    } else if (kind == "video") {
        // The outer "video" holds the name, the MIME type and the thumbnail, the inner one the
        // file itself. Audio, animation and document below are nested the same way.
        parts.file = at_pointer(content, "/video/video");
        parts.media = member(content, "video");
        parts.preview_path = non_empty_text_at(&content, "/video/thumbnail/file/local/path");
    } else if (kind == "audio") {
        parts.file = at_pointer(content, "/audio/audio");
        parts.media = member(content, "audio");
    } else if (kind == "animation") {
        parts.file = at_pointer(content, "/animation/animation");
        parts.media = member(content, "animation");
        parts.preview_path = non_empty_text_at(&content, "/animation/thumbnail/file/local/path");
    } else if (kind == "voicenote") {
        parts.file = at_pointer(content, "/voice_note/voice");
    } else if (kind == "document") {
        parts.file = at_pointer(content, "/document/document");
        parts.media = member(content, "document");
    }
    return parts;
}

std::optional<ChatAttachment> parse_attachment(const Json* content, const std::string& kind) {
    if (content == nullptr || !text_at(content, "/@type")) return std::nullopt;
    const auto parts = media_parts(*content, kind);
    // Without a file object there is nothing to download or show, so the message counts as having
    // no attachment.
    if (parts.file == nullptr || !parts.file->is_object()) return std::nullopt;
    ChatAttachment attachment;
    attachment.file_id = int_at(parts.file, "/id").value_or(0);
    attachment.kind = kind;
    attachment.file_name = text_at(parts.media, "/file_name").value_or("");
    attachment.mime_type = text_at(parts.media, "/mime_type").value_or("");
    attachment.size = int_at(parts.file, "/size").value_or(0);
    attachment.local_path = non_empty_text_at(parts.file, "/local/path");
    attachment.preview_path = parts.preview_path;
    // Read separately from local_path, since TDLib can give a path for a file of which only a part
    // has arrived.
    attachment.downloaded = bool_at(parts.file, "/local/is_downloading_completed").value_or(false);
    return attachment;
}

std::vector<ChatReaction> parse_reactions(const Json& message) {
    std::vector<ChatReaction> reactions;
    // The list sits inside an object of the same name. A message without reactions lacks part of
    // this path and gives an empty list.
    const Json* list = at_pointer(message, "/interaction_info/reactions/reactions");
    if (list == nullptr || !list->is_array()) return reactions;
    for (const auto& element : *list) {
        // Custom emoji and paid reactions have no emoji text the page could show.
        auto emoji = text_at(&element, "/type/emoji");
        if (!emoji) continue;
        ChatReaction reaction;
        reaction.emoji = std::move(*emoji);
        reaction.count = int_at(&element, "/total_count").value_or(0);
        // Two forms are understood: the is_chosen flag wins if present; otherwise chosen_order
        // decides, where 0 already means chosen and a missing order means not chosen.
        if (const auto chosen = bool_at(&element, "/is_chosen")) {
            reaction.chosen = *chosen;
        } else {
            const auto order = int_at(&element, "/chosen_order");
            reaction.chosen = order && *order >= 0;
        }
        reactions.push_back(std::move(reaction));
    }
    return reactions;
}

}  // namespace

// Both paths are written as null when absent, so the page finds the same keys in each attachment.
Json to_json(const ChatAttachment& attachment) {
    return Json{{"fileId", attachment.file_id},
                {"kind", attachment.kind},
                {"fileName", attachment.file_name},
                {"mimeType", attachment.mime_type},
                {"size", attachment.size},
                {"localPath", attachment.local_path ? Json(*attachment.local_path) : Json(nullptr)},
                {"previewPath", attachment.preview_path ? Json(*attachment.preview_path) : Json(nullptr)},
                {"downloaded", attachment.downloaded}};
}

Json to_json(const ChatReaction& reaction) {
    return Json{{"emoji", reaction.emoji}, {"count", reaction.count}, {"chosen", reaction.chosen}};
}

Json to_json(const ChatMessage& message) {
    // Starts as an array because a default Json is null, which the page would get for a message
    // without reactions.
    Json reactions = Json::array();
    for (const auto& reaction : message.reactions) reactions.push_back(to_json(reaction));
    return Json{{"id", message.id},
                {"accountId", message.account_id},
                {"chatId", message.chat_id},
                {"senderId", message.sender_id},
                {"senderName", message.sender_name},
                {"isOutgoing", message.is_outgoing},
                {"isPinned", message.is_pinned},
                {"date", message.date},
                {"edited", message.edited},
                {"contentType", message.content_type},
                {"text", message.text},
                {"replyToMessageId", message.reply_to_message_id ? Json(*message.reply_to_message_id) : Json(nullptr)},
                {"forwarded", message.forwarded},
                {"isRead", message.is_read},
                {"canEdit", message.can_edit},
                {"canDelete", message.can_delete},
                {"canDeleteForAll", message.can_delete_for_all},
                {"attachment", message.attachment ? to_json(*message.attachment) : Json(nullptr)},
                {"reactions", std::move(reactions)},
                {"fullText", message.full_text}};
}

Json to_json(const ChatHistoryPage& page) {
    Json messages = Json::array();
    for (const auto& message : page.messages) messages.push_back(to_json(message));
    return Json{{"messages", std::move(messages)},
                {"nextFromMessageId", page.next_from_message_id ? Json(*page.next_from_message_id) : Json(nullptr)},
                {"hasMore", page.has_more}};
}

// The caller names the failure code, so one parser serves different kinds of id;
// prepare_attachment_send, for one, passes kChatIdInvalid for the chat.
Result<std::int64_t> parse_id(std::string_view text, const char* code) {
    const auto value = telegram::parse_decimal_id(text);
    if (!value) return fail(code);
    return *value;
}

// Text messages keep their words under text, media messages under caption. The caption is tried
// only if there is no text entry at all; an entry that is not a string gives empty text.
std::string full_text(const Json& message) {
    const Json* content = member(message, "content");
    if (content == nullptr) return {};
    const Json* text = at_pointer(*content, "/text/text");
    if (text == nullptr) text = at_pointer(*content, "/caption/text");
    return text != nullptr && text->is_string() ? text->get<std::string>() : std::string();
}

// Adds to the cache as it goes. The cache key holds no account id, so a name found through one
// account would also be used for another account that shares the cache.
ChatMessage parse_message(const telegram::Requests& telegram, std::int64_t account_id, std::int64_t chat_id,
                          const Json& message, std::int64_t last_read_outbox_message_id, SenderNameCache& cache) {
    ChatMessage parsed;
    const std::int64_t id = int_at(&message, "/id").value_or(0);
    const Json* sender = member(message, "sender_id");

    const std::string sender_type = text_at(sender, "/@type").value_or("");
    std::int64_t sender_number = 0;
    // The presence of user_id decides which id is read, not the type. Without a sender the number
    // is 0.
    if (sender != nullptr && member(*sender, "user_id") != nullptr) {
        sender_number = int_at(sender, "/user_id").value_or(0);
    } else {
        sender_number = int_at(sender, "/chat_id").value_or(0);
    }
    // The type in front keeps a user and a chat with the same number apart, as in
    // "messageSenderUser:42" and "messageSenderChat:42".
    parsed.sender_id = sender_type + ":" + std::to_string(sender_number);
    if (const auto cached = cache.find(parsed.sender_id); cached != cache.end()) {
        parsed.sender_name = cached->second;
    } else {
        // A fallback name is cached like a real one, so a failed lookup is not tried again while
        // this cache is in use.
        parsed.sender_name = sender_name(telegram, account_id, sender_type, sender);
        cache.emplace(parsed.sender_id, parsed.sender_name);
    }

    const Json* content = member(message, "content");
    parsed.content_type = content_kind(content);
    parsed.attachment = parse_attachment(content, parsed.content_type);
    parsed.reactions = parse_reactions(message);

    parsed.is_outgoing = bool_at(&message, "/is_outgoing").value_or(false);
    parsed.is_pinned = bool_at(&message, "/is_pinned").value_or(false);
    parsed.date = int_at(&message, "/date").value_or(0);
    // TDLib gives edit_date 0 for a message that was never edited.
    parsed.edited = int_at(&message, "/edit_date").value_or(0) > 0;
    if (const auto reply_to = int_at(&message, "/reply_to/message_id")) {
        parsed.reply_to_message_id = std::to_string(*reply_to);
    }
    const Json* forward = member(message, "forward_info");
    // A forward_info that is present but null also means not forwarded.
    parsed.forwarded = forward != nullptr && !forward->is_null();
    // Incoming messages count as read. Outgoing ones are read up to and including the last read
    // id: with 100, message 100 is read and 101 is not.
    parsed.is_read = !parsed.is_outgoing || id <= last_read_outbox_message_id;
    parsed.can_edit = bool_at(&message, "/can_be_edited").value_or(false);

    // Kept as optionals because a missing flag and a false one lead to different results: if
    // for_all is false and only_self is missing, deleting is not offered, while with both missing
    // it is.
    const auto for_all = bool_at(&message, "/can_be_deleted_for_all_users");
    const auto only_self = bool_at(&message, "/can_be_deleted_only_for_self");
    if (for_all.value_or(false)) {
        parsed.can_delete = true;
        parsed.can_delete_for_all = true;
    } else {
        // Without either flag (TDLib 1.8.67 keeps them in getMessageProperties) deleting is offered; the
        // operation itself asks TDLib what the message allows.
        parsed.can_delete = only_self.value_or(!for_all.has_value());
        parsed.can_delete_for_all = false;
    }

    // text is the preview that the chat list also shows as the last message; full_text is the
    // message's text or caption as TDLib gave it.
    parsed.text = message_preview(message);
    parsed.full_text = full_text(message);
    // An id that could not be read was taken as 0 above and becomes "0" here, not empty text.
    parsed.id = std::to_string(id);
    parsed.account_id = account_id;
    parsed.chat_id = std::to_string(chat_id);
    return parsed;
}

}  // namespace qp::chats
