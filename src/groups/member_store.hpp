// What the Telegram syncs store, each in one transaction, and the stored member list page by page.
#pragma once

#include <cstdint>
#include <vector>

#include "common/result.hpp"
#include "db/database.hpp"
#include "groups/groups.hpp"

namespace qp::groups {

// Inserts new groups of the account and refreshes known ones (the favourite mark and the tags stay);
// groups not handed over are kept. Writes the audit event "telegram_groups_synced".
Result<GroupSyncSummary> apply_synced_groups(const db::Database& database, std::int64_t account_id,
                                             const std::vector<SyncedGroup>& groups);

// Replaces the group's stored members as a whole; the group row itself is left as it is. A list that
// names one user twice is refused and the former list stays. Writes "telegram_group_members_synced".
Result<GroupMemberSyncSummary> replace_group_members(const db::Database& database, std::int64_t group_id,
                                                     const std::vector<SyncedGroupMember>& members);

// One page of the stored members, by name without regard to case, then by id. An unknown group gives an
// empty page.
Result<GroupMemberPage> list_group_members(const db::Database& database, std::int64_t group_id,
                                           const GroupMemberQuery& query);
// The same on a connection the caller holds, so that several pages can come from one read transaction.
Result<GroupMemberPage> list_group_members(const db::Connection& connection, std::int64_t group_id,
                                           const GroupMemberQuery& query);

// Reads one member row of the columns id, telegram_user_id, display_name, username, role, status,
// updated_at.
GroupMember member_from_row(const db::Statement& row);

}  // namespace qp::groups
