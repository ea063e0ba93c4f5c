/*
 * Writes the members of one group to a csv, xlsx or json file. The request is checked before the
 * database is opened, the members are then read completely into memory, and only after that is the
 * target file replaced. An audit event follows a successful write. The list and the text buffer
 * live in export_group_members, because the function that fills the file may refer to them until
 * the write is over.
 */
#include "groups/member_export.hpp"

#include <sys/stat.h>

#include "common/utf8.hpp"
#include "db/atomic_file.hpp"
#include "db/audit_log.hpp"
#include "groups/member_store.hpp"
#include "reports/csv_writer.hpp"
#include "reports/xlsx_writer.hpp"

namespace qp::groups {

namespace {

constexpr std::size_t kLongestPath = 4096;
constexpr std::uint32_t kExportPage = 200;

#ifdef QP_TEST_HOOKS
// The static inside the function is the one shared hook, and the returned reference lets the
// setter replace it.
std::function<void(std::uint32_t)>& page_hook() {
    static std::function<void(std::uint32_t)> hook;
    return hook;
}
#endif

// stat follows symbolic links, so a link to a directory counts as one. Any failure, such as a
// missing path, reads as false.
bool names_directory(const std::filesystem::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// All faults get the same answer. A bare "members.csv" is refused because it has no parent path,
// and the parent must already exist since nothing here creates it. The file's extension is not
// compared with the format.
Status check_request(const ExportGroupMembersRequest& request) {
    const bool path_fits = request.path.size() <= kLongestPath && !trim_white_space(request.path).empty();
    const bool known_format = request.format == "csv" || request.format == "xlsx" || request.format == "json";
    const std::filesystem::path path(request.path);
    if (!path_fits || !known_format || !path.has_parent_path() || !names_directory(path.parent_path())) {
        return fail(kExportPathInvalid);
    }
    return ok();
}

// The group id takes ?1, so the ids start at ?2: two ids give "?2,?3". An id that belongs to
// another group or no longer exists is left out without an error, and a repeated id yields one
// row.
Result<std::vector<GroupMember>> selected_members(const db::Connection& connection, std::int64_t group_id,
                                                  const std::vector<std::int64_t>& ids) {
    std::string placeholders;
    for (std::size_t i = 0; i < ids.size(); ++i) {
        if (i > 0) placeholders += ",";
        placeholders += "?" + std::to_string(i + 2);
    }
    const auto failed = [](const std::string& detail) { return fail("GROUP_MEMBERS_FAILED:" + detail); };
    auto statement = connection.prepare(
        "SELECT id, telegram_user_id, display_name, username, role, status, updated_at FROM telegram_group_members "
        "WHERE group_id = ?1 AND id IN (" + placeholders + ") ORDER BY display_name COLLATE NOCASE");
    if (!statement) return failed(statement.error());
    statement->bind(1, group_id);
    for (std::size_t i = 0; i < ids.size(); ++i) statement->bind(static_cast<int>(i + 2), ids[i]);
    std::vector<GroupMember> members;
    while (true) {
        auto row = statement->step();
        if (!row) return failed(row.error());
        if (!*row) break;
        members.push_back(member_from_row(*statement));
    }
    return members;
}

// Takes only the search and the role from the filter. Its page and page size are ignored, as the
// export walks through all pages from the first.
Result<std::vector<GroupMember>> matching_members(const db::Connection& connection, std::int64_t group_id,
                                                  const GroupMemberQuery& filter) {
    GroupMemberQuery query{filter.search, filter.role, 1, kExportPage};
    std::vector<GroupMember> members;
    while (true) {
        auto page = QP_TRY(list_group_members(connection, group_id, query));
        members.insert(members.end(), std::make_move_iterator(page.items.begin()),
                       std::make_move_iterator(page.items.end()));
#ifdef QP_TEST_HOOKS
        if (page_hook()) page_hook()(query.page);
#endif
        // Without any match the page count is 0, so the loop ends after its first round.
        if (query.page >= page.page_count) break;
        ++query.page;
    }
    return members;
}

// Every member from one snapshot: a member sync that replaces the list meanwhile is either wholly
// before the export or wholly after it.
Result<std::vector<GroupMember>> collect_members(const db::Database& database, const ExportGroupMembersRequest& request) {
    const auto connection = QP_TRY(database.connect());
    // A read snapshot: nothing is written inside it.
    auto snapshot = db::Transaction::begin(connection);
    // The snapshot is not used by name again but has to live until the members are read, as it is
    // what holds the pages to one state.
    if (!snapshot) return fail("GROUP_MEMBERS_FAILED:" + snapshot.error());
    // Chosen ids take precedence, and the search and role then play no part. An empty selection
    // means every member that matches the query.
    if (!request.selected_ids.empty()) return selected_members(connection, request.group_id, request.selected_ids);
    return matching_members(connection, request.group_id, request.query);
}

std::string csv_text(const std::vector<GroupMember>& members) {
    std::string text = reports::csv_record({"name", "username", "telegram_id", "role", "status"});
    for (const auto& member : members) {
        std::vector<std::string> fields;
        // Only the csv cells pass through the formula guard in this function; the header is fixed
        // text.
        for (const auto& value : member_values(member)) fields.push_back(spreadsheet_safe(value));
        text += reports::csv_record(fields);
    }
    return text;
}

std::string json_text(const std::vector<GroupMember>& members) {
    // Keys in alphabetical order, as the file has always had them.
    nlohmann::json list = nlohmann::json::array();
    for (const auto& member : members) {
        list.push_back({{"name", member.display_name},
                        {"role", member.role},
                        {"status", member.status},
                        {"telegram_id", member.telegram_user_id},
                        {"username", member.username ? nlohmann::json(*member.username) : nlohmann::json(nullptr)}});
    }
    // Invalid UTF-8 in a name is replaced, where the default handler would throw and end the
    // export. Other non-ASCII characters are written as they are.
    return list.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

// For xlsx the sheet is built only when the filler is called, from a reference to the members, and
// text stays empty. For the other two formats the whole content is put into the caller's text at
// once.
db::FileFiller filler_for(const std::string& format, const std::vector<GroupMember>& members, std::string& text) {
    if (format == "xlsx") {
        return [&members](const std::filesystem::path& temporary) {
            reports::TextSheet sheet{"Visible Members", {"Name", "Username", "Telegram ID", "Role", "Status"}, {}};
            for (const auto& member : members) {
                const auto values = member_values(member);
                sheet.rows.emplace_back(values.begin(), values.end());
            }
            return reports::write_xlsx(temporary, sheet);
        };
    }
    // Anything but csv becomes json here, which relies on check_request having refused unknown
    // formats.
    text = format == "csv" ? csv_text(members) : json_text(members);
    return db::bytes_filler(text);
}

}  // namespace

#ifdef QP_TEST_HOOKS
void set_member_export_page_hook(std::function<void(std::uint32_t)> hook) { page_hook() = std::move(hook); }
#endif

// This order must match the headings in csv_text and filler_for. A missing username becomes an
// empty cell, while json_text writes null.
std::array<std::string, 5> member_values(const GroupMember& member) {
    return {member.display_name, member.username.value_or(""), member.telegram_user_id, member.role, member.status};
}

std::string spreadsheet_safe(std::string_view value) { return reports::formula_guarded(value); }

Result<GroupMemberExportSummary> export_group_members(const db::Database& database,
                                                      const ExportGroupMembersRequest& request) {
    QP_CHECK(check_request(request));
    const auto members = QP_TRY(collect_members(database, request));
    // Declared before the filler so that it outlives it.
    std::string text;
    const auto fill = filler_for(request.format, members, text);
    // A database path without a directory part stands for the current directory.
    const auto data_directory = database.path().has_parent_path() ? database.path().parent_path() : ".";
    if (auto written = db::replace_file_atomically(data_directory, request.path, fill); !written) {
        // A refused target keeps its reason behind the code; other write failures give the bare
        // code.
        if (db::is_refused_target(written.error())) return fail(std::string(kExportWriteFailed) + ": " + written.error());
        return fail(kExportWriteFailed);
    }
    QP_CHECK(db::AuditLog(database).write(
        "telegram_group_members_exported",
        Json{{"groupId", request.group_id}, {"count", members.size()}, {"format", request.format}}.dump()));
    return GroupMemberExportSummary{members.size(), request.path};
}

}  // namespace qp::groups
