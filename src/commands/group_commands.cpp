/*
 * Handlers for the group directory decode their arguments, call the groups module and encode what
 * it returns as JSON. Plain values come straight from Args, while query and request records pass
 * through compound, which picks the raw value, runs the matching reader and wraps its error with
 * the argument's name. A failed step returns early, so the groups call is reached only with fully
 * decoded input. The syncs and the export run on the blocking pool; the remaining commands share
 * the serial queue.
 */
#include "commands/group_commands.hpp"

#include <fmt/format.h>

#include <array>

#include "groups/directory.hpp"
#include "groups/member_export.hpp"
#include "groups/member_store.hpp"
#include "commands/handler_internal.hpp"
#include "groups/telegram_sync.hpp"
#include "state/app_state.hpp"

namespace qp::commands {

namespace {

constexpr const char* kMemberQueryName = "struct GroupMemberQuery";
// The positions matter: they are the element order of the array form and the indexes used by
// read_group_member_query. Reordering them would silently swap fields.
constexpr std::array<const char*, 4> kMemberQueryFields = {"search", "role", "page", "pageSize"};

// Accepts whole numbers from 0 to 4294967295. Thus -1 and 4294967296 give "invalid value", while
// 1.5 or a quoted "3" gives "invalid type".
Result<std::uint32_t> read_query_u32(const Json& value) {
    if (value.is_number_unsigned() || value.is_number_integer()) {
        // Unsigned values are compared as 64-bit unsigned, since one above the signed range could
        // otherwise be read as negative. The cast below relies on this check to lose no digits.
        const bool fits = value.is_number_unsigned() ? value.get<std::uint64_t>() <= UINT32_MAX
                                                     : value.get<std::int64_t>() >= 0 && value.get<std::int64_t>() <= UINT32_MAX;
        if (!fits) return fail(fmt::format("invalid value: integer `{}`, expected u32", to_text(value)));
        return static_cast<std::uint32_t>(value.get<std::uint64_t>());
    }
    return fail(invalid_type(value, "u32"));
}

// A field of a query record: absent or null keeps the default.
template <class T, class Read>
Status read_optional(const Json* value, T& target, Read read) {
    if (value == nullptr || value->is_null()) return ok();
    // On a read error the macro returns before the assignment, so the target keeps its earlier
    // value.
    target = QP_TRY(read(*value));
    return ok();
}

// The pointer refers into the given object and is valid only while that object lives. Null means
// absent; a present JSON null gives a real pointer, which callers test separately.
const Json* field_of(const Json& object, const char* key) {
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

// Fields are read in order and the first bad one ends the reading. Absent text filters become
// empty, sorting falls back to "name" and "asc", and the account and tag ids stay unset.
Result<groups::GroupQuery> read_group_query(const Json& value) {
    const Record record(value, "struct GroupQuery");
    QP_CHECK(record.expect_object());
    groups::GroupQuery query;
    query.search = QP_TRY(record.opt_text("search")).value_or("");
    query.account_id = QP_TRY(record.opt_i64("accountId"));
    query.group_type = QP_TRY(record.opt_text("groupType")).value_or("");
    query.favourite_only = QP_TRY(record.opt_boolean("favouriteOnly")).value_or(false);
    query.tag_id = QP_TRY(record.opt_i64("tagId"));
    query.sort_by = QP_TRY(record.opt_text("sortBy")).value_or("name");
    query.sort_direction = QP_TRY(record.opt_text("sortDirection")).value_or("asc");
    // The page numbers use the u32 reader for its range check, and keep the defaults of the
    // GroupQuery struct when absent.
    QP_CHECK(read_optional(field_of(value, "page"), query.page, read_query_u32));
    QP_CHECK(read_optional(field_of(value, "pageSize"), query.page_size, read_query_u32));
    return query;
}

Result<groups::ExportGroupMembersRequest> read_member_export_request(const Json& value) {
    const Record record(value, "struct ExportGroupMembersRequest");
    QP_CHECK(record.expect_object());
    groups::ExportGroupMembersRequest request;
    request.group_id = QP_TRY(record.i64("groupId"));
    request.path = QP_TRY(record.text("path"));
    request.format = QP_TRY(record.text("format"));
    // Absent and null both leave the selection at its default. An empty array passes this test and
    // is still read as a list.
    if (const Json* ids = field_of(value, "selectedIds"); ids != nullptr && !ids->is_null()) {
        request.selected_ids = QP_TRY(record.i64_list("selectedIds"));
    }
    if (const Json* query = field_of(value, "query"); query != nullptr && !query->is_null()) {
        // The nested query uses the same reader as the member list, so it too may be an object or
        // an array.
        request.query = QP_TRY(read_group_member_query(*query));
    }
    return request;
}

// Reads a compound argument with its own reader, wrapping the reader's message in the dispatcher's text.
template <class Reader>
auto compound(const Args& args, const char* key, Reader reader) -> decltype(reader(Json())) {
    // The two tests guard the index, which must only be used on an object that has the key.
    const Json* raw = args.raw().is_object() && args.raw().contains(key) ? &args.raw()[key] : nullptr;
    // An object goes through the reader that refuses a missing key and repeated members; the array form
    // has neither.
    const Json value = raw != nullptr && raw->is_array() ? *raw : QP_TRY(args.object(key));
    auto decoded = reader(value);
    // The reader knows only its own record, so the argument's name is added here.
    if (!decoded) return fail(args.invalid(key, decoded.error()));
    return decoded;
}

groups::SyncServices sync_services(const state::AppState& state) {
    // Without a shell the syncs get a null event sink and are still called.
    return {state.telegram, state.database, state.logger, state.shell != nullptr ? state.shell->events : nullptr};
}

Result<Json> sync_telegram_groups(const state::AppState& state, const Args& args) {
    const auto account_id = QP_TRY(args.i64("accountId"));
    return write_record(QP_TRY(groups::sync_groups(sync_services(state), account_id)));
}

Result<Json> sync_telegram_group_members(const state::AppState& state, const Args& args) {
    const auto group_id = QP_TRY(args.i64("groupId"));
    return write_record(QP_TRY(groups::sync_group_members(sync_services(state), group_id)));
}

Result<Json> list_telegram_group_members(const state::AppState& state, const Args& args) {
    const auto group_id = QP_TRY(args.i64("groupId"));
    // Of the three readers given to compound, this one has an array form of its own.
    const auto query = QP_TRY(compound(args, "query", read_group_member_query));
    return groups::to_json(QP_TRY(groups::list_group_members(state.database, group_id, query)));
}

Result<Json> set_telegram_group_favourite(const state::AppState& state, const Args& args) {
    const auto group_id = QP_TRY(args.i64("groupId"));
    const auto favourite = QP_TRY(args.boolean("favourite"));
    return groups::to_json(QP_TRY(groups::set_group_favourite(state.database, group_id, favourite)));
}

Result<Json> export_telegram_group_members(const state::AppState& state, const Args& args) {
    const auto request = QP_TRY(compound(args, "request", read_member_export_request));
    return write_record(QP_TRY(groups::export_group_members(state.database, request)));
}

Result<Json> list_telegram_groups(const state::AppState& state, const Args& args) {
    const auto query = QP_TRY(compound(args, "query", read_group_query));
    return groups::to_json(QP_TRY(groups::list_groups(state.database, query)));
}

Result<Json> get_telegram_group(const state::AppState& state, const Args& args) {
    const auto group_id = QP_TRY(args.i64("groupId"));
    return groups::to_json(QP_TRY(groups::get_group(state.database, group_id)));
}

Result<Json> telegram_group_stats(const state::AppState& state, const Args&) {
    return write_record(QP_TRY(groups::group_stats(state.database)));
}

Result<Json> set_telegram_group_tags(const state::AppState& state, const Args& args) {
    const auto group_id = QP_TRY(args.i64("groupId"));
    const auto tag_ids = QP_TRY(args.i64_list("tagIds"));
    return groups::to_json(QP_TRY(groups::set_group_tags(state.database, group_id, tag_ids)));
}

Result<Json> open_telegram_group(const state::AppState& state, const Args& args) {
    const auto username = QP_TRY(args.text("username"));
    // The opener is null when there is no shell, and open_group decides what that means. Success
    // carries no data, so the command answers null.
    QP_CHECK(groups::open_group(state.shell != nullptr ? state.shell->opener : nullptr, username));
    return Json(nullptr);
}

}  // namespace

Result<groups::GroupMemberQuery> read_group_member_query(const Json& value) {
    groups::GroupMemberQuery query;
    // One field list serves both input forms: the caller supplies a lookup from position to value,
    // and a null pointer from it keeps the default.
    const auto read_fields = [&](auto&& at) -> Status {
        QP_CHECK(read_optional(at(0), query.search, read_text));
        QP_CHECK(read_optional(at(1), query.role, read_text));
        QP_CHECK(read_optional(at(2), query.page, read_query_u32));
        QP_CHECK(read_optional(at(3), query.page_size, read_query_u32));
        return ok();
    };
    if (value.is_array()) {
        // Extra elements are refused, as they have no field to go to: five give "invalid length 5,
        // expected struct GroupMemberQuery with 4 elements".
        if (value.size() > kMemberQueryFields.size()) {
            return fail(fmt::format("invalid length {}, expected {} with 4 elements", value.size(), kMemberQueryName));
        }
        // A short array is padded with null pointers. For example ["ann", null, 2] sets the search
        // to "ann" and the page to 2, and leaves role and page size at their defaults.
        QP_CHECK(read_fields([&](std::size_t i) -> const Json* { return i < value.size() ? &value[i] : nullptr; }));
        return query;
    }
    // Checked before the field lookup, which needs an object. Members with other names are not
    // looked at.
    if (!value.is_object()) return fail(invalid_type(value, kMemberQueryName));
    QP_CHECK(read_fields([&](std::size_t i) { return field_of(value, kMemberQueryFields[i]); }));
    return query;
}

// Names and modes must agree with the command table, or add() aborts. The codes given to the
// blocking commands prefix the answer when a handler throws, as in "GROUP_SYNC_FAILED:" and the
// reason.
void register_group_commands(Dispatcher& dispatcher) {
    dispatcher.add("sync_telegram_groups", Mode::BlockingPool, sync_telegram_groups, "GROUP_SYNC_FAILED");
    dispatcher.add("sync_telegram_group_members", Mode::BlockingPool, sync_telegram_group_members,
                   "GROUP_MEMBER_SYNC_FAILED");
    dispatcher.add("export_telegram_group_members", Mode::BlockingPool, export_telegram_group_members,
                   "GROUP_EXPORT_FAILED");
    // These have no code, so a throw is answered with its reason alone. Serial jobs keep their
    // posting order, so a list requested after a favourite or tag edit runs after it.
    dispatcher.add("list_telegram_group_members", Mode::UiThread, list_telegram_group_members);
    dispatcher.add("set_telegram_group_favourite", Mode::UiThread, set_telegram_group_favourite);
    dispatcher.add("list_telegram_groups", Mode::UiThread, list_telegram_groups);
    dispatcher.add("get_telegram_group", Mode::UiThread, get_telegram_group);
    dispatcher.add("telegram_group_stats", Mode::UiThread, telegram_group_stats);
    dispatcher.add("set_telegram_group_tags", Mode::UiThread, set_telegram_group_tags);
    dispatcher.add("open_telegram_group", Mode::UiThread, open_telegram_group);
}

}  // namespace qp::commands
