/*
 * Replaces the live database file with a backup while the application keeps running. The source is
 * validated, a safety copy of the live data is written, and the source is copied to a staging file
 * beside the live one, where it is validated again, migrated and flushed. Only then is the
 * connection gate closed, the write-ahead log folded into the old file, its journals deleted and
 * the staging file renamed over it. An error before the gate closes leaves the live file as it
 * was. The order of these steps is what makes an interruption harmless, so none may move without
 * rethinking the rest.
 */
#include "db/restore.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <mutex>

#include <fmt/format.h>

#include "common/fault.hpp"
#include "db/backup.hpp"
#include "db/connection_gate.hpp"
#include "db/files.hpp"
#include "db/migrations.hpp"
#include "db/temp_files.hpp"

namespace qp::reports {

namespace {

using db::Connection;

// A fixed name in the live file's own folder: the final rename stays within one folder, and
// start-up can find a leftover without any record of it.
constexpr const char* kStagingName = "restore-staging.sqlite3";
// SQLite names its journals by adding these to the full file name, so they are appended to the
// path and do not replace its extension.
constexpr const char* kJournalSuffixes[] = {"-wal", "-shm", "-journal"};

#ifdef QP_TEST_HOOKS
// Held in a function-local static, so it is constructed on first use whichever source file sets it
// first.
std::function<void(RestoreStep)>& restore_hook() {
    static std::function<void(RestoreStep)> hook;
    return hook;
}
// Takes the bare enumerator name and does nothing while no hook is set.
#define QP_RESTORE_STEP(step)                           \
    do {                                                \
        if (restore_hook()) restore_hook()(RestoreStep::step); \
    } while (0)
#else
// The argument is dropped unexpanded, so ordinary builds compile without the RestoreStep enum,
// which exists only with the test hooks.
#define QP_RESTORE_STEP(step) \
    do {                      \
    } while (0)
#endif

// Called twice in a restore: early, to refuse before any copying, and again once the gate is
// closed, since a campaign may have been queued in between.
Status check_active_campaigns(const db::Database& database) {
    auto connection = QP_TRY(database.connect());
    auto active = connection.query_int(
        "SELECT COUNT(*) FROM campaigns WHERE status IN ('queued', 'running', 'waiting', 'rate_limited')");
    if (!active) return fail("Unable to check active campaigns: " + active.error());
    if (*active > 0) return fail("RESTORE_ACTIVE_CAMPAIGNS");
    return ok();
}

// "pre-restore-20240305-070809.qpbbackup", or with "-2", "-3", ... when that name is taken, so that a
// safety copy never replaces another.
std::filesystem::path free_safety_path(const std::filesystem::path& directory) {
    std::time_t now = std::time(nullptr);
    std::tm parts{};
    // The stamp is in UTC, so a change of the local clock to or from summer time does not repeat
    // or reorder names.
    gmtime_r(&now, &parts);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &parts);
    const std::string base = std::string("pre-restore-") + stamp;
    for (int attempt = 1;; ++attempt) {
        auto candidate = directory / (attempt == 1 ? base + ".qpbbackup" : fmt::format("{}-{}.qpbbackup", base, attempt));
        std::error_code error;
        // symlink_status looks at the link itself, so even a dangling link counts as a taken name.
        // With the plain name and "-2" both present, the third attempt returns "-3".
        if (!std::filesystem::exists(std::filesystem::symlink_status(candidate, error))) return candidate;
    }
}

// A missing file counts as success, so a cleanup can be repeated. unlink removes a symbolic link
// itself, never its target.
Status remove_if_present(const std::filesystem::path& path) {
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return fail(db::system_error_text(errno));
    return ok();
}

// The staging file and any journal a crashed earlier restore left beside it: a stale hot journal would
// be rolled back into the next staged copy.
Status clear_staging(const std::filesystem::path& staging) {
    QP_CHECK(remove_if_present(staging));
    for (const char* suffix : kJournalSuffixes) QP_CHECK(remove_if_present(staging.string() + suffix));
    return ok();
}

// A private byte copy, whatever the source's permission bits, flushed to disk.
Status copy_private(const std::filesystem::path& source, const std::filesystem::path& target) {
    auto source_file = open_regular_file(source);
    if (!source_file) return fail(source_file.error());
    const int in = source_file->get();
    // O_EXCL makes the open fail if the name exists, so clear_staging has to run first. Mode 0600
    // keeps the copy readable by its owner alone.
    int out = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (out < 0) return fail(db::system_error_text(errno));
    std::string failure;
    char buffer[1 << 16];
    while (failure.empty()) {
        ssize_t got = ::read(in, buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR) continue;
            failure = db::system_error_text(errno);
            break;
        }
        if (got == 0) break;
        // write may accept fewer bytes than asked. If 65536 were read and the first write takes
        // 40000, the next starts at offset 40000 with 25536 left. The break on error leaves only
        // this inner loop; the non-empty failure text then ends the outer one.
        for (ssize_t done = 0; done < got;) {
            ssize_t put = ::write(out, buffer + done, static_cast<std::size_t>(got - done));
            if (put < 0) {
                if (errno == EINTR) continue;
                failure = db::system_error_text(errno);
                break;
            }
            done += put;
        }
    }
    if (failure.empty() && ::fsync(out) != 0) failure = db::system_error_text(errno);
    ::close(out);
    // A partly written target is left in place here; the next clear_staging or the start-up
    // cleanup removes it.
    if (!failure.empty()) return fail(failure);
    return ok();
}

