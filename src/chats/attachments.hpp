// Sending one local file into a chat as a photo, a video or a document, answered once Telegram has
// confirmed the message.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "chats/chat_message.hpp"
#include "chats/sending.hpp"
#include "common/result.hpp"
#include "telegram/delivery.hpp"
#include "telegram/interfaces.hpp"
#include "update/update_runtime.hpp"

namespace qp::chats {

inline constexpr const char* kChatFileUnavailable = "CHAT_FILE_UNAVAILABLE";

// Whether the operator picked this file for sending during this run.
using PickedCheck = std::function<bool(const std::string& path)>;

// By the extension of the path's last component alone, in any ASCII letter case: jpg, jpeg, png and webp
// go as photos, mp4, mov, mkv and webm as videos, everything else (no extension included) as documents.
// The chat workspace never builds an animation or audio message.
telegram::AttachmentKind chat_attachment_kind(std::string_view path);

// Refuses while a mandatory update is pending, before looking at any argument. A path the operator did not
// pick, or that is no longer a regular file, answers "CHAT_FILE_UNAVAILABLE" and sends nothing; the path
// itself goes to TDLib as given. The caption is sent unchanged. The answer is the message as Telegram
// confirmed it, under its final id and read.
Result<ChatMessage> send_chat_attachment(const telegram::Requests& telegram, const update::UpdateRuntime& update,
                                         const PickedCheck& picked, std::int64_t account_id,
                                         const std::string& chat_id, const std::string& path,
                                         const std::string& caption,
                                         const std::optional<std::string>& reply_to_message_id);
// The same without a thread waiting for the verdict; see chats::send_chat_text.
void send_chat_attachment(std::shared_ptr<const telegram::Requests> telegram, const update::UpdateRuntime& update,
                          const PickedCheck& picked, std::int64_t account_id, const std::string& chat_id,
                          const std::string& path, const std::string& caption,
                          const std::optional<std::string>& reply_to_message_id, MessageReply reply);

}  // namespace qp::chats
