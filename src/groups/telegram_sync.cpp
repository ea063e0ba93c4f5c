#include "groups/telegram_sync.hpp"

#include <charconv>
#include <unordered_map>
#include <unordered_set>

#include "common/fault.hpp"
#include "groups/directory.hpp"
#include "groups/member_store.hpp"
#include "telegram/account_store.hpp"
#include "telegram/td_values.hpp"

namespace qp::groups {

namespace {

using telegram::at_pointer;
using telegram::json_int64;
using telegram::member;

constexpr std::int64_t kChatListLoad = 500;
constexpr std::int64_t kChatListLimit = 1000;
constexpr std::size_t kGroupProgressStep = 20;
constexpr std::size_t kMemberProgressStep = 25;
constexpr std::int64_t kMemberPage = 200;
constexpr std::int64_t kMostMembers = 10'000;

void emit(const SyncServices& services, const char* event, const Json& payload) {
    if (services.events == nullptr) return;
    try {
        services.events->emit(event, payload);
    } catch (...) {
        // A progress event that cannot be delivered changes nothing for the sync, but the log keeps the fault.
        report_current_exception(std::string("The event ") + event);
    }
}

Status require_ready(const SyncServices& services, std::int64_t account_id) {
    const auto account = QP_TRY(telegram::AccountStore(services.database).find(account_id));
    if (account.authorization_state != "ready") return fail(kAccountNotReady);
    return ok();
}

std::string text_at(const Json& object, const char* key) {
    const auto* value = member(object, key);
    return value != nullptr && value->is_string() ? value->get<std::string>() : std::string();
}

bool flag_at(const Json& object, const char* key) {
    const auto* value = member(object, key);
    return value != nullptr && value->is_boolean() && value->get<bool>();
}

std::optional<std::int64_t> int_at(const Json& object, const char* pointer) {
    const auto* value = at_pointer(object, pointer);
    return value != nullptr ? json_int64(*value) : std::nullopt;
}

// A full-info request that fails is read as an empty answer: the group is still worth listing.
Json full_info_or_empty(const SyncServices& services, std::int64_t account_id, Json request) {
    auto answer = services.telegram.request(account_id, std::move(request));
    return answer && answer->is_object() ? std::move(*answer) : Json::object();
}

Result<SyncedGroup> basic_group(const SyncServices& services, std::int64_t account_id, const Json& chat,
                                std::int64_t chat_id) {
    const auto id = int_at(chat, "/type/basic_group_id");
    if (!id) return fail(kResponseInvalid);
    const auto group = QP_TRY(services.telegram.request(account_id, Json{{"@type", "getBasicGroup"}, {"basic_group_id", *id}}));
    const auto full = full_info_or_empty(services, account_id, Json{{"@type", "getBasicGroupFullInfo"}, {"basic_group_id", *id}});
    const auto* members = member(full, "members");
    SyncedGroup record;
    record.telegram_chat_id = std::to_string(chat_id);
    record.name = text_at(chat, "title");
    record.group_type = "basic_group";
    record.member_count = int_at(group, "/member_count");
    record.user_role = telegram::chat_member_role(member(group, "status"));
    record.metadata = Json{{"basicGroupId", *id}};
    record.description = text_at(full, "description");
    record.is_forum = false;
    record.can_get_members = members != nullptr && members->is_array();
    return record;
}

Result<SyncedGroup> supergroup(const SyncServices& services, std::int64_t account_id, const Json& chat,
                               std::int64_t chat_id) {
    const auto id = int_at(chat, "/type/supergroup_id");
    if (!id) return fail(kResponseInvalid);
    const auto group = QP_TRY(services.telegram.request(account_id, Json{{"@type", "getSupergroup"}, {"supergroup_id", *id}}));
    const auto full = full_info_or_empty(services, account_id, Json{{"@type", "getSupergroupFullInfo"}, {"supergroup_id", *id}});
    SyncedGroup record;
    record.telegram_chat_id = std::to_string(chat_id);
    record.name = text_at(chat, "title");
    record.group_type = flag_at(group, "is_channel") ? "channel" : "supergroup";
    record.username = telegram::telegram_username(group);
    record.member_count = int_at(group, "/member_count");
    record.user_role = telegram::chat_member_role(member(group, "status"));
    record.metadata = Json{{"supergroupId", *id}};
    record.description = text_at(full, "description");
    record.is_forum = flag_at(group, "is_forum");
    record.can_get_members = flag_at(full, "can_get_members");
    return record;
}

// A stored chat id: an optional sign and decimal digits only, within 64 bits.
std::optional<std::int64_t> parse_chat_id(const std::string& text) {
    std::string_view digits(text);
    bool negative = false;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
    const std::string signed_text = (negative ? "-" : "") + std::string(digits);
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(signed_text.data(), signed_text.data() + signed_text.size(), value);
    if (error != std::errc() || end != signed_text.data() + signed_text.size()) return std::nullopt;
    return value;
}

// The member entries of the group's chat, as Telegram lists them.
Result<Json> fetch_member_entries(const SyncServices& services, std::int64_t account_id, const Json& chat) {
    const auto* type = at_pointer(chat, "/type/@type");
    if (type == nullptr || !type->is_string()) return fail(kResponseInvalid);
    const auto& kind = type->get_ref<const std::string&>();
    Json entries = Json::array();
    if (kind == "chatTypeBasicGroup") {
        const auto id = int_at(chat, "/type/basic_group_id");
        if (!id) return fail(kResponseInvalid);
        const auto full = QP_TRY(services.telegram.request(account_id, Json{{"@type", "getBasicGroupFullInfo"}, {"basic_group_id", *id}}));
        if (const auto* members = member(full, "members"); members != nullptr && members->is_array()) entries = *members;
        return entries;
    }
    if (kind != "chatTypeSupergroup") return fail(kMembersNotAvailable);
    const auto id = int_at(chat, "/type/supergroup_id");
    if (!id) return fail(kResponseInvalid);
    for (std::int64_t offset = 0;;) {
        const auto page = QP_TRY(services.telegram.request(
            account_id, Json{{"@type", "getSupergroupMembers"}, {"supergroup_id", *id}, {"filter", nullptr},
                             {"offset", offset}, {"limit", kMemberPage}}));
        std::int64_t received = 0;
        if (const auto* members = member(page, "members"); members != nullptr && members->is_array()) {
            for (const auto& entry : *members) entries.push_back(entry);
            received = static_cast<std::int64_t>(members->size());
        }
        if (received < kMemberPage) break;
        offset += received;
        if (offset >= kMostMembers) break;
    }
    return entries;
}

}  // namespace

Result<GroupSyncSummary> sync_groups(const SyncServices& services, std::int64_t account_id) {
    QP_CHECK(require_ready(services, account_id));
    // Loading fills TDLib's list from the server; when it is loaded already TDLib says so with an error,
    // and the list is read either way.
    (void)services.telegram.request(account_id, Json{{"@type", "loadChats"}, {"chat_list", nullptr}, {"limit", kChatListLoad}});
    const auto chats = QP_TRY(services.telegram.request(
        account_id, Json{{"@type", "getChats"}, {"chat_list", nullptr}, {"limit", kChatListLimit}}));
    const auto* ids = member(chats, "chat_ids");
    if (ids == nullptr || !ids->is_array()) return fail(kResponseInvalid);

    const std::size_t total = ids->size();
    std::size_t processed = 0;
    std::vector<SyncedGroup> groups;
    for (const auto& entry : *ids) {
        const auto chat_id = json_int64(entry);
        if (!chat_id) continue;
        const auto chat = QP_TRY(services.telegram.request(account_id, Json{{"@type", "getChat"}, {"chat_id", *chat_id}}));
        const std::size_t before = processed++;
        const auto* type = at_pointer(chat, "/type/@type");
        if (type == nullptr || !type->is_string()) continue;
        const auto& kind = type->get_ref<const std::string&>();
        if (kind == "chatTypeBasicGroup") {
            groups.push_back(QP_TRY(basic_group(services, account_id, chat, *chat_id)));
        } else if (kind == "chatTypeSupergroup") {
            groups.push_back(QP_TRY(supergroup(services, account_id, chat, *chat_id)));
        }
        if (before % kGroupProgressStep == 0 || processed == total) {
            emit(services, "telegram-group-sync-progress",
                 Json{{"accountId", account_id}, {"processed", processed}, {"total", total}});
        }
    }

    const auto summary = QP_TRY(apply_synced_groups(services.database, account_id, groups));
    (void)services.logger.write("INFO", "telegram_groups_synced",
                                "Telegram account " + std::to_string(account_id) + ": " +
                                    std::to_string(summary.found) + " groups found");
    return summary;
}

Result<GroupMemberSyncSummary> sync_group_members(const SyncServices& services, std::int64_t group_id) {
    const auto group = QP_TRY(get_group(services.database, group_id));
    QP_CHECK(require_ready(services, group.account_id));
    if (!group.can_get_members) return fail(kMembersNotAvailable);
    const auto chat_id = parse_chat_id(group.telegram_chat_id);
    if (!chat_id) return fail(kResponseInvalid);
    const auto chat = QP_TRY(services.telegram.request(group.account_id, Json{{"@type", "getChat"}, {"chat_id", *chat_id}}));
    const auto entries = QP_TRY(fetch_member_entries(services, group.account_id, chat));

    const std::size_t total = entries.size();
    std::size_t processed = 0;
    std::unordered_map<std::int64_t, Json> users;
    // Paging over a live group lists a user again when the membership moved between pages; the first
    // record of each user is kept, since the store holds one row per user.
    std::unordered_set<std::int64_t> stored;
    std::vector<SyncedGroupMember> members;
    for (std::size_t position = 0; position < total; ++position) {
        const auto& entry = entries[position];
        ++processed;
        const auto user_id = int_at(entry, "/member_id/user_id");
        if (!user_id) continue;
        auto cached = users.find(*user_id);
        if (cached == users.end()) {
            auto user = QP_TRY(services.telegram.request(group.account_id, Json{{"@type", "getUser"}, {"user_id", *user_id}}));
            cached = users.emplace(*user_id, std::move(user)).first;
        }
        const auto& user = cached->second;
        if (stored.insert(*user_id).second) {
            members.push_back({std::to_string(*user_id), telegram::user_display_name(user), telegram::telegram_username(user),
                               telegram::chat_member_role(member(entry, "status")), telegram::user_presence(user)});
        }
        if (position % kMemberProgressStep == 0 || processed == total) {
            emit(services, "telegram-group-member-sync-progress",
                 Json{{"groupId", group_id}, {"processed", processed}, {"total", total}});
        }
    }
    return replace_group_members(services.database, group_id, members);
}

}  // namespace qp::groups
