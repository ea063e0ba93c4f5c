/*
 * Reads the newest backup records and turns them into JSON. list_backup_history runs one query and
 * has its rows decoded by decode_backup; the to_json overloads write one item, or a list as an
 * array in the order given, which is [] for an empty list.
 */
#include "db/history.hpp"

#include "db/columns.hpp"

namespace qp::reports {

namespace {

Result<BackupHistoryItem> decode_backup(const db::Columns& row) {
    BackupHistoryItem item;
    item.id = QP_TRY(row.int64("id"));
    item.file_path = QP_TRY(row.text("file_path"));
    item.backup_type = QP_TRY(row.text("backup_type"));
    // Written exactly as in the SELECT below, so the two change together; a NULL size arrives as
    // 0.
    item.size_bytes = QP_TRY(row.int64("COALESCE(size_bytes, 0)"));
    item.created_at = QP_TRY(row.text("created_at"));
    return item;
}

}  // namespace

Json to_json(const BackupHistoryItem& item) { return write_record(item); }

Json to_json(const std::vector<BackupHistoryItem>& items) {
    Json json = Json::array();
    for (const auto& item : items) json.push_back(to_json(item));
    return json;
}

Result<std::vector<BackupHistoryItem>> list_backup_history(const db::Database& database) {
    auto connection = QP_TRY(database.connect());
    auto statement = connection.prepare(
        "SELECT id, file_path, backup_type, COALESCE(size_bytes, 0), created_at FROM backup_history "
        "ORDER BY id DESC LIMIT 25");
    if (!statement) return fail("Unable to prepare backup history: " + statement.error());
    return db::read_rows<BackupHistoryItem>(
        *statement, "Unable to load backup history: ", "Unable to decode backup history: ", decode_backup);
}

}  // namespace qp::reports
