// A small RAII layer over SQLite's C API. Errors are SQLite's own message text; callers put their own
// fixed sentence in front ("Unable to save application settings: " + error).
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/result.hpp"

struct sqlite3;
struct sqlite3_stmt;

namespace qp::db {

class Statement;
class Connection;

namespace detail {
struct StatementCache;
}

// Takes an open connection back when its operation ends, to hand it to the next one.
class ConnectionKeeper {
public:
    virtual ~ConnectionKeeper() = default;
    // Called from the connection's destructor with the connection moved out of it; the keeper either
    // keeps it or lets it close.
    virtual void keep(Connection connection) = 0;
};

// One open connection, used by one thread for one operation. Closing happens in the destructor, unless
// a keeper takes the connection back for a later operation. A prepared statement is kept with its
// connection once it is done and handed out again when the same text is prepared anew.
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
    // The handle for calls of SQLite's own API. Whatever such a call changes cannot be seen from
    // here, so a connection whose handle was handed out is closed, never kept for another operation.
    sqlite3* raw() const {
        changed_ = true;
        return db_;
    }
    // The handle for sqlite3_interrupt from another thread while this connection serves its operation,
    // and for nothing else: unlike raw() it leaves the connection fit to keep. An interrupt can outlive
    // the statement it was meant for, so a connection that may have been interrupted must be closed
    // after its operation: call close_after_use() for it.
    sqlite3* interrupt_handle() const { return db_; }
    // Closes the connection when its operation ends instead of handing it back to be kept (one that an
    // interrupt may still reach, or one whose page cache a big job filled).
    void close_after_use() const { changed_ = true; }
    explicit operator bool() const { return db_ != nullptr; }

    // Keeps something alive for as long as the connection serves its operation (the database's
    // admission token); released after the connection has been closed or given back to its keeper.
    // Returns the lease held before.
    std::shared_ptr<void> hold(std::shared_ptr<void> lease) { return std::exchange(lease_, std::move(lease)); }

    // From now on the connection goes back to keeper when it ends, provided it is as it was at this
    // call: no transaction open, no statement of it still alive, no pragma, attachment or temporary
    // object made on it, no raw handle handed out. The note is the keeper's own, to read back.
    void keep_with(std::shared_ptr<ConnectionKeeper> keeper, std::shared_ptr<const void> note = {});
    const std::shared_ptr<const void>& keep_note() const { return keep_note_; }

private:
    friend class Transaction;
    explicit Connection(sqlite3* db);
    void close();
    // Goes back to the keeper when there is one and the connection is fit to keep; closes otherwise.
    void give_up();
    bool reusable() const;
    void note_changes(std::string_view sql) const;
    sqlite3* db_ = nullptr;
    std::shared_ptr<void> lease_;
    std::shared_ptr<detail::StatementCache> cache_;
    std::shared_ptr<ConnectionKeeper> keeper_;
    std::shared_ptr<const void> keep_note_;
    mutable bool changed_ = false;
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
    void release();
    sqlite3_stmt* stmt_ = nullptr;
    sqlite3* db_ = nullptr;
    std::optional<std::string> bind_error_;
    // Where the statement goes back when it is done (null: it is finalized).
    std::shared_ptr<detail::StatementCache> cache_;
    std::vector<sqlite3_stmt*>* slot_ = nullptr;
    std::uint64_t epoch_ = 0;
    bool schema_change_ = false;
};

// A transaction rolled back on destruction unless committed.
class Transaction {
public:
    // A read snapshot: every statement until the end sees the file as it was at the first read. Only for
    // reading. SQLite cannot turn it into a write once another connection has committed meanwhile, and
    // fails that at once ("database is locked") without waiting out the busy time-out, so a transaction
    // that writes begins with write_transaction() below.
    static Result<Transaction> begin(const Connection& connection);
    Transaction(Transaction&& other) noexcept;
    Transaction& operator=(Transaction&&) = delete;
    Transaction(const Transaction&) = delete;
    ~Transaction();
    Status commit();

private:
    friend Result<Transaction> write_transaction(const Connection& connection);
    static Result<Transaction> open(const Connection& connection, std::string_view sql);
    explicit Transaction(const Connection* connection) : connection_(connection) {}
    const Connection* connection_ = nullptr;
};

// The one way to begin a transaction that writes: it takes the write lock before its first statement
// (BEGIN IMMEDIATE), so a busy file is waited out for the connection's busy time-out, and what the
// transaction reads cannot be moved on by another writer before it writes. Fails with SQLite's text
// ("database is locked") when the lock stays taken past the time-out; callers put their own prefix first.
Result<Transaction> write_transaction(const Connection& connection);

}  // namespace qp::db
