// One Telegram message as the chat workspace, the page and the AI reply pipeline see it, and the reading
// of TDLib's message objects into it. TDLib's values are read leniently: a value that is absent or of
// another JSON type takes a fixed default, so reading a message never fails.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/json.hpp"
#include "common/result.hpp"
#include "telegram/interfaces.hpp"

namespace qp::chats {

inline constexpr const char* kChatIdInvalid = "CHAT_ID_INVALID";
inline constexpr const char* kMessageIdInvalid = "MESSAGE_ID_INVALID";

struct ChatAttachment {
    std::int64_t file_id = 0;
    std::string kind;
    std::string file_name;
    std::string mime_type;
    std::int64_t size = 0;
    std::optional<std::string> local_path;
    std::optional<std::string> preview_path;
    bool downloaded = false;
};

struct ChatReaction {
    std::string emoji;
    std::int64_t count = 0;
    bool chosen = false;
};

struct ChatMessage {
    std::string id;
    std::int64_t account_id = 0;
    std::string chat_id;
    std::string sender_id;
    std::string sender_name;
    bool is_outgoing = false;
    bool is_pinned = false;
    std::int64_t date = 0;
    bool edited = false;
    std::string content_type;
    // The one-line preview of at most 160 characters.
    std::string text;
    std::optional<std::string> reply_to_message_id;
    bool forwarded = false;
    bool is_read = false;
    bool can_edit = false;
    bool can_delete = false;
    bool can_delete_for_all = false;
    std::optional<ChatAttachment> attachment;
    std::vector<ChatReaction> reactions;
    // The whole text or caption, unchanged: what the view shows, copies and edits, so that editing a long
    // message never replaces it with its preview.
    std::string full_text;
};

struct ChatHistoryPage {
    // Oldest first.
    std::vector<ChatMessage> messages;
    std::optional<std::string> next_from_message_id;
    bool has_more = false;
};

// Sender key ("messageSenderUser:42") to the name found for it. One map per call (a history page, a
// search, a single message), so each sender is looked up at most once per call and never across calls.
using SenderNameCache = std::unordered_map<std::string, std::string>;

Json to_json(const ChatAttachment& attachment);
Json to_json(const ChatReaction& reaction);
Json to_json(const ChatMessage& message);
Json to_json(const ChatHistoryPage& page);

// A chat or message id given as text: an optional "+" or "-" and decimal digits, nothing around them,
// within signed 64 bits. Anything else fails with the given code as the whole error text.
Result<std::int64_t> parse_id(std::string_view text, const char* code);

// The message's text ("/content/text/text" when present, else "/content/caption/text"), unchanged;
// empty when that is not a text.
std::string full_text(const Json& message);

// Reads one TDLib message. The only requests it sends are sender-name lookups (getUser, getChat), each
// at most once per cache; a failed lookup gives the sender kind's default name. An outgoing message
// counts as read when its id is at most last_read_outbox_message_id.
ChatMessage parse_message(const telegram::Requests& telegram, std::int64_t account_id, std::int64_t chat_id,
                          const Json& message, std::int64_t last_read_outbox_message_id, SenderNameCache& cache);

}  // namespace qp::chats
