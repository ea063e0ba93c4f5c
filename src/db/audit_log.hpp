// The local audit log: every domain records what the operator did here, and the reports page reads it
// back page by page. It sits low in the code base because every domain writes to it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "common/json.hpp"
#include "common/record.hpp"
#include "common/result.hpp"
#include "db/database.hpp"

namespace qp::db {

struct AuditQuery {
    std::string search;
    std::string event_type;
    std::int64_t page = 0;
    std::int64_t page_size = 0;
};

struct AuditEvent {
    std::int64_t id = 0;
    std::string event_type;
    std::optional<std::string> entity_type;
    std::optional<std::string> entity_id;
    std::string created_at;

    static constexpr auto fields() {
        return std::tuple{
            field("id", &AuditEvent::id),
            field("eventType", &AuditEvent::event_type),
            field("entityType", &AuditEvent::entity_type),
            field("entityId", &AuditEvent::entity_id),
            field("createdAt", &AuditEvent::created_at),
        };
    }
};

struct AuditPage {
    std::vector<AuditEvent> items;
    std::int64_t total = 0;
    std::int64_t page = 1;
    std::int64_t page_size = 10;
    std::int64_t page_count = 0;
    std::vector<std::string> event_types;
};

Json to_json(const AuditEvent& event);
Json to_json(const AuditPage& page);

class AuditLog {
public:
    explicit AuditLog(Database database) : database_(std::move(database)) {}

    // One row with the event's type and its detail (a JSON text); no entity is recorded.
    Status write(const std::string& event_type, const std::string& detail) const;

    // Newest first. The search (trimmed of Unicode white space) matches within the event or entity
    // type, the event type filter matches exactly; the page is at least 1 and holds 10 to 100 rows.
    // The list of event types is always the whole log's, whatever the filter.
    Result<AuditPage> page(const AuditQuery& query) const;

private:
    Database database_;
};

}  // namespace qp::db
