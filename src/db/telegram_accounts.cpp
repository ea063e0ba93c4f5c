/*
 * Keeps the telegram_accounts table behind Database: it lists, creates, deletes, renames and
 * updates accounts, and moves the mark of the active one. Each Database method here opens its own
 * connection, so work that must hold together stays inside one method. Reads of whole accounts go
 * through list_accounts, which checks and decodes row by row; find_account searches that list, and
 * both creation and deletion rely on it for the record they return. Creation, deletion and
 * activation touch the active mark inside a transaction, because it depends on more than one row.
 * Failures come back as text, mostly with a prefix naming the operation.
 */
#include <limits>

#include "db/database.hpp"

namespace qp::db {

namespace {

constexpr const char* kAccountNotFound = "Telegram account was not found.";

// decode_account reads these columns by position, from 0 for id to 15 for created_at. A column
// added, dropped or moved here needs the same change in kExpected and in the reads there. The
// active account comes first, the others from oldest to newest.
constexpr const char* kAccountColumns =
    "SELECT id, account_uuid, api_id, local_label, telegram_user_id, display_name, username, masked_phone, "
    "session_directory, authorization_state, authorization_hint, connection_state, is_active, last_error, "
    "last_connected_at, created_at FROM telegram_accounts ORDER BY is_active DESC, created_at ASC";

// An empty optional becomes an explicit JSON null, so the key stays in the object.
Json optional_json(const std::optional<std::string>& value) { return value ? Json(*value) : Json(nullptr); }

// A row that does not fit the record fails the whole list: a guessed value would reach TDLib.
Result<TelegramAccount> decode_account(const Statement& row) {
    using Type = Statement::Type;
    struct Expected {
        int column;
        Type type;
        bool nullable;
    };
    // Nullable entries are exactly the columns read with optional_text below: 4, 6, 7, 10, 13 and
    // 14. The two must stay in step, or a NULL would reach a plain read or a permitted NULL would
    // be refused.
    static constexpr Expected kExpected[] = {
        {0, Type::Integer, false}, {1, Type::Text, false},  {2, Type::Integer, false}, {3, Type::Text, false},
        {4, Type::Text, true},     {5, Type::Text, false},  {6, Type::Text, true},     {7, Type::Text, true},
        {8, Type::Text, false},    {9, Type::Text, false},  {10, Type::Text, true},    {11, Type::Text, false},
        {12, Type::Integer, false}, {13, Type::Text, true}, {14, Type::Text, true},    {15, Type::Text, false},
    };
    // The whole row is checked before a value is read, because an ordinary SQLite column can hold
    // a type other than its declared one. The first mismatch ends the decoding.
    for (const auto& expected : kExpected) {
        if (auto mismatch = row.type_mismatch(expected.column, expected.type, expected.nullable)) return fail(*mismatch);
    }
    // The column is read at 64 bits and checked before it is narrowed: 2147483647 passes, while
    // 2147483648 fails here instead of turning into a different id in the cast.
    const std::int64_t api_id = row.int64(2);
    if (api_id < std::numeric_limits<std::int32_t>::min() || api_id > std::numeric_limits<std::int32_t>::max()) {
        return fail("out of range integral type conversion attempted");
    }
    TelegramAccount account;
    account.id = row.int64(0);
    account.account_uuid = row.text(1);
    account.api_id = static_cast<std::int32_t>(api_id);
    account.local_label = row.text(3);
    account.telegram_user_id = row.optional_text(4);
    account.display_name = row.text(5);
    account.username = row.optional_text(6);
    account.masked_phone = row.optional_text(7);
    account.session_directory = row.text(8);
    account.authorization_state = row.text(9);
    account.authorization_hint = row.optional_text(10);
    account.connection_state = row.text(11);
    account.is_active = row.boolean(12);
    account.last_error = row.optional_text(13);
    account.last_connected_at = row.optional_text(14);
    account.created_at = row.text(15);
    return account;
}

// Steps through the query until it runs out of rows. An empty table gives an empty list, not an
// error.
Result<std::vector<TelegramAccount>> list_accounts(const Connection& connection) {
    auto statement = connection.prepare(kAccountColumns);
    if (!statement) return fail("Unable to prepare Telegram account query: " + statement.error());
    std::vector<TelegramAccount> accounts;
    bool first = true;
    while (true) {
        auto row = statement->step();
        if (!row) {
            // The first step runs the query; later ones only walk its rows.
            return fail((first ? "Unable to load Telegram accounts: " : "Unable to decode Telegram accounts: ") +
                        row.error());
        }
        first = false;
        // A successful step holding false marks the end of the rows; a failed step was handled
        // above.
        if (!*row) break;
        auto account = decode_account(*statement);
        if (!account) return fail("Unable to decode Telegram accounts: " + account.error());
        accounts.push_back(std::move(*account));
    }
    return accounts;
}

// Searches the full list instead of querying by id, so a row that cannot be decoded makes the
// lookup fail even when it belongs to another account.
Result<TelegramAccount> find_account(const Connection& connection, std::int64_t id) {
    auto accounts = QP_TRY(list_accounts(connection));
    for (auto& account : accounts) {
        // The list is local to this call, so the match can be moved out instead of copied.
        if (account.id == id) return std::move(account);
    }
    return fail(kAccountNotFound);
}

Result<std::int64_t> count_active(const Connection& connection) {
    return connection.query_int("SELECT COUNT(*) FROM telegram_accounts WHERE is_active = 1");
}

}  // namespace

// api_id is not written to the object, so readers of the JSON do not receive it. Optional fields
// appear as null when empty.
Json to_json(const TelegramAccount& account) {
    Json json = Json::object();
    json["id"] = account.id;
    json["accountUuid"] = account.account_uuid;
    json["localLabel"] = account.local_label;
    json["telegramUserId"] = optional_json(account.telegram_user_id);
    json["displayName"] = account.display_name;
    json["username"] = optional_json(account.username);
    json["maskedPhone"] = optional_json(account.masked_phone);
    json["sessionDirectory"] = account.session_directory;
    json["authorizationState"] = account.authorization_state;
    json["authorizationHint"] = optional_json(account.authorization_hint);
    json["connectionState"] = account.connection_state;
    json["isActive"] = account.is_active;
    json["lastError"] = optional_json(account.last_error);
    json["lastConnectedAt"] = optional_json(account.last_connected_at);
    json["createdAt"] = account.created_at;
    return json;
}

Result<std::vector<TelegramAccount>> Database::telegram_accounts() const {
    auto connection = QP_TRY(connect());
    return list_accounts(connection);
}

Result<TelegramAccount> Database::telegram_account(std::int64_t id) const {
    auto connection = QP_TRY(connect());
    return find_account(connection, id);
}

// Counting and inserting run in one immediate transaction, so two creations cannot both see no
// active account and both mark themselves active.
Result<TelegramAccount> Database::create_telegram_account(const std::string& account_uuid, std::int32_t api_id,
                                                          const std::string& local_label,
                                                          const std::string& session_directory) const {
    auto connection = QP_TRY(connect());
    const auto create_failed = [](const std::string& detail) {
        return fail("Unable to create the Telegram account: " + detail);
    };
    auto transaction = Transaction::begin(connection, "IMMEDIATE");
    if (!transaction) return create_failed(transaction.error());
    auto active = count_active(connection);
    if (!active) return fail("Unable to determine the active Telegram account: " + active.error());
    // The insert names neither display_name nor created_at, yet decode_account refuses NULL in
    // both. The table itself has to fill them, or the read at the end fails.
    auto insert = connection.prepare(
        "INSERT INTO telegram_accounts (account_uuid, api_id, local_label, session_directory, authorization_state, "
        "connection_state, is_active) VALUES (?1, ?2, ?3, ?4, 'initializing', 'connecting', ?5)");
    if (!insert) return create_failed(insert.error());
    // Parameter 5 is the active mark: with a count of 0 the new account becomes active, with 1 it
    // is stored as inactive.
    insert->bind(1, account_uuid)
        .bind(2, static_cast<std::int64_t>(api_id))
        .bind(3, local_label)
        .bind(4, session_directory)
        .bind(5, *active == 0);
    if (auto ran = insert->run(); !ran) return create_failed(ran.error());
    // SQLite keeps this value per connection, so an insert made through another connection cannot
    // change it. It is read before another statement runs on this one.
    const std::int64_t id = connection.last_insert_rowid();
    if (auto committed = transaction->commit(); !committed) return create_failed(committed.error());
    // Reading the row back gives the caller the values the table filled in. An error from this
    // line comes after the commit, when the account is already stored.
    return find_account(connection, id);
}

// The lookup, the delete and the hand-over of the active mark run in one immediate transaction. When
// only the hand-over fails, the deletion is still committed and the bare database error returned.
Result<TelegramAccount> Database::delete_telegram_account(std::int64_t id) const {
    auto connection = QP_TRY(connect());
    const auto remove_failed = [](const std::string& detail) {
        return fail("Unable to remove the Telegram account: " + detail);
    };
    auto transaction = Transaction::begin(connection, "IMMEDIATE");
    if (!transaction) return remove_failed(transaction.error());
    // The record is read before the delete because it is the return value, and afterwards nothing
    // would be left to read. An unknown id ends here with the not-found text.
    auto account = QP_TRY(find_account(connection, id));

    auto remove = connection.prepare("DELETE FROM telegram_accounts WHERE id = ?1");
    if (!remove) return remove_failed(remove.error());
    remove->bind(1, id);
    if (auto ran = remove->run(); !ran) return remove_failed(ran.error());

    // The outcome is kept rather than returned at once, and QP_TRY inside the lambda leaves only
    // the lambda, so a failed count still reaches the commit below. If accounts 1, 2 and 3 exist
    // and the active 1 is deleted, the count is 0 and the earliest created of 2 and 3 takes the
    // mark, the lower id winning a tie. Deleting an inactive account while another is active
    // changes nothing more.
    auto reactivate = [&]() -> Status {
        auto active = QP_TRY(count_active(connection));
        if (active != 0) return ok();
        // With no account left the subquery yields NULL, the update matches no row, and the
        // hand-over still succeeds.
        return connection.exec(
            "UPDATE telegram_accounts SET is_active = 1 WHERE id = "
            "(SELECT id FROM telegram_accounts ORDER BY created_at ASC, id ASC LIMIT 1)");
    }();
    if (auto committed = transaction->commit(); !committed) return remove_failed(committed.error());
    if (!reactivate) return fail(reactivate.error());
    return account;
}

Status Database::rename_telegram_account(std::int64_t id, const std::string& local_label) const {
    auto connection = QP_TRY(connect());
    auto statement = connection.prepare(
        "UPDATE telegram_accounts SET local_label = ?1, updated_at = CURRENT_TIMESTAMP WHERE id = ?2");
    if (!statement) return fail("Unable to rename the Telegram account: " + statement.error());
    statement->bind(1, local_label).bind(2, id);
    if (auto ran = statement->run(); !ran) return fail("Unable to rename the Telegram account: " + ran.error());
    return ok();
}

// Each Change says whether its column is touched at all. For the hint and the error there is a
// second level: an absent Change leaves the column alone, while a present one holding an empty
// optional writes that emptiness, which clears the old text. An id without a row is not reported
// as an error.
Status Database::update_telegram_state(std::int64_t id, Change<std::string> authorization_state,
                                       Change<std::string> connection_state,
                                       Change<std::optional<std::string>> authorization_hint,
                                       Change<std::optional<std::string>> last_error) const {
    auto connection = QP_TRY(connect());
    // Each part is its own statement, so a failure leaves the earlier parts applied.
    const auto update = [&](const char* sql, const std::optional<std::string>& value, const char* message) -> Status {
        // The SQL texts passed in share one layout, with the value as ?1 and the id as ?2; a new
        // one must follow it.
        auto statement = connection.prepare(sql);
        if (!statement) return fail(message + statement.error());
        statement->bind(1, value).bind(2, id);
        if (auto ran = statement->run(); !ran) return fail(message + ran.error());
        return ok();
    };
    if (authorization_state) {
        QP_CHECK(update("UPDATE telegram_accounts SET authorization_state = ?1, updated_at = CURRENT_TIMESTAMP "
                        "WHERE id = ?2",
                        *authorization_state, "Unable to update Telegram authorization state: "));
    }
    if (connection_state) {
        // The single bound value serves both uses of ?1. Only 'connected' moves last_connected_at
        // to the present; a change to 'connecting', for example, keeps the time of the last
        // successful connection.
        QP_CHECK(update("UPDATE telegram_accounts SET connection_state = ?1, last_connected_at = CASE WHEN ?1 = "
                        "'connected' THEN CURRENT_TIMESTAMP ELSE last_connected_at END, updated_at = "
                        "CURRENT_TIMESTAMP WHERE id = ?2",
                        *connection_state, "Unable to update Telegram connection state: "));
    }
    if (authorization_hint) {
        QP_CHECK(update("UPDATE telegram_accounts SET authorization_hint = ?1, updated_at = CURRENT_TIMESTAMP "
                        "WHERE id = ?2",
                        *authorization_hint, "Unable to update Telegram authorization hint: "));
    }
    if (last_error) {
        QP_CHECK(update("UPDATE telegram_accounts SET last_error = ?1, updated_at = CURRENT_TIMESTAMP WHERE id = ?2",
                        *last_error, "Unable to update Telegram account error: "));
    }
    return ok();
}

// Saving a profile also completes the authorization. One statement sets the profile, the 'ready'
// state and the cleared error, so no reader sees a ready account with the old profile. An empty
// username or masked_phone replaces the stored one rather than keeping it.
Status Database::update_telegram_profile(std::int64_t id, const std::string& telegram_user_id,
                                         const std::string& display_name, const std::optional<std::string>& username,
                                         const std::optional<std::string>& masked_phone) const {
    auto connection = QP_TRY(connect());
    const std::string message = "Unable to save the Telegram account profile: ";
    auto statement = connection.prepare(
        "UPDATE telegram_accounts SET telegram_user_id = ?1, display_name = ?2, username = ?3, masked_phone = ?4, "
        "authorization_state = 'ready', last_error = NULL, updated_at = CURRENT_TIMESTAMP WHERE id = ?5");
    if (!statement) return fail(message + statement.error());
    statement->bind(1, telegram_user_id).bind(2, display_name).bind(3, username).bind(4, masked_phone).bind(5, id);
    if (auto ran = statement->run(); !ran) return fail(message + ran.error());
    return ok();
}

Status Database::set_active_telegram_account(std::int64_t id) const {
    auto connection = QP_TRY(connect());
    // Unlike creation, nothing is read first to decide what to write: the first statement is
    // already an update, so the write lock can wait until then.
    auto transaction = Transaction::begin(connection, "DEFERRED");
    if (!transaction) return fail("Unable to change the active Telegram account: " + transaction.error());
    // Clearing every row before marking one leaves at most one active account, whichever was
    // active before.
    QP_CHECK(connection.exec("UPDATE telegram_accounts SET is_active = 0"));
    auto mark = QP_TRY(connection.prepare("UPDATE telegram_accounts SET is_active = 1 WHERE id = ?1"));
    mark.bind(1, id);
    QP_CHECK(mark.run());
    // The count belongs to the latest update, so this must directly follow mark.run(). Zero means
    // the id has no row; returning before commit() keeps the clearing above from being committed.
    // Choosing the account that was already active still counts as 1, because SQLite counts
    // matched rows.
    if (connection.changes() == 0) return fail(kAccountNotFound);
    if (auto committed = transaction->commit(); !committed) {
        return fail("Unable to finish changing the active Telegram account: " + committed.error());
    }
    return ok();
}

}  // namespace qp::db
