/*
 * Reads messages of one chat from TDLib and hands each to parse_message. A history page is
 * gathered newest first over several requests, each continuing from the oldest message so far, and
 * is reversed only at the end. Search is a single request whose order is kept. Each call has its
 * own sender-name cache, and a failed chat, history or search request fails the whole call.
 */
#include "chats/history.hpp"

#include <algorithm>
#include <unordered_set>

#include "common/utf8.hpp"
#include "telegram/td_values.hpp"

namespace qp::chats {

namespace {

using telegram::json_int64;
using telegram::member;

// Requests after a short first answer, so a chat TDLib has not cached still fills a page.
constexpr int kRefills = 4;

// The result points into answer, or to a static empty array when there is no usable list, so
// answer must outlive it.
const Json& messages_of(const Json& answer) {
    static const Json empty = Json::array();
    const Json* messages = member(answer, "messages");
    return messages != nullptr && messages->is_array() ? *messages : empty;
}

// An unreadable id becomes 0. Since chat_history drops repeated ids, only the first such message
// in a page is kept.
std::int64_t message_id(const Json& message) {
    const Json* id = member(message, "id");
    return id != nullptr ? json_int64(*id).value_or(0) : 0;
}

// Offset 0 reads from the given message towards older ones, and a from_message_id of 0 starts at
// the newest. The request may go to the server, not just the local cache.
Json history_request(std::int64_t chat_id, std::int64_t from_message_id, std::int64_t limit) {
    return Json{{"@type", "getChatHistory"}, {"chat_id", chat_id}, {"from_message_id", from_message_id},
                {"offset", 0},               {"limit", limit},     {"only_local", false}};
}

}  // namespace

Result<ChatHistoryPage> chat_history(const telegram::Requests& telegram, std::int64_t account_id,
                                     const std::string& chat_id, const std::optional<std::string>& from_message_id,
                                     std::int64_t limit) {
    const auto chat = QP_TRY(parse_id(chat_id, kChatIdInvalid));
    std::int64_t from = 0;
    if (from_message_id && !from_message_id->empty()) from = QP_TRY(parse_id(*from_message_id, kMessageIdInvalid));
    // A limit of 0 or less becomes 1, and 500 becomes 80.
    limit = std::clamp<std::int64_t>(limit, 1, kHistoryPageLimit);

    // Asked for only to get the read mark, which decides whether outgoing messages show as read. A
    // missing mark becomes 0, which leaves them unread.
    const auto chat_object = QP_TRY(telegram.request(account_id, Json{{"@type", "getChat"}, {"chat_id", chat}}));
    const Json* read_mark = member(chat_object, "last_read_outbox_message_id");
    const std::int64_t last_read = read_mark != nullptr ? json_int64(*read_mark).value_or(0) : 0;

    // Newest first, as TDLib answers.
    std::vector<Json> collected;
    std::unordered_set<std::int64_t> seen;
    bool exhausted = false;
    // One first request plus the refills, five at most. With a limit of 50, a first answer of 1
    // message leads to a request for 49; if that brings 30 new ones, the next asks for 19.
    for (int round = 0; round <= kRefills && static_cast<std::int64_t>(collected.size()) < limit; ++round) {
        const auto start = collected.empty() ? from : message_id(collected.back());
        const auto wanted = limit - static_cast<std::int64_t>(collected.size());
        const auto answer = QP_TRY(telegram.request(account_id, history_request(chat, start, wanted)));
        std::size_t added = 0;
        for (const auto& message : messages_of(answer)) {
            if (static_cast<std::int64_t>(collected.size()) == limit) break;
            // TDLib may repeat the message a request started from; a page shows each message once.
            if (!seen.insert(message_id(message)).second) continue;
            collected.push_back(message);
            ++added;
        }
        // An answer holding only repeats counts as empty too; asking again from the same message
        // would make no progress.
        if (added == 0) {
            exhausted = true;
            break;
        }
    }

    ChatHistoryPage page;
    SenderNameCache cache;
    page.messages.reserve(collected.size());
    // Walks backwards to turn newest first into the page's oldest first order.
    for (auto it = collected.rbegin(); it != collected.rend(); ++it) {
        page.messages.push_back(parse_message(telegram, account_id, chat, *it, last_read, cache));
    }
    // The cursor is the oldest message, which is last in collected but first in the page. It stays
    // unset when nothing was found.
    if (!collected.empty()) page.next_from_message_id = std::to_string(message_id(collected.back()));
    // A full page, or one that used up its refills, still reports more. The end may therefore only
    // show on a following call that brings nothing.
    page.has_more = !exhausted;
    return page;
}

Result<std::vector<ChatMessage>> search_chat_messages(const telegram::Requests& telegram, std::int64_t account_id,
                                                      const std::string& chat_id, const std::string& query) {
    const auto chat = QP_TRY(parse_id(chat_id, kChatIdInvalid));
    const auto answer = QP_TRY(telegram.request(account_id, Json{{"@type", "searchChatMessages"},
                                                                 {"chat_id", chat},
                                                                 {"query", trim_white_space(query)},
                                                                 {"sender_id", nullptr},
                                                                 {"from_message_id", 0},
                                                                 {"offset", 0},
                                                                 {"limit", kSearchLimit},
                                                                 {"filter", nullptr},
                                                                 {"topic_id", nullptr}}));
    SenderNameCache cache;
    std::vector<ChatMessage> found;
    for (const auto& message : messages_of(answer)) {
        // A read mark of 0 lies below every real message id, so no outgoing result counts as read.
        found.push_back(parse_message(telegram, account_id, chat, message, 0, cache));
    }
    return found;
}

}  // namespace qp::chats
