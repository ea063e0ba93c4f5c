/*
 * Parses the two id texts into numbers once, with an optional check for a mandatory update in
 * front, so requests built from the result carry the same ids.
 */
#include "chats/message_target.hpp"

#include "chats/chat_message.hpp"

namespace qp::chats {

Json MessageTarget::request(const char* type) const {
    return Json{{"@type", type}, {"chat_id", chat_id}, {"message_id", message_id}};
}

Result<MessageTarget> parse_message_target(const std::string& chat_id, const std::string& message_id) {
    MessageTarget target;
    // QP_TRY leaves at the first failure, so two bad ids are reported as kChatIdInvalid.
    target.chat_id = QP_TRY(parse_id(chat_id, kChatIdInvalid));
    target.message_id = QP_TRY(parse_id(message_id, kMessageIdInvalid));
    return target;
}

Result<MessageTarget> gated_message_target(const update::UpdateRuntime& update, const std::string& chat_id,
                                           const std::string& message_id) {
    if (update.required()) return fail(update::kUpdateRequiredText);
    return parse_message_target(chat_id, message_id);
}

}  // namespace qp::chats
