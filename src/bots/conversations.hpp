// The read and edit side of what the bots hear: messages, conversations and subscribers as the inbox and
// the subscriber list show them, and the operator's few edits of them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/record.hpp"
#include "common/result.hpp"
#include "db/database.hpp"

namespace qp::bots {

// One row of bot_messages. list_messages fills it by position, so moving a member here means
// moving its column in that SELECT and its argument there.
struct BotMessage {
    std::int64_t bot_id = 0;
    std::string chat_id;
    std::string message_id;
    std::string sender_name;
    bool is_outgoing = false;
    std::string content_type;
    std::string text;
    std::string sent_by;
    std::string created_at;

    // Pairs each member with its camelCase name; a member added to the struct also needs an entry
    // here to be among the fields.
    static constexpr auto fields() {
        return std::tuple{field("botId", &BotMessage::bot_id),           field("chatId", &BotMessage::chat_id),
                          field("messageId", &BotMessage::message_id),   field("senderName", &BotMessage::sender_name),
                          field("isOutgoing", &BotMessage::is_outgoing), field("contentType", &BotMessage::content_type),
                          field("text", &BotMessage::text),              field("sentBy", &BotMessage::sent_by),
                          field("createdAt", &BotMessage::created_at)};
    }
};

// One row of bot_conversations, identified by bot_id and chat_id together, the pair by which the
// edits find it. It is filled by position from the SELECT in list_conversations.
struct BotConversation {
    std::int64_t bot_id = 0;
    std::string chat_id;
    std::string chat_type;
    std::string title;
    // Empty when the column is NULL, which keeps a missing username apart from an empty one.
    std::optional<std::string> username;
    std::string last_message;
    std::string last_message_at;
    // Set back to 0 by list_messages; set_conversation_state leaves it alone.
    std::int64_t unread_count = 0;
    // This flag and needs_human are stored independently: neither is derived from the other, so
    // all four combinations can occur.
    bool ai_paused = false;
    bool needs_human = false;

    static constexpr auto fields() {
        return std::tuple{field("botId", &BotConversation::bot_id),
                          field("chatId", &BotConversation::chat_id),
                          field("chatType", &BotConversation::chat_type),
                          field("title", &BotConversation::title),
                          field("username", &BotConversation::username),
                          field("lastMessage", &BotConversation::last_message),
                          field("lastMessageAt", &BotConversation::last_message_at),
                          field("unreadCount", &BotConversation::unread_count),
                          field("aiPaused", &BotConversation::ai_paused),
                          field("needsHuman", &BotConversation::needs_human)};
    }
};

// One row of bot_subscribers. Edits find it by bot_id and telegram_user_id, not by chat_id, which
// several subscribers of a bot may share.
struct BotSubscriber {
    std::int64_t bot_id = 0;
    std::string telegram_user_id;
    std::string chat_id;
    std::string first_name;
    std::string last_name;
    std::optional<std::string> username;
    std::optional<std::string> language_code;
    // Decoded from a JSON column; empty both for a subscriber without tags and for a column that
    // does not read as a list of strings.
    std::vector<std::string> tags;
    // True takes the subscriber out of what active_chat_ids counts, while list_subscribers still
    // returns the row.
    bool opted_out = false;
    std::string first_seen_at;
    std::string last_active_at;

    static constexpr auto fields() {
        return std::tuple{field("botId", &BotSubscriber::bot_id),
                          field("telegramUserId", &BotSubscriber::telegram_user_id),
                          field("chatId", &BotSubscriber::chat_id),
                          field("firstName", &BotSubscriber::first_name),
                          field("lastName", &BotSubscriber::last_name),
                          field("username", &BotSubscriber::username),
                          field("languageCode", &BotSubscriber::language_code),
                          field("tags", &BotSubscriber::tags),
                          field("optedOut", &BotSubscriber::opted_out),
                          field("firstSeenAt", &BotSubscriber::first_seen_at),
                          field("lastActiveAt", &BotSubscriber::last_active_at)};
    }
};

// Unsigned to match the limit argument it caps; the two below are bound directly as the LIMIT of
// their queries.
inline constexpr std::uint32_t kMaxListedMessages = 300;
inline constexpr std::int64_t kMaxListedConversations = 300;
inline constexpr std::int64_t kMaxListedSubscribers = 1000;

// The chat's newest messages, oldest first; reading them marks the chat read, whoever reads.
Result<std::vector<BotMessage>> list_messages(const db::Database& database, std::int64_t bot_id,
                                              const std::string& chat_id, std::uint32_t limit);
// The conversations with the latest message first, at most kMaxListedConversations of them. No
// bot_id means all bots. The search is trimmed and matched anywhere in title, username or last
// message, so a blank one becomes "%%" and filters out no row that has a title.
Result<std::vector<BotConversation>> list_conversations(const db::Database& database, std::optional<std::int64_t> bot_id,
                                                        const std::string& search);
// Takes bot_id and search in the same way, matching first name, last name or username; at most
// kMaxListedSubscribers rows come back, so a caller needing older ones has to narrow the search.
Result<std::vector<BotSubscriber>> list_subscribers(const db::Database& database, std::optional<std::int64_t> bot_id,
                                                    const std::string& search);
// The user_id is compared with telegram_user_id. Both values are overwritten, and an empty tags
// vector clears the stored tags.
Status update_subscriber(const db::Database& database, std::int64_t bot_id, const std::string& user_id,
                         const std::vector<std::string>& tags, bool opted_out);
// Overwrites both flags of one existing conversation; it never inserts a row.
Status set_conversation_state(const db::Database& database, std::int64_t bot_id, const std::string& chat_id,
                              bool ai_paused, bool needs_human);
// The chats of the bot's subscribers that still take broadcasts.
Result<std::vector<std::string>> active_chat_ids(const db::Database& database, std::int64_t bot_id);

}  // namespace qp::bots
