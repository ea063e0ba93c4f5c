// The read side of the group directory and its two local edits (tags, favourite mark), plus opening a
// public group in the browser. Every operation opens its own connection.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "common/result.hpp"
#include "db/database.hpp"
#include "groups/groups.hpp"
#include "platform/shell.hpp"

namespace qp::groups {

// The link a public group is opened with, the username appended.
inline constexpr const char* kPublicLinkPrefix = "https://t.me/";

// One group with its tags. "GROUP_NOT_FOUND" when there is no such row.
Result<TelegramGroup> get_group(const db::Database& database, std::int64_t group_id);

// Fills the tags of every group in one statement; nothing for an empty slice.
Status load_group_tags(std::span<TelegramGroup> groups, const db::Connection& connection);

// One row of the fourteen group columns (see directory.cpp), with an empty tag list. Fails when a column
// the record holds as plain text or number is NULL.
Result<TelegramGroup> group_from_row(const db::Statement& row);

Result<GroupPage> list_groups(const db::Database& database, const GroupQuery& query);
Result<GroupStats> group_stats(const db::Database& database);

// Replaces the group's tags as a whole and answers the group afterwards.
Result<TelegramGroup> set_group_tags(const db::Database& database, std::int64_t group_id,
                                     const std::vector<std::int64_t>& tag_ids);

// Sets the mark (an unchanged value counts as a change), writes the audit event, answers the group.
Result<TelegramGroup> set_group_favourite(const db::Database& database, std::int64_t group_id, bool favourite);

// The username without blanks around it and leading "@"s, when it is 1 to 32 ASCII letters, digits or
// "_"; otherwise nothing.
std::optional<std::string> public_username(std::string_view username);

// Opens the group's public link with the desktop's handler.
Status open_group(platform::Opener* opener, std::string_view username);

}  // namespace qp::groups
