#include "db/history.hpp"

#include <algorithm>
#include <functional>
#include <limits>
#include <string_view>

namespace qp::reports {

namespace {

using db::Statement;
using Type = Statement::Type;

constexpr const char* kAuditFilter =
    "WHERE (?1 = '' OR event_type LIKE '%' || ?1 || '%' OR COALESCE(entity_type, '') LIKE '%' || ?1 || '%') "
    "AND (?2 = '' OR event_type = ?2)";

Json optional_json(const std::optional<std::string>& value) { return value ? Json(*value) : Json(nullptr); }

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

// Runs a prepared query row by row with the three failure stages: preparing, starting, decoding.
template <class Row>
Status read_rows(const db::Connection& connection, const std::string& sql, const char* what,
                 const std::function<void(Statement&)>& bind, const std::function<Result<Row>(const Statement&)>& decode,
                 std::vector<Row>& rows) {
    auto statement = connection.prepare(sql);
    if (!statement) return fail(std::string("Unable to prepare ") + what + ": " + statement.error());
    bind(*statement);
    for (bool first = true;; first = false) {
        auto row = statement->step();
        if (!row) return fail(std::string(first ? "Unable to load " : "Unable to decode ") + what + ": " + row.error());
        if (!*row) return ok();
        auto decoded = decode(*statement);
        if (!decoded) return fail(std::string("Unable to decode ") + what + ": " + decoded.error());
        rows.push_back(std::move(*decoded));
    }
}

std::optional<std::string> mismatch_of(const Statement& row, std::initializer_list<std::pair<Type, bool>> columns) {
    int index = 0;
    for (const auto& [type, nullable] : columns) {
        if (auto mismatch = row.type_mismatch(index++, type, nullable)) return mismatch;
    }
    return std::nullopt;
}

}  // namespace

Json to_json(const AuditEvent& event) {
    Json json = Json::object();
    json["id"] = event.id;
    json["eventType"] = event.event_type;
    json["entityType"] = optional_json(event.entity_type);
    json["entityId"] = optional_json(event.entity_id);
    json["createdAt"] = event.created_at;
    return json;
}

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

Json to_json(const BackupHistoryItem& item) {
    Json json = Json::object();
    json["id"] = item.id;
    json["filePath"] = item.file_path;
    json["backupType"] = item.backup_type;
    json["sizeBytes"] = item.size_bytes;
    json["createdAt"] = item.created_at;
    return json;
}

Json to_json(const std::vector<BackupHistoryItem>& items) {
    Json json = Json::array();
    for (const auto& item : items) json.push_back(to_json(item));
    return json;
}

Result<AuditPage> list_audit_events(const db::Database& database, const AuditQuery& query) {
    AuditPage page;
    page.page = std::max<std::int64_t>(query.page, 1);
    page.page_size = std::clamp<std::int64_t>(query.page_size, 10, 100);
    // A page number far beyond the rows must not overflow the offset; it simply finds no rows.
    std::int64_t offset = 0;
    if (__builtin_mul_overflow(page.page_size, page.page - 1, &offset)) offset = std::numeric_limits<std::int64_t>::max();
    const std::string search = trim(query.search);
    const std::string event_type = trim(query.event_type);

    auto connection = QP_TRY(database.connect());
    auto count = connection.prepare(std::string("SELECT COUNT(*) FROM audit_log ") + kAuditFilter);
    if (!count) return fail("Unable to count audit events: " + count.error());
    count->bind(1, search).bind(2, event_type);
    auto counted = count->step();
    if (!counted || !*counted) return fail("Unable to count audit events: " + (counted ? "no result" : counted.error()));
    page.total = count->int64(0);

    QP_CHECK(read_rows<AuditEvent>(
        connection,
        std::string("SELECT id, event_type, entity_type, entity_id, created_at FROM audit_log ") + kAuditFilter +
            " ORDER BY id DESC LIMIT ?3 OFFSET ?4",
        "audit events",
        [&](Statement& statement) { statement.bind(1, search).bind(2, event_type).bind(3, page.page_size).bind(4, offset); },
        [](const Statement& row) -> Result<AuditEvent> {
            if (auto mismatch = mismatch_of(row, {{Type::Integer, false},
                                                  {Type::Text, false},
                                                  {Type::Text, true},
                                                  {Type::Text, true},
                                                  {Type::Text, false}})) {
                return fail(*mismatch);
            }
            return AuditEvent{row.int64(0), row.text(1), row.optional_text(2), row.optional_text(3), row.text(4)};
        },
        page.items));

    QP_CHECK(read_rows<std::string>(
        connection, "SELECT DISTINCT event_type FROM audit_log ORDER BY event_type", "audit event types",
        [](Statement&) {},
        [](const Statement& row) -> Result<std::string> {
            if (auto mismatch = row.type_mismatch(0, Type::Text)) return fail(*mismatch);
            return row.text(0);
        },
        page.event_types));

    page.page_count = page.total == 0 ? 0 : (page.total + page.page_size - 1) / page.page_size;
    return page;
}

Result<std::vector<BackupHistoryItem>> list_backup_history(const db::Database& database) {
    auto connection = QP_TRY(database.connect());
    std::vector<BackupHistoryItem> items;
    QP_CHECK(read_rows<BackupHistoryItem>(
        connection,
        "SELECT id, file_path, backup_type, COALESCE(size_bytes, 0), created_at FROM backup_history "
        "ORDER BY id DESC LIMIT 25",
        "backup history", [](Statement&) {},
        [](const Statement& row) -> Result<BackupHistoryItem> {
            if (auto mismatch = mismatch_of(row, {{Type::Integer, false},
                                                  {Type::Text, false},
                                                  {Type::Text, false},
                                                  {Type::Integer, false},
                                                  {Type::Text, false}})) {
                return fail(*mismatch);
            }
            return BackupHistoryItem{row.int64(0), row.text(1), row.text(2), row.int64(3), row.text(4)};
        },
        items));
    return items;
}

}  // namespace qp::reports
