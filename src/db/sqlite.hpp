// A small RAII layer over SQLite's C API. Errors are SQLite's own message text; callers put their own
// fixed sentence in front ("Unable to save application settings: " + error).
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"

struct sqlite3;
struct sqlite3_stmt;

namespace qp::db {

class Statement;

// One open connection, used by one thread for one operation. Closing happens in the destructor.
class Connection {
public:
    // Opens (creating when missing) with read-write, URI names, no per-connection mutex.
    static Result<Connection> open(const std::filesystem::path& path);
    // Opens read-only; used for files from outside (backups) that must never be changed.
    // The connection distrusts the file's schema (defensive mode, untrusted schema).
    static Result<Connection> open_read_only(const std::filesystem::path& path);
    // Opens an existing file from outside read-write (a staged restore), distrusting its schema
    // the same way. Never creates the file.
    static Result<Connection> open_untrusted(const std::filesystem::path& path);

    Connection() = default;
    Connection(Connection&& other) noexcept;
    Connection& operator=(Connection&& other) noexcept;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    ~Connection();

    // Runs one or more statements with no results to read.
    Status exec(std::string_view sql) const;
    Result<Statement> prepare(std::string_view sql) const;

    // Convenience for statements that answer one integer (COUNT(*), PRAGMA user_version, ...).
    Result<std::int64_t> query_int(std::string_view sql) const;
    // Convenience for statements that answer one text (PRAGMA journal_mode, ...).
    Result<std::string> query_text(std::string_view sql) const;

    std::int64_t last_insert_rowid() const;
    int changes() const;
    std::string last_error() const;
    // Whether the last failure was a full disk (or an exhausted quota): SQLite's own SQLITE_FULL, or an
    // I/O error whose system error says so. Lets a caller keep a connection that can still read.
    bool out_of_space() const;
    // Whether SQLite opened the file for reading only (a read-only file or file system), which it does
    // without a word when read-write was asked for; every write then fails.
    bool read_only() const;
    sqlite3* raw() const { return db_; }
    explicit operator bool() const { return db_ != nullptr; }

    // Keeps something alive for as long as the connection is open (the database's admission
    // token); released after the connection has been closed.
    void hold(std::shared_ptr<void> lease) { lease_ = std::move(lease); }

private:
    explicit Connection(sqlite3* db) : db_(db) {}
    void close();
    sqlite3* db_ = nullptr;
    std::shared_ptr<void> lease_;
};

// A prepared statement. Parameters are numbered from 1 ("?1", "?2", ...); columns from 0.
class Statement {
public:
    Statement() = default;
    Statement(Statement&& other) noexcept;
    Statement& operator=(Statement&& other) noexcept;
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    ~Statement();

    Statement& bind(int index, std::int64_t value);
    Statement& bind(int index, int value) { return bind(index, static_cast<std::int64_t>(value)); }
    Statement& bind(int index, bool value) { return bind(index, static_cast<std::int64_t>(value ? 1 : 0)); }
    Statement& bind(int index, double value);
    Statement& bind(int index, std::string_view value);
    Statement& bind(int index, const std::string& value) { return bind(index, std::string_view(value)); }
    Statement& bind(int index, const char* value) { return bind(index, std::string_view(value)); }
    Statement& bind(int index, const std::optional<std::string>& value);
    Statement& bind(int index, const std::optional<std::int64_t>& value);
    Statement& bind_null(int index);
    // The first failed bind since preparing, if any (step() would answer it). Lets a caller that reports
    // binding apart from running tell the two failures apart.
    const std::optional<std::string>& bind_error() const { return bind_error_; }
    // The number of host parameters the statement's text holds.
    int parameter_count() const;

    // true while a row is available; false when done. A bind error surfaces here.
    Result<bool> step();
    // Runs to completion, ignoring rows.
    Status run();
    Status reset();

    bool is_null(int column) const;
    std::int64_t int64(int column) const;
    double real(int column) const;
    std::string text(int column) const;  // NULL reads as ""
    std::optional<std::string> optional_text(int column) const;
    std::optional<std::int64_t> optional_int64(int column) const;
    bool boolean(int column) const { return int64(column) != 0; }

    // SQLite's storage class of a column of the current row.
    enum class Type { Integer, Real, Text, Blob, Null };
    Type type(int column) const;
    std::string column_name(int column) const;
    int column_count() const;
    // An error text when the column's storage class is not the wanted one (NULL allowed or not),
    // for decoders that must refuse a row rather than guess.
    std::optional<std::string> type_mismatch(int column, Type wanted, bool null_allowed = false) const;

private:
    friend class Connection;
    Statement(sqlite3_stmt* stmt, sqlite3* db) : stmt_(stmt), db_(db) {}
    sqlite3_stmt* stmt_ = nullptr;
    sqlite3* db_ = nullptr;
    std::optional<std::string> bind_error_;
};

// A transaction rolled back on destruction unless committed.
class Transaction {
public:
    // mode is "DEFERRED", "IMMEDIATE" or "EXCLUSIVE".
    static Result<Transaction> begin(const Connection& connection, std::string_view mode = "DEFERRED");
    Transaction(Transaction&& other) noexcept;
    Transaction& operator=(Transaction&&) = delete;
    Transaction(const Transaction&) = delete;
    ~Transaction();
    Status commit();

private:
    explicit Transaction(const Connection* connection) : connection_(connection) {}
    const Connection* connection_ = nullptr;
};

}  // namespace qp::db
