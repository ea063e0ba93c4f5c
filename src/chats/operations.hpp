// The chat workspace's operations over the Telegram runtime. The AI reply pipeline and the approval
// queue reach history and sending through ChatOperations only, so their tests drive a plain fake.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "chats/chat_list.hpp"
#include "chats/chat_message.hpp"
#include "common/result.hpp"
#include "telegram/telegram_service.hpp"
#include "update/update_runtime.hpp"

namespace qp::chats {

class ChatOperations {
public:
    virtual ~ChatOperations() = default;
    // The latest page (no from_message_id) or an older one; see chats::chat_history.
    virtual Result<ChatHistoryPage> chat_history(std::int64_t account_id, const std::string& chat_id,
                                                 const std::optional<std::string>& from_message_id,
                                                 std::int64_t limit) const = 0;
    // Answers once Telegram has confirmed the message; see chats::send_chat_text.
    virtual Result<ChatMessage> send_chat_text(std::int64_t account_id, const std::string& chat_id,
                                               const std::string& text,
                                               const std::optional<std::string>& reply_to_message_id) const = 0;
};

// Every operation blocks its thread on TDLib's answers: run it on the blocking pool.
class TelegramChats final : public ChatOperations {
public:
    TelegramChats(telegram::TelegramService telegram, update::UpdateRuntime update)
        : telegram_(std::move(telegram)), update_(std::move(update)) {}

    Result<std::vector<ChatListItem>> list_workspace_chats(const ChatQuery& query) const;
    Result<ChatHistoryPage> chat_history(std::int64_t account_id, const std::string& chat_id,
                                         const std::optional<std::string>& from_message_id,
                                         std::int64_t limit) const override;
    Result<std::vector<ChatMessage>> search_chat_messages(std::int64_t account_id, const std::string& chat_id,
                                                          const std::string& query) const;
    Result<ChatMessage> send_chat_text(std::int64_t account_id, const std::string& chat_id, const std::string& text,
                                       const std::optional<std::string>& reply_to_message_id) const override;

private:
    telegram::TelegramService telegram_;
    update::UpdateRuntime update_;
};

}  // namespace qp::chats
