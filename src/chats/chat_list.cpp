/*
 * Collects chats from TDLib account by account, joins them with the stored customer records and
 * turns the items into JSON. list_workspace_chats reads the records once, then asks each listed
 * account for its chat ids and for one chat after another, and drops an item as soon as passes
 * refuses it. The fields that passes reads must be filled before that call; photo, mute state and
 * draft come after it, as a dropped chat does not need them. The sort runs last, over the items of
 * all accounts together.
 */
#include "common/unicode_text.hpp"
#include "chats/chat_list.hpp"

#include <algorithm>

#include "chats/lenient.hpp"
#include "chats/message_preview.hpp"
#include "common/utf8.hpp"
#include "telegram/td_values.hpp"

namespace qp::chats {

namespace {

using telegram::json_int64;
using telegram::member;

// Limits both loadChats and getChats and counts before filtering, so a search looks through at
// most this many chats of an account.
constexpr int kChatsPerAccount = 150;


std::optional<std::int64_t> int_at(const Json& object, const char* pointer) { return lenient::int_at(&object, pointer); }

std::optional<std::string> text_at(const Json& object, const char* pointer) {
    return lenient::text_at(&object, pointer);
}

// A flag that is missing counts as not set.
bool true_at(const Json& object, const char* pointer) { return lenient::bool_at(&object, pointer).value_or(false); }

std::string chat_type(const telegram::Requests& telegram, std::int64_t account_id, const Json& chat) {
    const auto type = text_at(chat, "/type/@type").value_or("");
    if (type == "chatTypePrivate" || type == "chatTypeSecret") return "private";
    if (type == "chatTypeBasicGroup") return "group";
    if (type != "chatTypeSupergroup") return "other";
    // TDLib gives supergroups and channels the same chat type, so only the supergroup's own record
    // tells them apart. A missing id or a failed request counts as "group". This costs one more
    // request per supergroup, made before the filter runs.
    const auto supergroup_id = int_at(chat, "/type/supergroup_id");
    if (!supergroup_id) return "group";
    const auto supergroup =
        telegram.request(account_id, Json{{"@type", "getSupergroup"}, {"supergroup_id", *supergroup_id}});
    return supergroup && true_at(*supergroup, "/is_channel") ? "channel" : "group";
}

// The search text must already be in lower case, since only the haystack is lowered here. The
// conditions add up: an item has to meet all that the query sets.
bool passes(const ChatListItem& item, const ChatQuery& query, const std::string& search) {
    if (!search.empty()) {
        // Title, last message, tags and notes are joined with spaces into one text, so a search
        // can match across two of them: the tags "vip" and "new" are found by "vip new".
        std::string haystack = item.title + " " + item.last_message + " ";
        for (std::size_t i = 0; i < item.metadata.tags.size(); ++i) {
            if (i > 0) haystack += " ";
            haystack += item.metadata.tags[i];
        }
        haystack += " " + item.metadata.internal_notes;
        if (unicode_lower_case(haystack).find(search) == std::string::npos) return false;
    }
    if (query.unread_only && item.unread_count == 0) return false;
    if (!query.chat_type.empty() && item.chat_type != query.chat_type) return false;
    if (query.favourites_only && !item.metadata.is_favourite) return false;
    return true;
}

}  // namespace

// photoPath is written as null, not left out, when the chat has no picture on disk.
Json to_json(const ChatListItem& item) {
    return Json{{"accountId", item.account_id},
                {"accountLabel", item.account_label},
                {"chatId", item.chat_id},
                {"title", item.title},
                {"chatType", item.chat_type},
                {"photoPath", item.photo_path ? Json(*item.photo_path) : Json(nullptr)},
                {"lastMessage", item.last_message},
                {"lastMessageDate", item.last_message_date},
                {"unreadCount", item.unread_count},
                {"isMuted", item.is_muted},
                {"isPinned", item.is_pinned},
                {"isArchived", item.is_archived},
                {"draft", item.draft},
                {"metadata", to_json(item.metadata)}};
}

Result<std::vector<ChatListItem>> list_workspace_chats(const telegram::Requests& telegram,
                                                       const std::vector<telegram::TelegramAccount>& accounts,
                                                       const db::Database& database, const ChatQuery& query) {
    // Points into the caller's accounts, which stay unchanged during the call. If the query names
    // an account that is unknown or not ready, this stays empty and the answer is an empty list
    // rather than a failure, provided the stored records can be read.
    std::vector<const telegram::TelegramAccount*> listed;
    for (const auto& account : accounts) {
        if (account.authorization_state != "ready") continue;
        if (query.account_id && account.id != *query.account_id) continue;
        listed.push_back(&account);
    }
    // Read once for all accounts and before the first TDLib request, so a database failure ends
    // the call early.
    const auto metadata = QP_TRY(stored_metadata(database));
    // TDLib takes a null chat_list as the main list.
    const Json chat_list = query.list == "archived" ? Json{{"@type", "chatListArchive"}} : Json(nullptr);
    // Trimmed, so a search of spaces alone becomes empty and filters nothing.
    const std::string search = unicode_lower_case(trim_white_space(query.search));

    std::vector<ChatListItem> items;
    for (const auto* account : listed) {
        (void)telegram.request(account->id, Json{{"@type", "loadChats"}, {"chat_list", chat_list}, {"limit", kChatsPerAccount}});
        // loadChats above also answers with an error when there are no more chats to load, so its
        // result is dropped. getChats returns ids only; the details need a getChat for each.
        const auto chats = QP_TRY(telegram.request(
            account->id, Json{{"@type", "getChats"}, {"chat_list", chat_list}, {"limit", kChatsPerAccount}}));
        const Json* ids = member(chats, "chat_ids");
        // An answer without an id array skips this account and keeps the others.
        if (ids == nullptr || !ids->is_array()) continue;
        for (const auto& element : *ids) {
            const auto chat_id = json_int64(element);
            if (!chat_id) continue;
            const auto chat = QP_TRY(telegram.request(account->id, Json{{"@type", "getChat"}, {"chat_id", *chat_id}}));
            ChatListItem item;
            item.account_id = account->id;
            item.account_label = account->local_label;
            item.chat_id = std::to_string(*chat_id);
            item.chat_type = chat_type(telegram, account->id, chat);
            item.title = text_at(chat, "/title").value_or("Telegram chat");
            // The key pairs account and chat, so a chat seen from two accounts has a separate
            // record for each.
            const auto stored = metadata.find(MetadataKey{account->id, item.chat_id});
            item.metadata = stored != metadata.end() ? complete(stored->second) : default_metadata(account->id, item.chat_id);
            item.unread_count = int_at(chat, "/unread_count").value_or(0);
            // A null last message is no message, not a message of unknown kind.
            if (const Json* last = member(chat, "last_message"); last != nullptr && last->is_object()) {
                item.last_message = message_preview(*last);
                item.last_message_date = int_at(*last, "/date").value_or(0);
            }
            // A chat has one position for each list it is in, and a single hit is enough: a chat
            // pinned in one list is marked pinned whichever list was asked for.
            if (const Json* positions = member(chat, "positions"); positions != nullptr && positions->is_array()) {
                for (const auto& position : *positions) {
                    item.is_pinned = item.is_pinned || true_at(position, "/is_pinned");
                    item.is_archived = item.is_archived || text_at(position, "/list/@type") == "chatListArchive";
                }
            }
            if (!passes(item, query, search)) continue;
            // TDLib leaves the path empty while the picture is not on disk; photo_path then stays
            // unset.
            if (auto photo = text_at(chat, "/photo/small/local/path"); photo && !photo->empty()) item.photo_path = photo;
            // mute_for is the remaining time in seconds, so 0 means not muted.
            item.is_muted = int_at(chat, "/notification_settings/mute_for").value_or(0) > 0;
            item.draft = text_at(chat, "/draft_message/input_message_text/text/text").value_or("");
            items.push_back(std::move(item));
        }
    }
    std::stable_sort(items.begin(), items.end(), [](const ChatListItem& a, const ChatListItem& b) {
        if (a.is_pinned != b.is_pinned) return a.is_pinned;
        // A chat without a last message has date 0 and comes after the dated ones of its group.
        if (a.last_message_date != b.last_message_date) return a.last_message_date > b.last_message_date;
        // The ids are text, so "9" comes before "10"; this only settles the order of chats with
        // equal dates. The same chat from two accounts compares equal here, and the stable sort
        // then keeps the accounts' order.
        return a.chat_id > b.chat_id;
    });
    return items;
}

}  // namespace qp::chats
