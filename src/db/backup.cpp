#include "db/backup.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "db/atomic_file.hpp"
#include "db/audit_log.hpp"
#include "db/files.hpp"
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
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return fail("BACKUP_FILE_NOT_FOUND");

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

Result<BackupResult> create_backup(const db::Database& database, const std::filesystem::path& destination) {
    if (names_live_database(database, destination)) return fail("BACKUP_CANNOT_REPLACE_DATABASE");
    // A relative path would be resolved against whatever the process's working directory happens to be.
    if (!destination.is_absolute()) {
        return fail(kCreateFailed + "the destination must be an absolute path");
    }

    std::error_code error;
    std::filesystem::create_directories(destination.parent_path(), error);
    if (error) return fail("Unable to create backup directory: " + error.message());
    QP_CHECK(check_replaceable(destination));

    // Private from the first byte, and recorded so that a kill never leaves it in the operator's folder.
    // VACUUM INTO accepts an existing empty file and keeps its mode.
    const auto& live = database.path();
    auto temporary = db::TemporaryFile::create(live.has_parent_path() ? live.parent_path() : ".", destination);
    if (!temporary) return fail(kCreateFailed + temporary.error());
    QP_BACKUP_STEP(TemporaryCreated);

    {
        auto connection = QP_TRY(database.connect());
        auto vacuum = connection.prepare("VACUUM INTO ?1");
        if (!vacuum) return fail(kCreateFailed + vacuum.error());
        vacuum->bind(1, temporary->path().string());
        if (auto ran = vacuum->run(); !ran) return fail(kCreateFailed + ran.error());
    }
    if (auto synced = db::fsync_file(temporary->path()); !synced) return fail(kCreateFailed + synced.error());
    QP_BACKUP_STEP(Written);
    QP_CHECK(validate_backup(temporary->path()));

    struct stat written {};
    if (::stat(temporary->path().c_str(), &written) != 0) {
        return fail("Unable to inspect backup: " + db::system_error_text(errno));
    }
    const std::int64_t size = written.st_size;
    QP_BACKUP_STEP(Validated);

    // Looked at again just before the rename: the copy took a while, and the folder is the operator's.
    QP_CHECK(check_replaceable(destination));
    if (auto renamed = temporary->rename_to(destination); !renamed) return fail(kReplaceFailed + renamed.error());
    (void)db::fsync_directory(destination.parent_path());
    QP_BACKUP_STEP(Renamed);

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
