// New incoming messages: the hand-off to the automatic responders and the new-message notification.
// Both run on the receiver thread and only queue work for threads of their own; nothing here waits for
// TDLib or reads the store.
#pragma once

#include <cstdint>
#include <string>

#include "common/json.hpp"
#include "common/result.hpp"
#include "telegram/telegram_service.hpp"

namespace qp::telegram {

inline constexpr const char* kAutoReplyMessageInvalid = "AUTO_REPLY_MESSAGE_INVALID";
inline constexpr const char* kAutoReplyChatInvalid = "AUTO_REPLY_CHAT_INVALID";
inline constexpr const char* kAutoReplyChatUnsupported = "AUTO_REPLY_CHAT_UNSUPPORTED";

// "/content/text/text" when present, else "/content/caption/text"; trimmed; empty when not a string.
std::string incoming_message_text(const Json& message);

// Queues the AI pipeline and the rule-based replies for an incoming text that arrived while the
// account was connected (dated at most 5 seconds before the connection became ready), unless one of the
// operator's own accounts sent it. A failure means the routing shows and notifies nothing for the update.
Status queue_auto_reply(TelegramService::Inner& state, std::int64_t account_id, const Json& update);

// Queues the task that raises the chat notification of an incoming message, unless the chat is muted.
void queue_chat_notification(TelegramService::Inner& state, std::int64_t account_id, const Json& update);

// Tasks queued here that have not finished yet; lets a test wait until the hand-offs are done.
int running_incoming_tasks();

}  // namespace qp::telegram
