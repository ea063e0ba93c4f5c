#include "db/sqlite.hpp"
#include "db/failure.hpp"

#include <sqlite3.h>

#include <fmt/format.h>

#include <cerrno>
#include <cctype>
#include <atomic>
#include <functional>
#include <unordered_map>

namespace qp::db {

namespace detail {

// The finished statements of one connection, by their SQL text. Only the thread that uses the
// connection touches it; handing the connection to another thread goes through the keeper's lock.
struct StatementCache {
    struct Hash {
        using is_transparent = void;
        std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
    };
    std::unordered_map<std::string, std::vector<sqlite3_stmt*>, Hash, std::equal_to<>> idle;
    bool open = true;
    // The schema the kept statements were compiled against (see schema_epoch).
    std::uint64_t epoch = 0;

    // Finalizes the kept statements but keeps their texts: a statement still out points into them.
    void flush() {
        for (auto& [sql, statements] : idle) {
            for (auto* statement : statements) sqlite3_finalize(statement);
            statements.clear();
        }
    }

    void finalize_all() {
        open = false;
        for (auto& [sql, statements] : idle) {
            for (auto* statement : statements) sqlite3_finalize(statement);
        }
        idle.clear();
    }
    ~StatementCache() { finalize_all(); }
};

}  // namespace detail

namespace {

// SQLite words a write that ran out of space as a bare "disk I/O error" whenever it was not one of the
// database's own pages (the WAL's shared-memory index, for one), which is what every connection meets
// first on a full disk. The operator needs to hear that freeing space is the cure, so the cause is
// named after SQLite's own words.
const char* space_cause(sqlite3* db) {
    if (db == nullptr || (sqlite3_extended_errcode(db) & 0xff) != SQLITE_IOERR) return nullptr;
    switch (sqlite3_system_errno(db)) {
        case ENOSPC: return "the disk is full";
        case EDQUOT: return "the disk quota is used up";
        default: return nullptr;
    }
}

std::string with_cause(sqlite3* db, std::string text) {
    if (const char* cause = space_cause(db)) return text + " (" + cause + ")";
    return text;
}

std::string message_of(sqlite3* db) { return db ? with_cause(db, sqlite3_errmsg(db)) : "out of memory"; }

// The primary result code of the failure this layer reported last on this thread. SQLite's own code
// goes with the next call on the connection, and a failed write is always followed by some (statements
// reset as they are put away, the rollback), so it is kept here the moment the failure is reported.
thread_local int last_failure = SQLITE_OK;

std::string failure_of(sqlite3* db) {
    last_failure = db ? sqlite3_extended_errcode(db) & 0xff : SQLITE_NOMEM;
    return message_of(db);
}

// Files from outside may carry a hostile schema: defensive mode refuses writes that corrupt the file
// on purpose, and an untrusted schema keeps triggers, views and schema expressions from calling
// functions with side effects.
Status distrust_schema(sqlite3* db) {
    int applied = 0;
    if (sqlite3_db_config(db, SQLITE_DBCONFIG_DEFENSIVE, 1, &applied) != SQLITE_OK || applied != 1) {
        return fail("defensive mode is unavailable");
    }
    if (sqlite3_db_config(db, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, &applied) != SQLITE_OK || applied != 0) {
        return fail("untrusted schema mode is unavailable");
    }
    return ok();
}

// Distinct statement texts a connection keeps, and finished statements of one text: the stores use a
// few dozen texts each, and a text is rarely prepared twice at the same time.
constexpr std::size_t kCachedTexts = 256;
constexpr std::size_t kCachedPerText = 4;

// Counts the schema changes made through any connection of this process. SQLite recompiles a kept
// statement whose tables changed only when it runs, so a table dropped in between would fail the run
// instead of the prepare; statements kept from before a change are therefore dropped and prepared anew.
std::atomic<std::uint64_t> schema_epoch{0};

bool word_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_'; }

// Whether sql holds word as a whole word, in any letter case.
bool has_word(std::string_view sql, std::string_view word) {
    for (std::size_t at = 0; at + word.size() <= sql.size(); ++at) {
        if (at > 0 && word_char(sql[at - 1])) continue;
        std::size_t i = 0;
        while (i < word.size() && std::toupper(static_cast<unsigned char>(sql[at + i])) == word[i]) ++i;
        if (i < word.size()) continue;
        if (at + i < sql.size() && word_char(sql[at + i])) continue;
        return true;
    }
    return false;
}

// Statements that leave something behind on the connection itself (a pragma's setting, an attached
// file, a temporary table), which the next operation on a kept connection would inherit.
bool changes_connection(std::string_view sql) {
    for (std::string_view word : {"PRAGMA", "ATTACH", "DETACH", "TEMP", "TEMPORARY"}) {
        if (has_word(sql, word)) return true;
    }
    return false;
}

bool changes_schema(std::string_view sql) {
    for (std::string_view word : {"CREATE", "DROP", "ALTER"}) {
        if (has_word(sql, word)) return true;
    }
    return false;
}

Result<Connection> open_with(const std::filesystem::path& path, int flags, bool untrusted,
                             Connection (*make)(sqlite3*)) {
    sqlite3* db = nullptr;
    int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
    if (rc != SQLITE_OK) {
        std::string text = db ? message_of(db) : sqlite3_errstr(rc);
        sqlite3_close_v2(db);
        return fail(std::move(text));
    }
    sqlite3_extended_result_codes(db, 1);
    if (untrusted) {
        if (auto status = distrust_schema(db); !status) {
            sqlite3_close_v2(db);
            return fail(status.error());
        }
    }
    return make(db);
}

}  // namespace

// --- Connection ---

Connection::Connection(sqlite3* db) : db_(db), cache_(std::make_shared<detail::StatementCache>()) {}

Result<Connection> Connection::open(const std::filesystem::path& path) {
    return open_with(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX,
                     false, [](sqlite3* db) { return Connection(db); });
}

Result<Connection> Connection::open_read_only(const std::filesystem::path& path) {
    return open_with(path, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, true,
                     [](sqlite3* db) { return Connection(db); });
}

Result<Connection> Connection::open_untrusted(const std::filesystem::path& path) {
    return open_with(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, true,
                     [](sqlite3* db) { return Connection(db); });
}

Connection::Connection(Connection&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)),
      lease_(std::move(other.lease_)),
      cache_(std::move(other.cache_)),
      keeper_(std::move(other.keeper_)),
      keep_note_(std::move(other.keep_note_)),
      changed_(other.changed_) {}

