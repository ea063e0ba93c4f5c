// The commands of the Telegram group directory: the two syncs, the group list and its local edits, the
// member list and the member export.
#pragma once

#include "commands/args.hpp"
#include "commands/dispatcher.hpp"
#include "groups/groups.hpp"

namespace qp::commands {

// The member query as an object or as an array in field order (search, role, page, pageSize); a missing
// field takes its default.
Result<groups::GroupMemberQuery> read_group_member_query(const Json& value);

void register_group_commands(Dispatcher& dispatcher);

}  // namespace qp::commands
