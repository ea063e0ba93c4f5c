// Looking back: the most recent backups. The audit log has its own store (db/audit_log.hpp).
#pragma once

#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include "common/json.hpp"
#include "common/record.hpp"
#include "common/result.hpp"
#include "db/database.hpp"

namespace qp::reports {

struct BackupHistoryItem {
    std::int64_t id = 0;
    std::string file_path;
    std::string backup_type;
    // Also 0 when the stored size is NULL, so it does not prove an empty backup.
    std::int64_t size_bytes = 0;
    std::string created_at;

    // Ties each JSON key to its member; a member added above needs a line here as well.
    static constexpr auto fields() {
        return std::tuple{
            field("id", &BackupHistoryItem::id),
            field("filePath", &BackupHistoryItem::file_path),
            field("backupType", &BackupHistoryItem::backup_type),
            field("sizeBytes", &BackupHistoryItem::size_bytes),
            field("createdAt", &BackupHistoryItem::created_at),
        };
    }
};

Json to_json(const BackupHistoryItem& item);
Json to_json(const std::vector<BackupHistoryItem>& items);

// Gives at most 25 items, highest id first: with ids 1 to 40 the list runs from 40 down to 16.
Result<std::vector<BackupHistoryItem>> list_backup_history(const db::Database& database);

}  // namespace qp::reports
