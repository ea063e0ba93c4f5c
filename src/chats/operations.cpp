/*
 * Answers the chat workspace's operations by passing each call on to the free function of the same
 * name, together with the Telegram service and, for sending, the update runtime that the object
 * holds. The methods are const and keep nothing between calls.
 */
#include "chats/operations.hpp"

#include "chats/history.hpp"
#include "chats/sending.hpp"

namespace qp::chats {

Result<std::vector<ChatListItem>> TelegramChats::list_workspace_chats(const ChatQuery& query) const {
    // The accounts are read first, so a failure here is returned before any chat is listed.
    const auto accounts = QP_TRY(telegram_.accounts());
    return chats::list_workspace_chats(telegram_, accounts, telegram_.database(), query);
}

Result<ChatHistoryPage> TelegramChats::chat_history(std::int64_t account_id, const std::string& chat_id,
                                                    const std::optional<std::string>& from_message_id,
                                                    std::int64_t limit) const {
    // The chats:: prefix is needed: unqualified, the name would find this member, which hides the
    // free function.
    return chats::chat_history(telegram_, account_id, chat_id, from_message_id, limit);
}

Result<std::vector<ChatMessage>> TelegramChats::search_chat_messages(std::int64_t account_id,
                                                                     const std::string& chat_id,
                                                                     const std::string& query) const {
    return chats::search_chat_messages(telegram_, account_id, chat_id, query);
}

Result<ChatMessage> TelegramChats::send_chat_text(std::int64_t account_id, const std::string& chat_id,
                                                  const std::string& text,
                                                  const std::optional<std::string>& reply_to_message_id) const {
    return chats::send_chat_text(telegram_, update_, account_id, chat_id, text, reply_to_message_id);
}

}  // namespace qp::chats
