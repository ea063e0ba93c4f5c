#include "db/audit_log.hpp"

#include <algorithm>
#include <limits>
#include <string_view>

#include "db/columns.hpp"

namespace qp::db {

namespace {

constexpr const char* kSelectEvents = "SELECT id, event_type, entity_type, entity_id, created_at FROM audit_log ";
constexpr const char* kAuditFilter =
    "WHERE (?1 = '' OR event_type LIKE '%' || ?1 || '%' OR COALESCE(entity_type, '') LIKE '%' || ?1 || '%') "
    "AND (?2 = '' OR event_type = ?2)";

// Unicode White_Space.
bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Reads the code point at text[i], returning its length (1 for a stray byte, which is never white space).
std::size_t read_code_point(std::string_view text, std::size_t i, char32_t& out) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(i);
    std::size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    if (i + length > text.size()) length = 1;
    if (length == 1) {
        out = lead < 0x80 ? lead : 0xFFFD;
        return 1;
    }
    char32_t value = lead & (0xFF >> (length + 1));
    for (std::size_t k = 1; k < length; ++k) value = (value << 6) | (byte(i + k) & 0x3F);
    out = value;
    return length;
}

// Trims Unicode white space at both ends.
std::string trim(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        char32_t c;
        std::size_t length = read_code_point(text, begin, c);
        if (!is_white_space(c)) break;
        begin += length;
    }
    std::size_t end = text.size();
    while (end > begin) {
        std::size_t start = end - 1;
        while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80 && end - start < 4) --start;
        char32_t c;
        if (read_code_point(text, start, c) != end - start || !is_white_space(c)) break;
        end = start;
    }
    return std::string(text.substr(begin, end - begin));
}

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
    const std::string search = trim(query.search);
    const std::string event_type = trim(query.event_type);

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
