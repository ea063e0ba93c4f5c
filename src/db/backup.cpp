#include "db/backup.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>

#include "db/atomic_file.hpp"
#include "db/audit_log.hpp"
#include "db/files.hpp"
#include "db/read_paths.hpp"
#include "db/search_index.hpp"
#include "db/temp_files.hpp"
#include "logging/diagnostic_logger.hpp"

namespace qp::reports {

namespace {

using db::Connection;
using db::Statement;

std::string normalised(const std::filesystem::path& path) {
    std::string text = db::path_text(path);
    for (char& c : text) {
        if (c == '\\') c = '/';
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

Result<std::int64_t> int_of(const Connection& connection, const char* sql) { return connection.query_int(sql); }

const std::string kCreateFailed = "Unable to create database backup: ";
const std::string kReplaceFailed = "Unable to replace backup file: ";

#ifdef QP_TEST_HOOKS
std::function<void(BackupStep)>& backup_hook() {
    static std::function<void(BackupStep)> hook;
    return hook;
}
#define QP_BACKUP_STEP(step)                                 \
    do {                                                     \
        if (backup_hook()) backup_hook()(BackupStep::step); \
    } while (0)
#else
#define QP_BACKUP_STEP(step) \
    do {                     \
    } while (0)
#endif

// A backup takes the place of nothing or of an earlier file, never of anything else: renaming over a
// link, a device or a FIFO would silently turn it into a copy of the database (as root even /dev/null).
// Kept ahead of the copy so that a folder at the destination is reported before the database is read.
Status check_replaceable(const std::filesystem::path& destination) {
    if (auto status = db::check_replaceable(destination); !status) return fail(kReplaceFailed + status.error());
    return ok();
}

}  // namespace

#ifdef QP_TEST_HOOKS
void set_backup_hook(std::function<void(BackupStep)> hook) { backup_hook() = std::move(hook); }
#endif

Json to_json(const BackupResult& result) {
    Json json = Json::object();
    json["path"] = result.path;
    json["sizeBytes"] = result.size_bytes;
    json["createdAt"] = result.created_at;
    return json;
}

bool same_path(const std::filesystem::path& first, const std::filesystem::path& second) {
    return normalised(first) == normalised(second);
}

bool names_live_database(const db::Database& database, const std::filesystem::path& candidate) {
    const auto& live = database.path();
    if (same_path(live, candidate)) return true;

    const std::string name = live.filename().string();
    const std::string names[] = {name, name + "-wal", name + "-shm", name + "-journal"};
    // The same file under another name: a symbolic or hard link, "..", a relative form.
    if (auto target = db::file_id(candidate)) {
        for (const auto& live_name : names) {
            if (db::file_id(live.parent_path() / live_name) == target) return true;
        }
    }
    // A file that does not exist yet but would take one of those names in the database's directory.
    std::error_code error;
    const auto absolute = std::filesystem::absolute(candidate, error);
    if (error) return false;
    const auto live_directory = db::file_id(live.parent_path().empty() ? "." : live.parent_path());
    const auto candidate_directory = db::file_id(absolute.parent_path());
    if (!live_directory || live_directory != candidate_directory) return false;
    for (const auto& live_name : names) {
        if (absolute.filename() == live_name) return true;
    }
    return false;
}

Status validate_backup(const std::filesystem::path& path) {
    // Opened without waiting and judged on the descriptor: a FIFO is no backup, and must not hold the
    // thread until some other program writes to it.
    if (!open_regular_file(path)) return fail("BACKUP_FILE_NOT_FOUND");

    auto connection = Connection::open_read_only(path);
    if (!connection) return fail("Unable to open backup: " + connection.error());

    auto integrity = connection->query_text("PRAGMA integrity_check");
    if (!integrity) return fail("Unable to validate backup: " + integrity.error());
    if (*integrity != "ok") return fail("BACKUP_INTEGRITY_CHECK_FAILED");

    auto version = int_of(*connection, "PRAGMA user_version");
    if (!version) return fail("Unable to inspect backup version: " + version.error());
    if (*version < 1 || *version > db::kSchemaVersion) return fail("BACKUP_SCHEMA_UNSUPPORTED");

    auto settings = int_of(*connection,
                           "SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name = 'app_settings'");
    if (!settings) return fail("Unable to inspect backup contents: " + settings.error());
    if (*settings == 0) return fail("BACKUP_CONTENT_INVALID");

    // A backup comes from outside: schema objects that run code when the restored database is used
    // (triggers, views, virtual tables) have no place in one.
    auto active_objects = int_of(*connection,
                                 "SELECT COUNT(*) FROM sqlite_master WHERE type IN ('trigger', 'view') OR "
                                 "(type = 'table' AND sql LIKE 'CREATE VIRTUAL TABLE%')");
    if (!active_objects) return fail("Unable to inspect backup contents: " + active_objects.error());
    if (*active_objects != 0) return fail("BACKUP_CONTENT_INVALID");
    return ok();
}

Result<BackupResult> create_backup(const db::Database& database, const std::filesystem::path& destination,
                                   const std::filesystem::path& own_area) {
    if (same_path(database.path(), destination)) return fail("BACKUP_CANNOT_REPLACE_DATABASE");
    // A relative path would be resolved against whatever the process's working directory happens to be.
    if (!destination.is_absolute()) {
        return fail(kCreateFailed + "the destination must be an absolute path");
    }
    const auto& live = database.path();
    const auto data_directory = live.has_parent_path() ? live.parent_path() : ".";
    // The application's own files are refused before a folder is created for the copy; any other
    // objection to the destination is reported by the steps below in their own words.
    if (auto target = db::check_target(data_directory, destination, own_area); !target) {
        if (target.error() == db::kTargetIsDatabase) return fail("BACKUP_CANNOT_REPLACE_DATABASE");
        if (db::is_refused_target(target.error())) return fail(kReplaceFailed + target.error());
    }

    std::error_code error;
    std::filesystem::create_directories(destination.parent_path(), error);
    if (error) return fail("Unable to create backup directory: " + error.message());
    QP_CHECK(check_replaceable(destination));

    // The copy is private from the first byte whatever the umask: it is the whole database. VACUUM INTO
    // accepts the existing empty temporary file and keeps its mode.
    bool started = false;
    std::optional<std::string> copy_failure;
    std::int64_t size = 0;
    const auto copy = [&](const std::filesystem::path& temporary) -> Status {
        started = true;
        const auto copied = [&]() -> Status {
            QP_BACKUP_STEP(TemporaryCreated);
            {
                auto connection = QP_TRY(database.connect());
                auto vacuum = connection.prepare("VACUUM INTO ?1");
                if (!vacuum) return fail(kCreateFailed + vacuum.error());
                vacuum->bind(1, temporary.string());
                if (auto ran = vacuum->run(); !ran) return fail(kCreateFailed + ran.error());
            }
            {
                auto written = db::Connection::open(temporary);
                if (!written) return fail(kCreateFailed + written.error());
                if (auto stripped = db::strip_kept_totals(*written); !stripped) {
                    return fail(kCreateFailed + stripped.error());
                }
            }
            // The copy holds the tables and their indexes only: the search index, with the triggers that
            // keep it, is built again from the contacts when the copy is restored.
            if (auto stripped = db::strip_contact_search_index(temporary); !stripped) {
                return fail(kCreateFailed + stripped.error());
            }
            if (auto synced = db::fsync_file(temporary); !synced) return fail(kCreateFailed + synced.error());
            QP_BACKUP_STEP(Written);
            QP_CHECK(validate_backup(temporary));
            struct stat written {};
            if (::stat(temporary.c_str(), &written) != 0) {
                return fail("Unable to inspect backup: " + db::system_error_text(errno));
            }
            size = written.st_size;
            QP_BACKUP_STEP(Validated);
            return ok();
        }();
        if (!copied) copy_failure = copied.error();
        return copied;
    };
    const db::ReplaceOptions options{own_area, true, [] { QP_BACKUP_STEP(Renamed); }};
    if (auto replaced = db::replace_file_atomically(data_directory, destination, copy, options); !replaced) {
        if (copy_failure) return fail(*copy_failure);
        if (replaced.error() == db::kTargetIsDatabase) return fail("BACKUP_CANNOT_REPLACE_DATABASE");
        return fail((started ? kReplaceFailed : kCreateFailed) + replaced.error());
    }

    BackupResult result{db::path_text(destination), size, logging::current_utc_time()};

    {
        auto connection = QP_TRY(database.connect());
        auto record = connection.prepare(
            "INSERT INTO backup_history (file_path, backup_type, size_bytes) VALUES (?1, 'manual', ?2)");
        if (!record) return fail("Unable to record backup: " + record.error());
        record->bind(1, result.path).bind(2, size);
        if (auto ran = record->run(); !ran) return fail("Unable to record backup: " + ran.error());
    }
    QP_CHECK(db::AuditLog(database).write("backup_created", Json{{"sizeBytes", size}}.dump()));
    return result;
}

}  // namespace qp::reports

#undef QP_BACKUP_STEP
