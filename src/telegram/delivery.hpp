// The pieces of campaign delivery: the chat id rule and the TDLib request shapes. The operations
// themselves are TelegramService::send_campaign_text and send_campaign_attachment.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/json.hpp"

namespace qp::telegram {

inline constexpr const char* kCampaignChatIdInvalid = "CAMPAIGN_CHAT_ID_INVALID";
inline constexpr const char* kCampaignMessageIdInvalid = "CAMPAIGN_MESSAGE_ID_INVALID";

// An optional single "+" or "-", then one or more ASCII digits and nothing else, within signed 64 bits.
std::optional<std::int64_t> parse_decimal_id(std::string_view text);

enum class AttachmentKind { Photo, Animation, Video, Audio, Document };

// By the file's extension, in any ASCII letter case; anything unknown goes as a document.
AttachmentKind attachment_kind(std::string_view media_type);

// {"@type": "formattedText", "text": text, "entities": []}.
Json formatted_text(const std::string& text);
// inputMessageText around a formatted text.
Json text_content(Json formatted);
// The input message content of one local file with a plain caption.
Json attachment_content(AttachmentKind kind, const std::string& path, const std::string& caption);
// deleteMessages of one message, for everyone.
Json delete_message_request(std::int64_t chat_id, std::int64_t message_id);
// sendMessage to a chat, outside any topic, without reply, options or markup.
Json send_message_request(std::int64_t chat_id, Json content);

}  // namespace qp::telegram