Connection& Connection::operator=(Connection&& other) noexcept {
    if (this != &other) {
        give_up();
        db_ = std::exchange(other.db_, nullptr);
        lease_ = std::move(other.lease_);
        cache_ = std::move(other.cache_);
        keeper_ = std::move(other.keeper_);
        keep_note_ = std::move(other.keep_note_);
        changed_ = other.changed_;
    }
    return *this;
}

Connection::~Connection() { give_up(); }

void Connection::give_up() {
    if (keeper_ && reusable()) {
        auto keeper = std::move(keeper_);
        keeper->keep(std::move(*this));
        return;
    }
    close();
}

bool Connection::reusable() const {
    // The cache is shared with the statements still alive: a kept connection must have none.
    return db_ != nullptr && !changed_ && sqlite3_get_autocommit(db_) != 0 && cache_ && cache_.use_count() == 1;
}

void Connection::keep_with(std::shared_ptr<ConnectionKeeper> keeper, std::shared_ptr<const void> note) {
    keeper_ = std::move(keeper);
    keep_note_ = std::move(note);
    changed_ = false;
}

void Connection::note_changes(std::string_view sql) const {
    if (!changed_ && changes_connection(sql)) changed_ = true;
}

void Connection::close() {
    if (db_) {
        if (cache_) cache_->finalize_all();
        sqlite3_close_v2(db_);
        db_ = nullptr;
    }
    cache_.reset();
    keeper_.reset();
    // The lease goes only after the file has been closed.
    lease_.reset();
}

Status Connection::exec(std::string_view sql) const {
    note_changes(sql);
    std::string text(sql);
    char* error = nullptr;
    int rc = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &error);
    if (changes_schema(sql)) ++schema_epoch;
    if (rc != SQLITE_OK) {
        last_failure = rc & 0xff;
        std::string message = error ? with_cause(db_, error) : message_of(db_);
        sqlite3_free(error);
        return fail(std::move(message));
    }
    return ok();
}

