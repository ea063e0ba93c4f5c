// Replacing the live database with a backup while the application runs. The backup is staged, checked
// and migrated beside the live file; the swap itself is one rename made while no other connection is
// open (the database's connection gate is closed), so an interruption at any point leaves either the
// old or the new data, whole.
#pragma once

#include <filesystem>
#include <functional>
#include <string>

#include "common/json.hpp"
#include "common/result.hpp"
#include "db/database.hpp"

namespace qp::reports {

struct RestoreResult {
    std::string restored_from;
    std::string safety_backup_path;
    bool requires_restart = true;
};

Json to_json(const RestoreResult& result);

Result<RestoreResult> restore_backup(const db::Database& database, const std::filesystem::path& source);

// Removes what backups and restores killed part-way left behind: the temporary files recorded in the
// data directory and a stale staging copy with its journals. Runs at start-up, before any of them can.
void remove_interrupted_files(const std::filesystem::path& data_directory);

#ifdef QP_TEST_HOOKS
// The points between the restore's durable steps, in order; a test may end the process at any of them.
enum class RestoreStep {
    SafetyCopyWritten,
    Staged,
    StagedMigrated,
    Drained,
    Checkpointed,
    JournalsRemoved,
    Swapped,
};
void set_restore_hook(std::function<void(RestoreStep)> hook);
#endif

}  // namespace qp::reports
