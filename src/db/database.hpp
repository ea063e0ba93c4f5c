// The handle to the local SQLite store "quillpost.sqlite3": the connection, the schema and the restore
// gate. Every operation takes its own connection through connect() and gives it up when it ends; the
// connection is then kept open, with its prepared statements, for a later operation, because opening
// one (reading the schema) costs far more than most operations. The tables are read and written by the
// stores of their domains, each with its SQL beside it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>

#include "common/result.hpp"
#include "db/sqlite.hpp"

namespace qp::db {

inline constexpr std::int64_t kSchemaVersion = 14;
inline constexpr const char* kDatabaseFileName = "quillpost.sqlite3";

class ConnectionGate;

class Database {
public:
    // Creates the data directory and brings the file to the current schema.
    static Result<Database> initialize(const std::filesystem::path& data_directory);

    explicit Database(std::filesystem::path path);

    const std::filesystem::path& path() const { return path_; }

    Result<Connection> connect() const;
    Status migrate() const;
    Result<std::int64_t> schema_version() const;

    // Restore coordination. Workers that start long jobs (campaigns, broadcasts) check
    // restore_in_progress() and hold back; after restored() the data in memory is stale until restart.
    bool restore_in_progress() const;
    bool restored() const;
    // Runs once on the restoring thread after a restore replaced the file (for instance to stop the
    // Telegram clients, which keep state of the replaced data).
    void on_restored(std::function<void()> listener) const;

private:
    std::filesystem::path path_;
    // The file's gate, found once: copies of the handle share it.
    std::shared_ptr<ConnectionGate> gate_;
};

}  // namespace qp::db