Result<Statement> Connection::prepare(std::string_view sql) const {
    if (cache_ && cache_->open) {
        if (const auto epoch = schema_epoch.load(); cache_->epoch != epoch) {
            cache_->flush();
            cache_->epoch = epoch;
        }
        if (auto found = cache_->idle.find(sql); found != cache_->idle.end() && !found->second.empty()) {
            Statement statement(found->second.back(), db_);
            found->second.pop_back();
            statement.cache_ = cache_;
            statement.slot_ = &found->second;
            statement.epoch_ = cache_->epoch;
            return statement;
        }
    }
    // A statement that changes the connection is neither kept nor makes the connection one to keep.
    const bool changes = changes_connection(sql);
    if (changes) changed_ = true;
    const bool keep = !changes && cache_ && cache_->open &&
                      (cache_->idle.size() < kCachedTexts || cache_->idle.contains(sql));
    sqlite3_stmt* stmt = nullptr;
    int rc = sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()), keep ? SQLITE_PREPARE_PERSISTENT : 0,
                                &stmt, nullptr);
    if (rc != SQLITE_OK) {
        sqlite3_finalize(stmt);
        return fail(failure_of(db_));
    }
    if (!stmt) return fail("empty statement");
    Statement statement(stmt, db_);
    statement.schema_change_ = changes_schema(sql);
    if (keep && !statement.schema_change_) {
        statement.cache_ = cache_;
        statement.slot_ = &cache_->idle.try_emplace(std::string(sql)).first->second;
        statement.epoch_ = cache_->epoch;
    }
    return statement;
}

Result<std::int64_t> Connection::query_int(std::string_view sql) const {
    auto statement = QP_TRY(prepare(sql));
    bool row = QP_TRY(statement.step());
    if (!row) return fail("query returned no rows");
    if (statement.type(0) != Statement::Type::Integer) {
        if (auto mismatch = statement.type_mismatch(0, Statement::Type::Integer)) return fail(*mismatch);
    }
    return statement.int64(0);
}

Result<std::string> Connection::query_text(std::string_view sql) const {
    auto statement = QP_TRY(prepare(sql));
    bool row = QP_TRY(statement.step());
    if (!row) return fail("query returned no rows");
    return statement.text(0);
}

std::int64_t Connection::last_insert_rowid() const { return sqlite3_last_insert_rowid(db_); }

int Connection::changes() const { return sqlite3_changes(db_); }

std::string Connection::last_error() const { return message_of(db_); }

bool Connection::out_of_space() const {
    return db_ != nullptr && ((sqlite3_extended_errcode(db_) & 0xff) == SQLITE_FULL || space_cause(db_) != nullptr);
}

bool last_failure_refused_rows() {
    switch (last_failure) {
        case SQLITE_CONSTRAINT:
        case SQLITE_TOOBIG:
        case SQLITE_MISMATCH: return true;
        default: return false;
    }
}

bool Connection::read_only() const { return db_ != nullptr && sqlite3_db_readonly(db_, "main") == 1; }

// --- Statement ---

Statement::Statement(Statement&& other) noexcept
    : stmt_(std::exchange(other.stmt_, nullptr)),
      db_(other.db_),
      bind_error_(std::move(other.bind_error_)),
      cache_(std::move(other.cache_)),
      slot_(std::exchange(other.slot_, nullptr)),
      epoch_(other.epoch_),
      schema_change_(other.schema_change_) {}

Statement& Statement::operator=(Statement&& other) noexcept {
    if (this != &other) {
        release();
        stmt_ = std::exchange(other.stmt_, nullptr);
        db_ = other.db_;
        bind_error_ = std::move(other.bind_error_);
        cache_ = std::move(other.cache_);
        slot_ = std::exchange(other.slot_, nullptr);
        epoch_ = other.epoch_;
        schema_change_ = other.schema_change_;
    }
    return *this;
}

Statement::~Statement() { release(); }

void Statement::release() {
    if (stmt_ && cache_ && cache_->open && slot_ && epoch_ == cache_->epoch && epoch_ == schema_epoch.load() &&
        slot_->size() < kCachedPerText) {
        // Reset, so that a kept statement holds no read snapshot open and binds nothing of this use.
        sqlite3_reset(stmt_);
        sqlite3_clear_bindings(stmt_);
        slot_->push_back(stmt_);
    } else {
        sqlite3_finalize(stmt_);
    }
    stmt_ = nullptr;
    cache_.reset();
    slot_ = nullptr;
}

namespace {
void note_bind(int rc, sqlite3* db, std::optional<std::string>& error) {
    if (rc != SQLITE_OK && !error) {
        last_failure = rc & 0xff;
        error = sqlite3_errmsg(db);
    }
}
}  // namespace

Statement& Statement::bind(int index, std::int64_t value) {
    note_bind(sqlite3_bind_int64(stmt_, index, value), db_, bind_error_);
    return *this;
}

Statement& Statement::bind(int index, double value) {
    note_bind(sqlite3_bind_double(stmt_, index, value), db_, bind_error_);
    return *this;
}

