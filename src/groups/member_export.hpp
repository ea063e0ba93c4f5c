// Saving the stored members of one group as CSV, XLSX or JSON at a path the operator chose.
#pragma once

#include <array>
#include <functional>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "db/database.hpp"
#include "groups/groups.hpp"

namespace qp::groups {

inline constexpr const char* kExportPathInvalid = "GROUP_EXPORT_PATH_INVALID";
inline constexpr const char* kExportWriteFailed = "GROUP_EXPORT_WRITE_FAILED";

// Display name, username (empty when none), Telegram user id, role, status.
std::array<std::string, 5> member_values(const GroupMember& member);

// The CSV guard against formula cells: an apostrophe in front of a value that starts with "=", "+",
// "-" or "@".
std::string spreadsheet_safe(std::string_view value);

// Writes the selected members, or every member matching the query's search and role, all read from one
// snapshot of the store. The file replaces the target only once it is complete; on any failure the
// target stays as it was. Writes the audit event "telegram_group_members_exported".
Result<GroupMemberExportSummary> export_group_members(const db::Database& database,
                                                      const ExportGroupMembersRequest& request);

#ifdef QP_TEST_HOOKS
// Runs after each page of members has been read, with the page number.
void set_member_export_page_hook(std::function<void(std::uint32_t page)> hook);
#endif

}  // namespace qp::groups
