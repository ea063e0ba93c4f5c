// Sending one plain-text message, optionally as a reply, answered once Telegram has confirmed it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "chats/chat_message.hpp"
#include "common/json.hpp"
#include "common/result.hpp"
#include "telegram/interfaces.hpp"
#include "update/update_runtime.hpp"

namespace qp::chats {

// The reply object of a sendMessage answering one message.
Json reply_to_message(std::int64_t message_id);

// The reply target of a send: nothing when absent or empty, otherwise the parsed message id.
Result<std::optional<std::int64_t>> parse_reply_target(const std::optional<std::string>& reply_to_message_id);

// The confirmed message of a send, read as the chat workspace shows it: the operator's own message, just
// confirmed, reads as read whatever TDLib says about reading.
ChatMessage confirmed_message(const telegram::Requests& telegram, std::int64_t account_id, std::int64_t chat_id,
                              const Json& message);

// The sendMessage request: the text as given, no entities, the draft cleared, an optional reply target.
Json send_text_request(std::int64_t chat_id, const std::string& text, std::optional<std::int64_t> reply_to);

// Refuses while a mandatory update is pending, before looking at any argument. The text goes out
// unchanged (no trimming, no markup). The answer is the message as Telegram confirmed it, under its
// final id and read; a message Telegram refused, or one with no verdict in time, is an error.
Result<ChatMessage> send_chat_text(const telegram::Requests& telegram, const update::UpdateRuntime& update,
                                   std::int64_t account_id, const std::string& chat_id, const std::string& text,
                                   const std::optional<std::string>& reply_to_message_id);

}  // namespace qp::chats
