#include "groups/member_store.hpp"

#include "common/utf8.hpp"
#include "db/audit_log.hpp"
#include "groups/internal.hpp"

namespace qp::groups {

namespace {

using db::Connection;
using db::Statement;

const std::string kSyncFailed = "GROUP_SYNC_FAILED:";
const std::string kMemberSyncFailed = "GROUP_MEMBER_SYNC_FAILED:";
const std::string kMembersFailed = "GROUP_MEMBERS_FAILED:";

constexpr std::uint32_t kSmallestMemberPage = 10;
constexpr std::uint32_t kLargestMemberPage = 200;

constexpr const char* kMemberFilter =
    " WHERE group_id = ?1"
    " AND (?2 = '' OR lower(display_name) LIKE '%' || ?2 || '%' OR lower(COALESCE(username, '')) LIKE '%' || ?2 || '%'"
    " OR telegram_user_id LIKE '%' || ?2 || '%')"
    " AND (?3 = '' OR role = ?3)";

// Each group, looked up by account and chat id, is updated in place or inserted.
Result<GroupSyncSummary> store_groups(const Connection& connection, std::int64_t account_id,
                                      const std::vector<SyncedGroup>& groups) {
    auto lookup = QP_TRY(connection.prepare("SELECT id FROM telegram_groups WHERE account_id = ?1 AND telegram_chat_id = ?2"));
    auto update = QP_TRY(connection.prepare(
        "UPDATE telegram_groups SET name = ?1, group_type = ?2, username = ?3, member_count = ?4, user_role = ?5, "
        "metadata = ?6, description = ?7, is_forum = ?8, can_get_members = ?9, last_synced_at = CURRENT_TIMESTAMP, "
        "updated_at = CURRENT_TIMESTAMP WHERE id = ?10"));
    auto insert = QP_TRY(connection.prepare(
        "INSERT INTO telegram_groups (account_id, telegram_chat_id, name, group_type, username, member_count, user_role, "
        "metadata, description, is_forum, can_get_members, last_synced_at) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, CURRENT_TIMESTAMP)"));
    GroupSyncSummary summary;
    summary.found = groups.size();
    for (const auto& group : groups) {
        QP_CHECK(lookup.reset());
        lookup.bind(1, account_id).bind(2, group.telegram_chat_id);
        const bool known = QP_TRY(lookup.step());
        const std::int64_t id = known ? lookup.int64(0) : 0;
        const std::string metadata = group.metadata.dump();
        if (known) {
            QP_CHECK(update.reset());
            update.bind(1, group.name).bind(2, group.group_type).bind(3, group.username).bind(4, group.member_count);
            update.bind(5, group.user_role).bind(6, metadata).bind(7, group.description).bind(8, group.is_forum);
            update.bind(9, group.can_get_members).bind(10, id);
            QP_CHECK(update.run());
            ++summary.updated;
        } else {
            QP_CHECK(insert.reset());
            insert.bind(1, account_id).bind(2, group.telegram_chat_id).bind(3, group.name).bind(4, group.group_type);
            insert.bind(5, group.username).bind(6, group.member_count).bind(7, group.user_role).bind(8, metadata);
            insert.bind(9, group.description).bind(10, group.is_forum).bind(11, group.can_get_members);
            QP_CHECK(insert.run());
            ++summary.added;
        }
    }
    return summary;
}

Status store_members(const Connection& connection, std::int64_t group_id, const std::vector<SyncedGroupMember>& members) {
    auto removal = QP_TRY(connection.prepare("DELETE FROM telegram_group_members WHERE group_id = ?1"));
    removal.bind(1, group_id);
    QP_CHECK(removal.run());
    auto insert = QP_TRY(connection.prepare(
        "INSERT INTO telegram_group_members (group_id, telegram_user_id, display_name, username, role, status) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6)"));
    for (const auto& member : members) {
        QP_CHECK(insert.reset());
        insert.bind(1, group_id).bind(2, member.telegram_user_id).bind(3, member.display_name).bind(4, member.username);
        insert.bind(5, member.role).bind(6, member.status);
        QP_CHECK(insert.run());
    }
    return ok();
}

Result<GroupMemberPage> read_member_page(const Connection& connection, std::int64_t group_id,
                                         const GroupMemberQuery& query) {
    const auto paging = internal::clamp_paging(query.page, query.page_size, kSmallestMemberPage, kLargestMemberPage);
    const auto search = internal::search_text(query.search);
    const auto role = trim_white_space(query.role);
    GroupMemberPage page;
    page.page = paging.page;
    page.page_size = paging.page_size;

    auto count = QP_TRY(connection.prepare(std::string("SELECT COUNT(*) FROM telegram_group_members") + kMemberFilter));
    count.bind(1, group_id).bind(2, search).bind(3, role);
    page.total = QP_TRY(count.step()) ? count.int64(0) : 0;

    auto rows = QP_TRY(connection.prepare(
        std::string("SELECT id, telegram_user_id, display_name, username, role, status, updated_at "
                    "FROM telegram_group_members") +
        kMemberFilter + " ORDER BY display_name COLLATE NOCASE ASC, id ASC LIMIT ?4 OFFSET ?5"));
    rows.bind(1, group_id).bind(2, search).bind(3, role);
    rows.bind(4, static_cast<std::int64_t>(paging.page_size)).bind(5, paging.offset);
    while (QP_TRY(rows.step())) page.items.push_back(member_from_row(rows));
    page.page_count = internal::page_count(page.total, page.page_size);
    return page;
}

}  // namespace

Json to_json(const GroupMemberPage& page) {
    Json items = Json::array();
    for (const auto& member : page.items) items.push_back(write_record(member));
    return Json{{"items", std::move(items)}, {"total", page.total}, {"page", page.page},
                {"pageSize", page.page_size}, {"pageCount", page.page_count}};
}

GroupMember member_from_row(const Statement& row) {
    return GroupMember{row.int64(0), row.text(1), row.text(2), row.optional_text(3), row.text(4), row.text(5), row.text(6)};
}

Result<GroupSyncSummary> apply_synced_groups(const db::Database& database, std::int64_t account_id,
                                             const std::vector<SyncedGroup>& groups) {
    GroupSyncSummary summary;
    {
        const auto connection = QP_TRY(database.connect());
        auto transaction = db::write_transaction(connection);
        if (!transaction) return fail(kSyncFailed + transaction.error());
        auto stored = store_groups(connection, account_id, groups);
        if (!stored) return fail(kSyncFailed + stored.error());
        if (auto committed = transaction->commit(); !committed) return fail(kSyncFailed + committed.error());
        summary = *stored;
    }
    QP_CHECK(db::AuditLog(database).write("telegram_groups_synced",
                                          Json{{"accountId", account_id},
                                               {"found", summary.found},
                                               {"added", summary.added},
                                               {"updated", summary.updated}}
                                              .dump()));
    return summary;
}

Result<GroupMemberSyncSummary> replace_group_members(const db::Database& database, std::int64_t group_id,
                                                     const std::vector<SyncedGroupMember>& members) {
    {
        const auto connection = QP_TRY(database.connect());
        auto transaction = db::write_transaction(connection);
        if (!transaction) return fail(kMemberSyncFailed + transaction.error());
        if (auto stored = store_members(connection, group_id, members); !stored) {
            return fail(kMemberSyncFailed + stored.error());
        }
        if (auto committed = transaction->commit(); !committed) return fail(kMemberSyncFailed + committed.error());
    }
    const GroupMemberSyncSummary summary{members.size()};
    QP_CHECK(db::AuditLog(database).write("telegram_group_members_synced",
                                          Json{{"groupId", group_id}, {"visible", summary.visible}}.dump()));
    return summary;
}

Result<GroupMemberPage> list_group_members(const Connection& connection, std::int64_t group_id,
                                           const GroupMemberQuery& query) {
    auto page = read_member_page(connection, group_id, query);
    if (!page) return fail(kMembersFailed + page.error());
    return page;
}

Result<GroupMemberPage> list_group_members(const db::Database& database, std::int64_t group_id,
                                           const GroupMemberQuery& query) {
    const auto connection = QP_TRY(database.connect());
    return list_group_members(connection, group_id, query);
}

}  // namespace qp::groups