Statement& Statement::bind(int index, std::string_view value) {
    note_bind(sqlite3_bind_text64(stmt_, index, value.data(), value.size(), SQLITE_TRANSIENT, SQLITE_UTF8), db_,
              bind_error_);
    return *this;
}

Statement& Statement::bind(int index, const std::optional<std::string>& value) {
    return value ? bind(index, std::string_view(*value)) : bind_null(index);
}

Statement& Statement::bind(int index, const std::optional<std::int64_t>& value) {
    return value ? bind(index, *value) : bind_null(index);
}

Statement& Statement::bind_null(int index) {
    note_bind(sqlite3_bind_null(stmt_, index), db_, bind_error_);
    return *this;
}

int Statement::parameter_count() const { return sqlite3_bind_parameter_count(stmt_); }

Result<bool> Statement::step() {
    if (bind_error_) return fail(*bind_error_);
    int rc = sqlite3_step(stmt_);
    if (schema_change_) ++schema_epoch;
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    return fail(failure_of(db_));
}

Status Statement::run() {
    while (true) {
        bool row = QP_TRY(step());
        if (!row) return ok();
    }
}

Status Statement::reset() {
    if (sqlite3_reset(stmt_) != SQLITE_OK) return fail(failure_of(db_));
    return ok();
}

bool Statement::is_null(int column) const { return sqlite3_column_type(stmt_, column) == SQLITE_NULL; }

std::int64_t Statement::int64(int column) const { return sqlite3_column_int64(stmt_, column); }

double Statement::real(int column) const { return sqlite3_column_double(stmt_, column); }

std::string Statement::text(int column) const {
    const unsigned char* data = sqlite3_column_text(stmt_, column);
    if (!data) return {};
    return std::string(reinterpret_cast<const char*>(data), static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column)));
}

std::optional<std::string> Statement::optional_text(int column) const {
    if (is_null(column)) return std::nullopt;
    return text(column);
}

std::optional<std::int64_t> Statement::optional_int64(int column) const {
    if (is_null(column)) return std::nullopt;
    return int64(column);
}

Statement::Type Statement::type(int column) const {
    switch (sqlite3_column_type(stmt_, column)) {
        case SQLITE_INTEGER: return Type::Integer;
        case SQLITE_FLOAT: return Type::Real;
        case SQLITE_TEXT: return Type::Text;
        case SQLITE_BLOB: return Type::Blob;
        default: return Type::Null;
    }
}

std::string Statement::column_name(int column) const {
    const char* name = sqlite3_column_name(stmt_, column);
    return name ? name : "";
}

int Statement::column_count() const { return sqlite3_column_count(stmt_); }

namespace {
const char* type_name(Statement::Type type) {
    switch (type) {
        case Statement::Type::Integer: return "Integer";
        case Statement::Type::Real: return "Real";
        case Statement::Type::Text: return "Text";
        case Statement::Type::Blob: return "Blob";
        case Statement::Type::Null: return "Null";
    }
    return "Null";
}
}  // namespace

std::optional<std::string> Statement::type_mismatch(int column, Type wanted, bool null_allowed) const {
    Type actual = type(column);
    if (actual == wanted || (null_allowed && actual == Type::Null)) return std::nullopt;
    return fmt::format("Invalid column type {} at index: {}, name: {}", type_name(actual), column, column_name(column));
}

// --- Transaction ---

Result<Transaction> Transaction::open(const Connection& connection, std::string_view sql) {
    QP_CHECK(connection.exec(sql));
    return Transaction(&connection);
}

Result<Transaction> Transaction::begin(const Connection& connection) { return open(connection, "BEGIN DEFERRED"); }

Result<Transaction> write_transaction(const Connection& connection) {
    return Transaction::open(connection, "BEGIN IMMEDIATE");
}

Transaction::Transaction(Transaction&& other) noexcept : connection_(std::exchange(other.connection_, nullptr)) {}

Transaction::~Transaction() {
    if (connection_ && !sqlite3_get_autocommit(connection_->db_)) {
        (void)connection_->exec("ROLLBACK");
    }
}

Status Transaction::commit() {
    const Connection* connection = std::exchange(connection_, nullptr);
    if (!connection) return fail("transaction already finished");
    auto status = connection->exec("COMMIT");
    if (!status) {
        // A failed COMMIT may leave the transaction open; never leave it dangling.
        if (!sqlite3_get_autocommit(connection->db_)) (void)connection->exec("ROLLBACK");
        return status;
    }
    return ok();
}

}  // namespace qp::db
