// Backups of the local store: a compacted copy written by SQLite's VACUUM INTO, proven readable before
// it replaces anything, and the checks a file from outside must pass before it is restored.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "common/json.hpp"
#include "common/result.hpp"
#include "db/database.hpp"

namespace qp::reports {

struct BackupResult {
    std::string path;
    std::int64_t size_bytes = 0;
    std::string created_at;
};

Json to_json(const BackupResult& result);

// True when the written forms name the same file: backslashes read as slashes, ASCII letters compared
// without case. Nothing else is normalised.
bool same_path(const std::filesystem::path& first, const std::filesystem::path& second);

// True when `candidate` is the live database file or one of its journal files, by written form
// (same_path), by file identity, or by name within the database's directory.
bool names_live_database(const db::Database& database, const std::filesystem::path& candidate);

// Nothing, or the reason the file is not a usable backup.
Status validate_backup(const std::filesystem::path& path);

// Writes the backup to a temporary file beside the destination, validates it, then renames it over the
// destination: a file already there survives every failure before the rename. The destination must be
// an absolute path naming nothing yet or a regular file; anything else there stays as it is.
// Like every writer, it refuses the application's own files; `own_area` names a folder of the data
// directory that this backup may write into (the restore's safety copies).
Result<BackupResult> create_backup(const db::Database& database, const std::filesystem::path& destination,
                                   const std::filesystem::path& own_area = {});

#ifdef QP_TEST_HOOKS
// The points between the backup's durable steps, in order; a test may end the process at any of them.
enum class BackupStep {
    TemporaryCreated,
    Written,
    Validated,
    Renamed,
};
void set_backup_hook(std::function<void(BackupStep)> hook);
#endif

}  // namespace qp::reports
