// Sending one plain-text message, optionally as a reply, answered once Telegram has confirmed it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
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

// A send checked and ready to go: the chat it goes to and its sendMessage.
struct PreparedSend {
    std::int64_t chat_id = 0;
    Json request;
};

// Where a send that answers later hands its outcome: the confirmed message, or the error text.
using MessageReply = std::function<void(Result<ChatMessage>)>;

// The checks of send_chat_text, in its order, and the request they lead to.
Result<PreparedSend> prepare_text_send(const update::UpdateRuntime& update, const std::string& chat_id,
                                       const std::string& text,
                                       const std::optional<std::string>& reply_to_message_id);

// Refuses while a mandatory update is pending, before looking at any argument. The text goes out
// unchanged (no trimming, no markup). The answer is the message as Telegram confirmed it, under its
// final id and read; a message Telegram refused, or one with no verdict in time, is an error.
Result<ChatMessage> send_chat_text(const telegram::Requests& telegram, const update::UpdateRuntime& update,
                                   std::int64_t account_id, const std::string& chat_id, const std::string& text,
                                   const std::optional<std::string>& reply_to_message_id);
// The same without a thread waiting for the verdict: returns once the message is on its way (or refused
// by the checks, answered at once); reply follows with the same answer, from the thread Telegram's
// asynchronous reply runs on.
void send_chat_text(std::shared_ptr<const telegram::Requests> telegram, const update::UpdateRuntime& update,
                    std::int64_t account_id, const std::string& chat_id, const std::string& text,
                    const std::optional<std::string>& reply_to_message_id, MessageReply reply);

// Sends a prepared message and answers the confirmed message through reply; a failed preparation is
// answered at once.
void send_prepared(std::shared_ptr<const telegram::Requests> telegram, std::int64_t account_id,
                   Result<PreparedSend> prepared, MessageReply reply);

}  // namespace qp::chats
