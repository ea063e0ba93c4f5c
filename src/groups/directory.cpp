/*
 * Reads stored groups from SQLite, applies the two local edits and opens a group's public link. A
 * row goes from the shared column list through group_from_row, which leaves the tags empty, and
 * load_group_tags then fills them with a second statement on the same connection. Both edits
 * finish and close their own connection before get_group reads the group again, so the answer is
 * what the database holds and not what the caller sent. Failed statements are answered with a
 * code, a colon and the detail.
 */
#include "groups/directory.hpp"

#include <fmt/format.h>

#include <map>

#include "common/utf8.hpp"
#include "db/audit_log.hpp"
#include "groups/internal.hpp"

namespace qp::groups {

namespace {

using db::Connection;
using db::Statement;

// The fourteen columns of a group record, always in this order, and where they come from.
constexpr const char* kGroupColumns =
    "g.id, g.account_id, a.local_label, g.telegram_chat_id, g.name, g.group_type, g.username, g.member_count, "
    "g.user_role, g.is_favourite, g.description, g.is_forum, g.can_get_members, g.last_synced_at";
// The aliases g and a are fixed here. The column list, the filter and the sort expressions all
// name them, so renaming one means changing each of those texts.
constexpr const char* kGroupSource = " FROM telegram_groups g JOIN telegram_accounts a ON a.id = g.account_id";

// One filter for the count and the page: each part is off while its parameter is empty or zero.
constexpr const char* kListFilter =
    " WHERE (?1 = '' OR lower(g.name) LIKE '%' || ?1 || '%' OR lower(COALESCE(g.username, '')) LIKE '%' || ?1 || '%')"
    " AND (?2 = 0 OR g.account_id = ?2)"
    " AND (?3 = '' OR g.group_type = ?3)"
    " AND (?4 = 0 OR g.is_favourite = 1)"
    " AND (?5 = 0 OR EXISTS (SELECT 1 FROM telegram_group_tags gt WHERE gt.group_id = g.id AND gt.tag_id = ?5))";

// Bounds for list_groups: a requested size of 5 becomes 10 and one of 500 becomes 100.
constexpr std::uint32_t kSmallestPage = 10;
constexpr std::uint32_t kLargestPage = 100;
constexpr std::size_t kLongestUsername = 32;

// Each prefix ends in its colon, so the detail is appended directly and the code can be told apart
// from it.
const std::string kListFailed = "GROUP_LIST_FAILED:";
const std::string kStatsFailed = "GROUP_STATS_FAILED:";
const std::string kTagsFailed = "GROUP_TAGS_FAILED:";
const std::string kUpdateFailed = "GROUP_UPDATE_FAILED:";

// SQLite hands out a NULL as 0, so without the explicit check a missing value would pass for a
// real number. The message carries no code of its own; the callers put theirs in front.
Result<std::int64_t> required_int(const Statement& row, int column, const char* name) {
    if (row.is_null(column)) return fail(fmt::format("NULL in column {}", name));
    return row.int64(column);
}

Result<std::string> required_text(const Statement& row, int column, const char* name) {
    if (row.is_null(column)) return fail(fmt::format("NULL in column {}", name));
    return row.text(column);
}

// The sort key: only these two exact names choose a column, everything else sorts by name.
const char* sort_expression(const std::string& sort_by) {
    // The result is spliced into the ORDER BY clause, where a bound parameter cannot name a
    // column. It must therefore stay one of these literals and never be the caller's text.
    if (sort_by == "updated_at") return "g.updated_at";
    // A group without a known member count sorts as if it had 0 members, instead of by SQLite's
    // own rule for NULL.
    if (sort_by == "member_count") return "COALESCE(g.member_count, 0)";
    return "g.name COLLATE NOCASE";
}

// True for "desc" in any mix of ASCII case. Everything else means ascending, including an empty
// text and "desc" with a blank behind it, which the length check turns away.
bool descending(const std::string& direction) {
    if (direction.size() != 4) return false;
    std::string lower = direction;
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return lower == "desc";
}

// Each row has to be converted before the next step, because the statement exposes just its
// current row. One row that cannot be converted fails the whole list, so a page is never silently
// short.
Result<std::vector<TelegramGroup>> read_groups(Statement& statement) {
    std::vector<TelegramGroup> groups;
    while (QP_TRY(statement.step())) groups.push_back(QP_TRY(group_from_row(statement)));
    return groups;
}

}  // namespace

// The three optional values are written as null when absent, so the object has the same keys for
// every group.
Json to_json(const TelegramGroup& group) {
    Json json = Json::object();
    json["id"] = group.id;
    json["accountId"] = group.account_id;
    json["accountLabel"] = group.account_label;
    json["telegramChatId"] = group.telegram_chat_id;
    json["name"] = group.name;
    json["groupType"] = group.group_type;
    json["username"] = group.username ? Json(*group.username) : Json(nullptr);
    json["memberCount"] = group.member_count ? Json(*group.member_count) : Json(nullptr);
    json["userRole"] = group.user_role;
    json["isFavourite"] = group.is_favourite;
    json["description"] = group.description;
    json["isForum"] = group.is_forum;
    json["canGetMembers"] = group.can_get_members;
    json["lastSyncedAt"] = group.last_synced_at ? Json(*group.last_synced_at) : Json(nullptr);
    Json tags = Json::array();
    for (const auto& tag : group.tags) tags.push_back(write_record(tag));
    json["tags"] = std::move(tags);
    return json;
}

Json to_json(const GroupPage& page) {
    Json items = Json::array();
    for (const auto& group : page.items) items.push_back(to_json(group));
    return Json{{"items", std::move(items)}, {"total", page.total}, {"page", page.page},
                {"pageSize", page.page_size}, {"pageCount", page.page_count}};
}

// The numbers are positions in kGroupColumns, so a column added or moved there has to be moved
// here too. Columns read with required_int or required_text fail on NULL, while username, member
// count and last sync time may be absent.
Result<TelegramGroup> group_from_row(const Statement& row) {
    TelegramGroup group;
    group.id = QP_TRY(required_int(row, 0, "id"));
    group.account_id = QP_TRY(required_int(row, 1, "account_id"));
    group.account_label = QP_TRY(required_text(row, 2, "local_label"));
    group.telegram_chat_id = QP_TRY(required_text(row, 3, "telegram_chat_id"));
    group.name = QP_TRY(required_text(row, 4, "name"));
    group.group_type = QP_TRY(required_text(row, 5, "group_type"));
    group.username = row.optional_text(6);
    group.member_count = row.optional_int64(7);
    group.user_role = QP_TRY(required_text(row, 8, "user_role"));
    group.is_favourite = QP_TRY(required_int(row, 9, "is_favourite")) != 0;
    group.description = QP_TRY(required_text(row, 10, "description"));
    group.is_forum = QP_TRY(required_int(row, 11, "is_forum")) != 0;
    group.can_get_members = QP_TRY(required_int(row, 12, "can_get_members")) != 0;
    group.last_synced_at = row.optional_text(13);
    return group;
}

// Builds one numbered placeholder per group, so three groups give "?1,?2,?3" and a page needs one
// tag query instead of one per group. The ids themselves are bound, not written into the SQL.
Status load_group_tags(std::span<TelegramGroup> groups, const Connection& connection) {
    if (groups.empty()) return ok();
    std::string placeholders;
    for (std::size_t i = 0; i < groups.size(); ++i) {
        if (i > 0) placeholders += ",";
        placeholders += "?" + std::to_string(i + 1);
    }
    auto statement = connection.prepare(
        "SELECT gt.group_id, t.id, t.name, t.color FROM telegram_group_tags gt JOIN tags t ON t.id = gt.tag_id "
        "WHERE gt.group_id IN (" + placeholders + ") ORDER BY t.name COLLATE NOCASE");
    if (!statement) return fail(kTagsFailed + statement.error());
    // SQLite counts parameters from 1, hence the shift against the span's index.
    for (std::size_t i = 0; i < groups.size(); ++i) statement->bind(static_cast<int>(i + 1), groups[i].id);
    // The rows are sorted by tag name over all groups, so those of one group are not adjacent.
    // Collecting them by group id keeps the name order within each group.
    std::map<std::int64_t, std::vector<contacts::ContactTag>> found;
    while (true) {
        auto row = statement->step();
        if (!row) return fail(kTagsFailed + row.error());
        if (!*row) break;
        found[statement->int64(0)].push_back({statement->int64(1), statement->text(2), statement->text(3)});
    }
    // Every group is assigned, also one without rows, so tags it held before are replaced and not
    // added to. The list is copied, which lets the same group id occur twice in the span.
    for (auto& group : groups) {
        const auto it = found.find(group.id);
        group.tags = it == found.end() ? std::vector<contacts::ContactTag>{} : it->second;
    }
    return ok();
}

// A failed statement or an unreadable row is answered under the not-found code with the detail
// behind it, for example "GROUP_NOT_FOUND:NULL in column name". A row that does not exist gives
// the bare code. Trouble with the tags keeps its own code.
Result<TelegramGroup> get_group(const db::Database& database, std::int64_t group_id) {
    const auto connection = QP_TRY(database.connect());
    const auto not_found = [](const std::string& detail) { return fail(std::string(kGroupNotFound) + ":" + detail); };
    auto statement = connection.prepare(std::string("SELECT ") + kGroupColumns + kGroupSource + " WHERE g.id = ?1");
    if (!statement) return not_found(statement.error());
    statement->bind(1, group_id);
    auto row = statement->step();
    if (!row) return not_found(row.error());
    if (!*row) return fail(kGroupNotFound);
    auto group = group_from_row(*statement);
    if (!group) return not_found(group.error());
    // The span covers just this one group, so the tags are filled in place.
    QP_CHECK(load_group_tags(std::span(&*group, 1), connection));
    return std::move(*group);
}

// Runs the count first and the page second, both with the same filter values, then loads the tags
// for the page's rows only. The answer carries the clamped page and page size, which can differ
// from the requested ones.
Result<GroupPage> list_groups(const db::Database& database, const GroupQuery& query) {
    const auto connection = QP_TRY(database.connect());
    const auto paging = internal::clamp_paging(query.page, query.page_size, kSmallestPage, kLargestPage);
    const auto search = internal::search_text(query.search);
    const auto type = trim_white_space(query.group_type);
    // Shared by both statements so that the total always describes the list being paged. A missing
    // account or tag becomes 0 and an empty text stays empty, which is how kListFilter recognises
    // a part that is off. Parameters 6 and 7 exist only in the page statement and are bound there.
    const auto bind_filter = [&](Statement& statement) {
        statement.bind(1, search)
            .bind(2, query.account_id.value_or(0))
            .bind(3, type)
            .bind(4, query.favourite_only)
            .bind(5, query.tag_id.value_or(0));
    };
    const auto failed = [](const std::string& detail) { return fail(kListFailed + detail); };

    GroupPage page;
    page.page = paging.page;
    page.page_size = paging.page_size;
    {
        // The enclosing block ends the count statement before the page statement is prepared.
        auto count = connection.prepare(std::string("SELECT COUNT(*) FROM telegram_groups g") + kListFilter);
        if (!count) return failed(count.error());
        bind_filter(*count);
        auto row = count->step();
        if (!row) return failed(row.error());
        page.total = *row ? count->int64(0) : 0;
    }
    // The direction is applied to the sort key and to the id behind it. The id settles the order
    // of groups with equal names or counts; without it such rows could change places between two
    // queries and show up on two pages or on none.
    const char* direction = descending(query.sort_direction) ? "DESC" : "ASC";
    auto rows = connection.prepare(fmt::format("SELECT {}{}{} ORDER BY {} {}, g.id {} LIMIT ?6 OFFSET ?7", kGroupColumns,
                                               kGroupSource, kListFilter, sort_expression(query.sort_by), direction,
                                               direction));
    if (!rows) return failed(rows.error());
    bind_filter(*rows);
    // A page beyond the last one gives no items, while the total and the page count are still
    // filled in.
    rows->bind(6, static_cast<std::int64_t>(paging.page_size)).bind(7, paging.offset);
    auto items = read_groups(*rows);
    if (!items) return failed(items.error());
    page.items = std::move(*items);
    QP_CHECK(load_group_tags(page.items, connection));
    page.page_count = internal::page_count(page.total, page.page_size);
    return page;
}

// One pass over the table yields all five numbers. A group of any type other than the three named
// ones counts in the total alone, so the three type counts need not add up to it.
Result<GroupStats> group_stats(const db::Database& database) {
    const auto connection = QP_TRY(database.connect());
    auto statement = connection.prepare(
        "SELECT COUNT(*), SUM(CASE WHEN group_type = 'basic_group' THEN 1 ELSE 0 END), "
        "SUM(CASE WHEN group_type = 'supergroup' THEN 1 ELSE 0 END), "
        "SUM(CASE WHEN group_type = 'channel' THEN 1 ELSE 0 END), "
        "SUM(CASE WHEN is_favourite = 1 THEN 1 ELSE 0 END) FROM telegram_groups");
    if (!statement) return fail(kStatsFailed + statement.error());
    auto row = statement->step();
    if (!row) return fail(kStatsFailed + row.error());
    GroupStats stats;
    if (*row) {
        // A sum over no rows is NULL, which reads as 0.
        stats.total = statement->int64(0);
        stats.basic_groups = statement->int64(1);
        stats.supergroups = statement->int64(2);
        stats.channels = statement->int64(3);
        stats.favourites = statement->int64(4);
    }
    return stats;
}

// Checks the group, deletes its tag links and inserts the new ones in one write transaction, so
// other connections never see the group half tagged. An empty list removes all its tags. The inner
// block closes the transaction and the connection before get_group opens another one.
Result<TelegramGroup> set_group_tags(const db::Database& database, std::int64_t group_id,
                                     const std::vector<std::int64_t>& tag_ids) {
    {
        const auto connection = QP_TRY(database.connect());
        const auto failed = [](const std::string& detail) { return fail(kTagsFailed + detail); };
        auto transaction = db::write_transaction(connection);
        if (!transaction) return failed(transaction.error());
        // A COUNT answers one row even when nothing matches, so it is the value 0 that tells an
        // unknown group. This comes before the delete, so an unknown id changes nothing.
        auto exists = connection.prepare("SELECT COUNT(*) FROM telegram_groups WHERE id = ?1");
        if (!exists) return failed(exists.error());
        exists->bind(1, group_id);
        auto row = exists->step();
        if (!row) return failed(row.error());
        if (!*row || exists->int64(0) == 0) return fail(kGroupNotFound);

        auto removal = connection.prepare("DELETE FROM telegram_group_tags WHERE group_id = ?1");
        if (!removal) return failed(removal.error());
        removal->bind(1, group_id);
        if (auto ran = removal->run(); !ran) return failed(ran.error());

        // OR IGNORE skips a pair that would break a unique key, so a repeated tag id need not fail
        // the edit. It does not cover foreign keys: where these are enforced, an unknown tag id
        // still fails.
        auto insert = connection.prepare("INSERT OR IGNORE INTO telegram_group_tags (group_id, tag_id) VALUES (?1, ?2)");
        if (!insert) return failed(insert.error());
        for (const auto tag_id : tag_ids) {
            // SQLite refuses new bindings on a statement that has been stepped and not reset, so
            // the reset has to come before the bind in each round.
            if (auto reset = insert->reset(); !reset) return failed(reset.error());
            insert->bind(1, group_id).bind(2, tag_id);
            if (auto ran = insert->run(); !ran) return failed(ran.error());
        }
        // Every earlier return leaves without reaching this commit, so the old tags are given up
        // only once all new ones are in.
        if (auto committed = transaction->commit(); !committed) return failed(committed.error());
    }
    return get_group(database, group_id);
}

// Updates the row without looking it up first and learns from the number of changed rows whether
// the group exists.
Result<TelegramGroup> set_group_favourite(const db::Database& database, std::int64_t group_id, bool favourite) {
    {
        const auto connection = QP_TRY(database.connect());
        auto update = connection.prepare(
            "UPDATE telegram_groups SET is_favourite = ?1, updated_at = CURRENT_TIMESTAMP WHERE id = ?2");
        if (!update) return fail(kUpdateFailed + update.error());
        update->bind(1, favourite).bind(2, group_id);
        if (auto ran = update->run(); !ran) return fail(kUpdateFailed + ran.error());
        // SQLite counts a matched row as changed even when the value stays the same, so 0 means
        // that no group has this id. The count belongs to the connection's latest change and must
        // be read before anything else is written through it.
        if (connection.changes() == 0) return fail(kGroupNotFound);
    }
    // Placed after the check above, so an unknown group leaves no audit event.
    QP_CHECK(db::AuditLog(database).write("telegram_group_favourite_changed",
                                          Json{{"groupId", group_id}, {"favourite", favourite}}.dump()));
    return get_group(database, group_id);
}

// For example " @@Some_name " gives "Some_name", while "some-name" gives nothing because of the
// hyphen.
std::optional<std::string> public_username(std::string_view username) {
    std::string name = trim_white_space(username);
    const auto first = name.find_first_not_of('@');
    // A text of nothing but "@"s, or an empty one, has no first other character. It must become
    // empty here, since substr would throw for npos.
    name = first == std::string::npos ? std::string() : name.substr(first);
    if (name.empty() || name.size() > kLongestUsername) return std::nullopt;
    for (const char c : name) {
        // Spelled out as ranges because std::isalnum depends on the locale and is undefined for
        // negative char values. Any byte of a multi-byte UTF-8 character fails the test.
        const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
        if (!allowed) return std::nullopt;
    }
    return name;
}

// The username is checked before the opener, so a group without a usable name gets the same answer
// whether or not the desktop can open links. A null opener is allowed and answered as a failure.
Status open_group(platform::Opener* opener, std::string_view username) {
    const auto name = public_username(username);
    if (!name) return fail("GROUP_PUBLIC_USERNAME_REQUIRED");
    if (opener == nullptr) return fail("OPEN_GROUP_FAILED:no handler for links is available");
    // The name holds only letters, digits and "_" by now, so it can be appended to the link
    // without escaping.
    if (auto opened = opener->open_url(kPublicLinkPrefix + *name); !opened) {
        return fail("OPEN_GROUP_FAILED:" + opened.error());
    }
    return ok();
}

}  // namespace qp::groups
