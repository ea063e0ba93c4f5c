#include "db/audit_log.hpp"

#include <algorithm>
#include <limits>
#include <string_view>

#include "common/utf8.hpp"
#include "db/columns.hpp"

namespace qp::db {

namespace {

constexpr const char* kSelectEvents = "SELECT id, event_type, entity_type, entity_id, created_at FROM audit_log ";
constexpr const char* kAuditFilter =
    "WHERE (?1 = '' OR event_type LIKE '%' || ?1 || '%' OR COALESCE(entity_type, '') LIKE '%' || ?1 || '%') "
    "AND (?2 = '' OR event_type = ?2)";

Result<AuditEvent> decode_event(const Columns& row) {
    AuditEvent event;
    event.id = QP_TRY(row.int64("id"));
    event.event_type = QP_TRY(row.text("event_type"));
    event.entity_type = QP_TRY(row.optional_text("entity_type"));
    event.entity_id = QP_TRY(row.optional_text("entity_id"));
    event.created_at = QP_TRY(row.text("created_at"));
    return event;
}

}  // namespace

Json to_json(const AuditEvent& event) { return write_record(event); }

Json to_json(const AuditPage& page) {
    Json items = Json::array();
    for (const auto& event : page.items) items.push_back(to_json(event));
    Json json = Json::object();
    json["items"] = std::move(items);
    json["total"] = page.total;
    json["page"] = page.page;
    json["pageSize"] = page.page_size;
    json["pageCount"] = page.page_count;
    json["eventTypes"] = page.event_types;
    return json;
}

Status AuditLog::write(const std::string& event_type, const std::string& detail) const {
    auto connection = QP_TRY(database_.connect());
    auto statement = connection.prepare("INSERT INTO audit_log (event_type, detail) VALUES (?1, ?2)");
    if (!statement) return fail("Unable to write the local audit log: " + statement.error());
    statement->bind(1, event_type).bind(2, detail);
    if (auto ran = statement->run(); !ran) return fail("Unable to write the local audit log: " + ran.error());
    return ok();
}

Result<AuditPage> AuditLog::page(const AuditQuery& query) const {
    AuditPage page;
    page.page = std::max<std::int64_t>(query.page, 1);
    page.page_size = std::clamp<std::int64_t>(query.page_size, 10, 100);
    // A page number far beyond the rows must not overflow the offset; it simply finds no rows.
    std::int64_t offset = 0;
    if (__builtin_mul_overflow(page.page_size, page.page - 1, &offset)) offset = std::numeric_limits<std::int64_t>::max();
    const std::string search = trim_white_space(query.search);
    const std::string event_type = trim_white_space(query.event_type);

    auto connection = QP_TRY(database_.connect());
    auto count = connection.prepare(std::string("SELECT COUNT(*) FROM audit_log ") + kAuditFilter);
    if (!count) return fail("Unable to count audit events: " + count.error());
    count->bind(1, search).bind(2, event_type);
    auto counted = count->step();
    if (!counted || !*counted) return fail("Unable to count audit events: " + (counted ? "no result" : counted.error()));
    page.total = count->int64(0);

    auto events =
        connection.prepare(std::string(kSelectEvents) + kAuditFilter + " ORDER BY id DESC LIMIT ?3 OFFSET ?4");
    if (!events) return fail("Unable to prepare audit events: " + events.error());
    events->bind(1, search).bind(2, event_type).bind(3, page.page_size).bind(4, offset);
    page.items = QP_TRY(read_rows<AuditEvent>(*events, "Unable to load audit events: ",
                                              "Unable to decode audit events: ", decode_event));

    auto types = connection.prepare("SELECT DISTINCT event_type FROM audit_log ORDER BY event_type");
    if (!types) return fail("Unable to prepare audit event types: " + types.error());
    const auto event_type_of = [](const Columns& row) { return row.text("event_type"); };
    page.event_types = QP_TRY(read_rows<std::string>(*types, "Unable to load audit event types: ",
                                                     "Unable to decode audit event types: ", event_type_of));

    page.page_count = page.total == 0 ? 0 : (page.total + page.page_size - 1) / page.page_size;
    return page;
}

}  // namespace qp::db
