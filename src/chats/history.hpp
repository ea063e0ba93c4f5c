// Reading one chat: its history a page at a time, newest page first, and a search within it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "chats/chat_message.hpp"
#include "common/result.hpp"
#include "telegram/interfaces.hpp"

namespace qp::chats {

inline constexpr std::int64_t kHistoryPageLimit = 80;
inline constexpr int kSearchLimit = 50;

// One page of the messages older than from_message_id (none or empty: the newest), the limit clamped to
// 1..80. TDLib may answer with fewer messages than asked while older ones exist, so a short answer is
// followed by up to four more requests from the oldest message received, until the page is full or an
// answer brings nothing new; has_more is false only once the history has run out.
Result<ChatHistoryPage> chat_history(const telegram::Requests& telegram, std::int64_t account_id,
                                     const std::string& chat_id, const std::optional<std::string>& from_message_id,
                                     std::int64_t limit);

// At most 50 messages whose text holds the trimmed query, in TDLib's order (newest first). An empty query
// is still asked. Outgoing results count as unread: the search does not read the chat's read mark.
Result<std::vector<ChatMessage>> search_chat_messages(const telegram::Requests& telegram, std::int64_t account_id,
                                                      const std::string& chat_id, const std::string& query);

}  // namespace qp::chats
