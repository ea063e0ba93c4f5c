// The directory of the Telegram groups, supergroups and channels of the signed-in accounts: the records
// the page sees, the records the Telegram syncs hand over, and the queries over both. The operations sit
// in directory.hpp (groups and their local edits), member_store.hpp (what the syncs store, and the member
// list), member_export.hpp (member files) and telegram_sync.hpp (reading Telegram).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "common/json.hpp"
#include "common/record.hpp"
#include "contacts/contact_tag.hpp"

namespace qp::groups {

// The texts the page and the other modules react to.
inline constexpr const char* kGroupNotFound = "GROUP_NOT_FOUND";

// One stored group as the page sees it.
struct TelegramGroup {
    std::int64_t id = 0;
    std::int64_t account_id = 0;
    std::string account_label;
    std::string telegram_chat_id;
    std::string name;
    std::string group_type;  // "basic_group", "supergroup" or "channel"
    std::optional<std::string> username;
    std::optional<std::int64_t> member_count;
    std::string user_role;
    bool is_favourite = false;
    std::string description;
    bool is_forum = false;
    bool can_get_members = false;
    std::optional<std::string> last_synced_at;
    std::vector<contacts::ContactTag> tags;
};

Json to_json(const TelegramGroup& group);

struct GroupQuery {
    std::string search;
    std::optional<std::int64_t> account_id;
    std::string group_type;
    bool favourite_only = false;
    std::optional<std::int64_t> tag_id;
    std::string sort_by = "name";
    std::string sort_direction = "asc";
    std::uint32_t page = 1;
    std::uint32_t page_size = 25;
};

struct GroupPage {
    std::vector<TelegramGroup> items;
    std::int64_t total = 0;
    std::uint32_t page = 1;
    std::uint32_t page_size = 25;
    std::uint32_t page_count = 0;
};

Json to_json(const GroupPage& page);

struct GroupStats {
    std::int64_t total = 0;
    std::int64_t basic_groups = 0;
    std::int64_t supergroups = 0;
    std::int64_t channels = 0;
    std::int64_t favourites = 0;

    static constexpr auto fields() {
        return std::tuple{field("total", &GroupStats::total), field("basicGroups", &GroupStats::basic_groups),
                          field("supergroups", &GroupStats::supergroups), field("channels", &GroupStats::channels),
                          field("favourites", &GroupStats::favourites)};
    }
};

// One stored member of a group.
struct GroupMember {
    std::int64_t id = 0;
    std::string telegram_user_id;
    std::string display_name;
    std::optional<std::string> username;
    std::string role;
    std::string status;
    std::string updated_at;

    static constexpr auto fields() {
        return std::tuple{field("id", &GroupMember::id), field("telegramUserId", &GroupMember::telegram_user_id),
                          field("displayName", &GroupMember::display_name), field("username", &GroupMember::username),
                          field("role", &GroupMember::role), field("status", &GroupMember::status),
                          field("updatedAt", &GroupMember::updated_at)};
    }
};

struct GroupMemberQuery {
    std::string search;
    std::string role;
    std::uint32_t page = 1;
    std::uint32_t page_size = 50;
};

struct GroupMemberPage {
    std::vector<GroupMember> items;
    std::int64_t total = 0;
    std::uint32_t page = 1;
    std::uint32_t page_size = 50;
    std::uint32_t page_count = 0;
};

Json to_json(const GroupMemberPage& page);

// One group as the group sync found it in Telegram.
struct SyncedGroup {
    std::string telegram_chat_id;
    std::string name;
    std::string group_type;
    std::optional<std::string> username;
    std::optional<std::int64_t> member_count;
    std::string user_role;
    Json metadata = Json::object();
    std::string description;
    bool is_forum = false;
    bool can_get_members = false;
};

// One member as the member sync found it in Telegram.
struct SyncedGroupMember {
    std::string telegram_user_id;
    std::string display_name;
    std::optional<std::string> username;
    std::string role;
    std::string status;
};

struct GroupSyncSummary {
    std::uint64_t found = 0;
    std::uint64_t added = 0;
    std::uint64_t updated = 0;

    static constexpr auto fields() {
        return std::tuple{field("found", &GroupSyncSummary::found), field("added", &GroupSyncSummary::added),
                          field("updated", &GroupSyncSummary::updated)};
    }
};

struct GroupMemberSyncSummary {
    std::uint64_t visible = 0;

    static constexpr auto fields() { return std::tuple{field("visible", &GroupMemberSyncSummary::visible)}; }
};

struct ExportGroupMembersRequest {
    std::int64_t group_id = 0;
    std::string path;
    std::string format;
    std::vector<std::int64_t> selected_ids;
    GroupMemberQuery query;
};

struct GroupMemberExportSummary {
    std::uint64_t exported = 0;
    std::string path;

    static constexpr auto fields() {
        return std::tuple{field("exported", &GroupMemberExportSummary::exported),
                          field("path", &GroupMemberExportSummary::path)};
    }
};

}  // namespace qp::groups
