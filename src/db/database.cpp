#include "db/database.hpp"

#include <sqlite3.h>
#include <sys/stat.h>

#include "db/connection_gate.hpp"
#include "db/files.hpp"
#include "db/migrations.hpp"

namespace qp::db {

namespace {
constexpr int kBusyTimeoutMs = 5000;
const char* const kOpenFailed = "Unable to open the local database: ";
// SQLite opens a file it may not write for reading only, and says so only at the first write: at
// start-up that is a migration step or the clean-up after it, whose words would blame the wrong step.
const char* const kReadOnly = "Unable to open the local database: the database file is read-only and cannot be written.";
}  // namespace

Result<Database> Database::initialize(const std::filesystem::path& data_directory) {
    if (auto created = create_private_directory(data_directory); !created) {
        return fail("Unable to create the application data directory: " + created.error());
    }
    // The directory holds the database, sessions and backups: private to the operator whoever made it.
    ::chmod(data_directory.c_str(), 0700);
    Database database(data_directory / kDatabaseFileName);
    // A start begins with connections of its own, opened and configured now, whatever an earlier
    // start in this process kept open.
    database.gate_->close_kept();
    QP_CHECK(database.migrate());
    return database;
}

Database::Database(std::filesystem::path path) : path_(std::move(path)), gate_(ConnectionGate::for_path(path_)) {}

Result<Connection> Database::connect() const {
    auto lease = gate_->admit();
    if (!lease) return fail(kOpenFailed + lease.error());
    if (auto kept = gate_->take_kept(path_)) {
        kept->hold(std::move(*lease));
        return std::move(*kept);
    }
    // Created private before SQLite opens it, so the journal files SQLite creates beside it follow.
    if (auto created = create_private_file_if_missing(path_); !created) return fail(kOpenFailed + created.error());
    auto connection = Connection::open(path_);
    if (!connection) return fail(kOpenFailed + connection.error());
    connection->hold(std::move(*lease));
    // The busy time-out goes first: the journal-mode pragma already needs a lock, and without the
    // time-out a connection opened while another one writes would fail at once instead of waiting.
    if (int rc = sqlite3_busy_timeout(connection->raw(), kBusyTimeoutMs); rc != SQLITE_OK) {
        return fail(std::string("Unable to configure database timeout: ") + sqlite3_errstr(rc));
    }

    if (auto status = connection->exec("PRAGMA foreign_keys = ON"); !status) {
        return fail("Unable to enable database foreign keys: " + status.error());
    }
    auto mode = connection->query_text("PRAGMA journal_mode = WAL");
    if ((!mode || *mode != "wal") && connection->read_only()) return fail(kReadOnly);
    if (!mode) {
        // On a full disk a file still in its rollback-journal mode cannot be switched to WAL, yet it reads
        // as before: the connection is kept so that what is stored stays visible, and each write fails by
        // itself, naming the full disk. A file already in WAL mode that cannot get its shared-memory index
        // cannot be read either and fails here.
        const bool still_reads = connection->out_of_space() && connection->query_int("SELECT count(*) FROM sqlite_schema");
        if (!still_reads) return fail("Unable to enable database WAL mode: " + mode.error());
    } else if (*mode != "wal") {
        return fail("Unable to enable database WAL mode: the journal mode stayed " + *mode);
    }
    if (auto status = connection->exec("PRAGMA synchronous = FULL"); !status) {
        return fail("Unable to configure database durability: " + status.error());
    }
    // Only a connection configured in full is kept: one that stayed out of WAL mode on a full disk, or
    // that can only read, is opened anew each time until the file is writable again.
    if (mode && !connection->read_only()) gate_->keep_after_use(*connection, path_);
    return connection;
}

Status Database::migrate() const {
    auto connection = QP_TRY(connect());
    if (connection.read_only()) return fail(kReadOnly);
    return migrate_connection(connection);
}

Result<std::int64_t> Database::schema_version() const {
    auto connection = QP_TRY(connect());
    auto version = connection.query_int("PRAGMA user_version");
    if (!version) return fail("Unable to read database schema version: " + version.error());
    return *version;
}

bool Database::restore_in_progress() const { return gate_->is_closed(); }

bool Database::restored() const { return gate_->was_restored(); }

void Database::on_restored(std::function<void()> listener) const { gate_->on_restored(std::move(listener)); }

}  // namespace qp::db