// Brings the staged copy to the current schema and records the restore in it, before it goes live. The
// copy came from outside: it is opened distrusting its schema, and in rollback-journal mode so that it
// is one self-contained file when it is closed.
Status prepare_staged_copy(const std::filesystem::path& staging, const std::string& safety_name) {
    auto connection = Connection::open_untrusted(staging);
    if (!connection) return fail("Unable to open the local database: " + connection.error());
    // SQLite keeps this setting per connection, so it has to be made on this one before the
    // migration changes any rows.
    if (auto status = connection->exec("PRAGMA foreign_keys = ON"); !status) {
        return fail("Unable to enable database foreign keys: " + status.error());
    }
    if (auto mode = connection->query_text("PRAGMA journal_mode = DELETE"); !mode || *mode != "delete") {
        return fail("Unable to stage restored database: " + (mode ? "journal mode stayed " + *mode : mode.error()));
    }
    if (auto status = connection->exec("PRAGMA synchronous = FULL"); !status) {
        return fail("Unable to configure database durability: " + status.error());
    }
    // Runs before the audit insert, so that the row is written against the current schema even
    // when the backup is from an older release.
    QP_CHECK(db::migrate_connection(*connection));
    auto audit = connection->prepare("INSERT INTO audit_log (event_type, detail) VALUES (?1, ?2)");
    if (!audit) return fail("Unable to write the local audit log: " + audit.error());
    audit->bind(1, "backup_restored").bind(2, Json{{"safetyBackup", safety_name}}.dump());
    if (auto ran = audit->run(); !ran) return fail("Unable to write the local audit log: " + ran.error());
    return ok();
}

// The file name as JSON text; a name that is not UTF-8 is recorded as the empty string.
std::string safety_name_of(const std::filesystem::path& path) {
    const std::string name = path.filename().string();
    return db::path_text(path.filename()) == name ? name : std::string();
}

// Runs while the gate is closed: nothing but this thread has the live file open.
Status swap_in(const db::Database& database, const std::filesystem::path& staging) {
    QP_CHECK(check_active_campaigns(database));
    {
        // The inner block closes this connection before the journals are deleted and the file is
        // replaced; an open handle would go on using the old file.
        auto connection = QP_TRY(database.connect());
        auto checkpoint = connection.prepare("PRAGMA wal_checkpoint(TRUNCATE)");
        if (!checkpoint) return fail("Unable to checkpoint database before restore: " + checkpoint.error());
        auto row = checkpoint->step();
        if (!row) return fail("Unable to checkpoint database before restore: " + row.error());
        // The first column is SQLite's busy flag. A blocked checkpoint still returns a row, so a
        // successful step alone does not prove that the log was emptied.
        if (*row && checkpoint->int64(0) != 0) return fail("Unable to checkpoint database before restore: database is busy");
    }
    QP_RESTORE_STEP(Checkpointed);

    // The journals belong to the old file; left beside the new one they would be applied to it.
    const auto& live = database.path();
    // Deleting the log loses nothing because the checkpoint has just moved its pages into the main
    // file. It must come before the rename: a crash between the two would otherwise leave the new
    // file beside the old journals.
    for (const char* suffix : kJournalSuffixes) {
        if (auto removed = remove_if_present(live.string() + suffix); !removed) {
            return fail("Unable to replace current database: " + removed.error());
        }
    }
    QP_RESTORE_STEP(JournalsRemoved);

    // rename replaces the name in one step, so whoever opens the path finds either the old file or
    // the new one, never a partial one.
    if (::rename(staging.c_str(), live.c_str()) != 0) {
        return fail("Unable to activate restored database: " + db::system_error_text(errno));
    }
    // The new file is already live here, so a failed flush is only logged; returning an error
    // would tell the caller that the swap had not happened.
    ignore_logged(db::fsync_directory(live.parent_path()), "Flushing the folder of the restored database");
    QP_RESTORE_STEP(Swapped);
    return ok();
}

}  // namespace

