/*
 * Turns a chat id, a text and an optional reply target into a send request, hands it to Telegram
 * and reads the confirmed message back as a chat message. Both forms of send_chat_text share
 * prepare_text_send for the checks and confirmed_message for the result, so they differ only in
 * how they wait. The blocking form returns the answer, while the other passes through
 * send_prepared, which delivers it to a callback.
 */
#include "chats/sending.hpp"

#include <limits>

#include "telegram/delivery.hpp"
#include "telegram/td_values.hpp"

namespace qp::chats {

Json reply_to_message(std::int64_t message_id) {
    return Json{{"@type", "inputMessageReplyToMessage"},
                {"message_id", message_id},
                {"quote", nullptr},
                {"checklist_task_id", 0}};
}

Result<std::optional<std::int64_t>> parse_reply_target(const std::optional<std::string>& reply_to_message_id) {
    // An empty string counts as no reply target, not as an invalid id.
    if (!reply_to_message_id || reply_to_message_id->empty()) return std::optional<std::int64_t>();
    return std::optional<std::int64_t>(QP_TRY(parse_id(*reply_to_message_id, kMessageIdInvalid)));
}

ChatMessage confirmed_message(const telegram::Requests& telegram, std::int64_t account_id, std::int64_t chat_id,
                              const Json& message) {
    // The cache lives for this one message, so no sender name is carried over to a later send.
    SenderNameCache cache;
    // The largest 64-bit value is passed as the read limit, so no message id can lie above it and
    // count as unread.
    return parse_message(telegram, account_id, chat_id, message, std::numeric_limits<std::int64_t>::max(), cache);
}

Json send_text_request(std::int64_t chat_id, const std::string& text, std::optional<std::int64_t> reply_to) {
    auto content = telegram::text_content(telegram::formatted_text(text));
    content["clear_draft"] = true;
    auto request = telegram::send_message_request(chat_id, std::move(content));
    // Without a target the key is left out altogether, not set to null.
    if (reply_to) request["reply_to"] = reply_to_message(*reply_to);
    return request;
}

Result<PreparedSend> prepare_text_send(const update::UpdateRuntime& update, const std::string& chat_id,
                                       const std::string& text,
                                       const std::optional<std::string>& reply_to_message_id) {
    // This check comes before the ids are parsed, so a pending update is the error reported even
    // when the chat id is invalid too.
    if (update.required()) return fail(update::kUpdateRequiredText);
    const auto chat = QP_TRY(parse_id(chat_id, kChatIdInvalid));
    const auto reply_to = QP_TRY(parse_reply_target(reply_to_message_id));
    return PreparedSend{chat, send_text_request(chat, text, reply_to)};
}

Result<ChatMessage> send_chat_text(const telegram::Requests& telegram, const update::UpdateRuntime& update,
                                   std::int64_t account_id, const std::string& chat_id, const std::string& text,
                                   const std::optional<std::string>& reply_to_message_id) {
    auto send = QP_TRY(prepare_text_send(update, chat_id, text, reply_to_message_id));
    // Only the request is moved out; send.chat_id stays valid and is used on the next line.
    const auto message = QP_TRY(telegram.send_confirmed(account_id, std::move(send.request)));
    return confirmed_message(telegram, account_id, send.chat_id, message);
}

void send_prepared(std::shared_ptr<const telegram::Requests> telegram, std::int64_t account_id,
                   Result<PreparedSend> prepared, MessageReply reply) {
    if (!prepared) return reply(fail(std::move(prepared).error()));
    // The reference is taken before the shared pointer is moved into the callback below. The
    // callback then owns the object and keeps it alive until the reply has run.
    const auto& requests = *telegram;
    // The sender names of the confirmed message are looked up where the reply runs, off the receiver.
    requests.send_confirmed_async(
        account_id, std::move(prepared->request),
        [telegram = std::move(telegram), account_id, chat = prepared->chat_id,
         reply = std::move(reply)](Result<Json> message) {
            // A failed send is passed on as its error text; there is no message to read in that
            // case.
            if (!message) return reply(fail(std::move(message).error()));
            reply(confirmed_message(*telegram, account_id, chat, *message));
        });
}

void send_chat_text(std::shared_ptr<const telegram::Requests> telegram, const update::UpdateRuntime& update,
                    std::int64_t account_id, const std::string& chat_id, const std::string& text,
                    const std::optional<std::string>& reply_to_message_id, MessageReply reply) {
    // The preparation runs here, on the caller's thread, and copies what it needs into the
    // request. The update runtime, chat id and text are taken by reference and so need not outlive
    // this call.
    send_prepared(std::move(telegram), account_id, prepare_text_send(update, chat_id, text, reply_to_message_id),
                  std::move(reply));
}

}  // namespace qp::chats
