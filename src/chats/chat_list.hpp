// The inbox: the chats of every signed-in account (or one), from TDLib's main or archive list, each joined
// with its customer record, filtered and sorted with pinned chats first, then the most recent.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "chats/metadata.hpp"
#include "common/json.hpp"
#include "common/record.hpp"
#include "common/result.hpp"
#include "db/database.hpp"
#include "telegram/account_store.hpp"
#include "telegram/interfaces.hpp"

namespace qp::chats {

struct ChatQuery {
    std::optional<std::int64_t> account_id;
    // "archived" reads the archive list; any other text the main list.
    std::string list;
    std::string search;
    bool unread_only = false;
    // Empty: every type; otherwise exactly "private", "group", "channel" or "other".
    std::string chat_type;
    bool favourites_only = false;

    static constexpr auto fields() {
        return std::tuple{field("accountId", &ChatQuery::account_id),
                          field("list", &ChatQuery::list),
                          field("search", &ChatQuery::search),
                          field("unreadOnly", &ChatQuery::unread_only),
                          field("chatType", &ChatQuery::chat_type),
                          field("favouritesOnly", &ChatQuery::favourites_only)};
    }
};

struct ChatListItem {
    std::int64_t account_id = 0;
    std::string account_label;
    std::string chat_id;
    std::string title;
    std::string chat_type;
    std::optional<std::string> photo_path;
    std::string last_message;
    std::int64_t last_message_date = 0;
    std::int64_t unread_count = 0;
    bool is_muted = false;
    bool is_pinned = false;
    bool is_archived = false;
    std::string draft;
    ChatMetadata metadata;
};

Json to_json(const ChatListItem& item);

// Lists the chats of the given accounts that are "ready" (and, with the query's account id, only that
// one), in the accounts' order. TDLib's requests go one after another; any failing getChats or getChat
// fails the whole list, while loadChats and getSupergroup failures are passed over.
Result<std::vector<ChatListItem>> list_workspace_chats(const telegram::Requests& telegram,
                                                       const std::vector<telegram::TelegramAccount>& accounts,
                                                       const db::Database& database, const ChatQuery& query);

}  // namespace qp::chats