#ifdef QP_TEST_HOOKS
void set_restore_hook(std::function<void(RestoreStep)> hook) { restore_hook() = std::move(hook); }
#endif

Json to_json(const RestoreResult& result) {
    Json json = Json::object();
    json["restoredFrom"] = result.restored_from;
    json["safetyBackupPath"] = result.safety_backup_path;
    json["requiresRestart"] = result.requires_restart;
    return json;
}

// The results are discarded, so one leftover that cannot be removed does not stop the others from
// being tried.
void remove_interrupted_files(const std::filesystem::path& data_directory) {
    db::remove_orphaned_temporary_files(data_directory);
    const auto staging = data_directory / kStagingName;
    (void)db::remove_if_regular_file(staging);
    for (const char* suffix : kJournalSuffixes) (void)db::remove_if_regular_file(staging.native() + suffix);
}

// On success the result names the source and the safety copy and asks for a restart. Errors come
// back as fixed codes such as RESTORE_ACTIVE_CAMPAIGNS or as readable text, so callers may depend
// on the exact codes.
Result<RestoreResult> restore_backup(const db::Database& database, const std::filesystem::path& source) {
    // One restore at a time: two would race for the staging file and the safety-copy name.
    static std::mutex restores;
    std::lock_guard serial(restores);

    if (names_live_database(database, source)) return fail("RESTORE_SOURCE_IS_CURRENT_DATABASE");
    QP_CHECK(validate_backup(source));
    QP_CHECK(check_active_campaigns(database));

    const auto& live = database.path();
    // A bare file name has no parent path, which would leave no folder to put the backups and the
    // staging file in.
    if (!live.has_parent_path()) return fail("RESTORE_DATA_DIRECTORY_UNAVAILABLE");
    const auto directory = live.parent_path();

    const auto backups = directory / "backups";
    if (auto created = db::create_private_directory(backups); !created) {
        return fail("Unable to create safety backup directory: " + created.error());
    }
    const auto safety = free_safety_path(backups);
    QP_CHECK(create_backup(database, safety, "backups"));
    QP_RESTORE_STEP(SafetyCopyWritten);

    const auto staging = directory / kStagingName;
    if (auto cleared = clear_staging(staging); !cleared) {
        return fail("Unable to clear restore staging file: " + cleared.error());
    }
    if (auto copied = copy_private(source, staging); !copied) {
        return fail("Unable to stage restored database: " + copied.error());
    }
    QP_RESTORE_STEP(Staged);
    // The source may have changed since it was first validated; these staged bytes are the ones
    // that will go live.
    QP_CHECK(validate_backup(staging));
    QP_CHECK(prepare_staged_copy(staging, safety_name_of(safety)));
    // The connection used for preparing was closed when that function returned, so this flush
    // covers the migrated file and its audit row.
    if (auto synced = db::fsync_file(staging); !synced) return fail("Unable to stage restored database: " + synced.error());
    QP_RESTORE_STEP(StagedMigrated);

    auto gate = db::ConnectionGate::for_path(live);
    if (auto drained = gate->close_and_drain(); !drained) {
        return fail("Unable to checkpoint database before restore: " + drained.error());
    }
    QP_RESTORE_STEP(Drained);
    auto swapped = swap_in(database, staging);
    // Runs before the result is checked, so that the gate opens again after a failed swap too, and
    // is told which outcome it was.
    gate->reopen(swapped.has_value());
    QP_CHECK(swapped);

    return RestoreResult{db::path_text(source), db::path_text(safety), true};
}

}  // namespace qp::reports

#undef QP_RESTORE_STEP
