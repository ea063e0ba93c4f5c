// Looking back: the audit log page by page, and the most recent backups.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/json.hpp"
#include "common/result.hpp"
#include "db/database.hpp"

namespace qp::reports {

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
};

struct AuditPage {
    std::vector<AuditEvent> items;
    std::int64_t total = 0;
    std::int64_t page = 1;
    std::int64_t page_size = 10;
    std::int64_t page_count = 0;
    std::vector<std::string> event_types;
};

struct BackupHistoryItem {
    std::int64_t id = 0;
    std::string file_path;
    std::string backup_type;
    std::int64_t size_bytes = 0;
    std::string created_at;
};

Json to_json(const AuditEvent& event);
Json to_json(const AuditPage& page);
Json to_json(const BackupHistoryItem& item);
Json to_json(const std::vector<BackupHistoryItem>& items);

Result<AuditPage> list_audit_events(const db::Database& database, const AuditQuery& query);
Result<std::vector<BackupHistoryItem>> list_backup_history(const db::Database& database);

}  // namespace qp::reports
