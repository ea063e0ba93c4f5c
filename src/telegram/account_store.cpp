/*
 * Reads and changes the telegram_accounts table, with a new connection for each public call. Both
 * list and find go through one query and one decoder, and create and remove use the same lookup to
 * produce the row they answer. The methods that move the active mark (create, remove and
 * set_active) do so inside a write transaction, which keeps two accounts from being marked at
 * once. The other updates are single statements without a transaction around them.
 */
#include "telegram/account_store.hpp"

#include <limits>

#include "db/columns.hpp"

namespace qp::telegram {

namespace {

using db::Connection;

// decode_account fetches these columns by name, so a column it reads must stay in this list, while
// the order of the list is free. is_active is stored as 0 or 1, hence DESC to bring the active
// account to the front.
constexpr const char* kAccountColumns =
    "SELECT id, account_uuid, api_id, local_label, telegram_user_id, display_name, username, masked_phone, "
    "session_directory, authorization_state, authorization_hint, connection_state, is_active, last_error, "
    "last_connected_at, created_at FROM telegram_accounts ORDER BY is_active DESC, created_at ASC";

// The first column that does not fit is the one reported; the API id's range is checked after all.
Result<TelegramAccount> decode_account(const db::Columns& row) {
    // Each QP_TRY leaves at the first column that fails, so a partly filled account is never
    // returned.
    TelegramAccount account;
    account.id = QP_TRY(row.int64("id"));
    account.account_uuid = QP_TRY(row.text("account_uuid"));
    const std::int64_t api_id = QP_TRY(row.int64("api_id"));
    account.local_label = QP_TRY(row.text("local_label"));
    account.telegram_user_id = QP_TRY(row.optional_text("telegram_user_id"));
    account.display_name = QP_TRY(row.text("display_name"));
    account.username = QP_TRY(row.optional_text("username"));
    account.masked_phone = QP_TRY(row.optional_text("masked_phone"));
    account.session_directory = QP_TRY(row.text("session_directory"));
    account.authorization_state = QP_TRY(row.text("authorization_state"));
    account.authorization_hint = QP_TRY(row.optional_text("authorization_hint"));
    account.connection_state = QP_TRY(row.text("connection_state"));
    account.is_active = QP_TRY(row.boolean("is_active"));
    account.last_error = QP_TRY(row.optional_text("last_error"));
    account.last_connected_at = QP_TRY(row.optional_text("last_connected_at"));
    account.created_at = QP_TRY(row.text("created_at"));
    // The column is read as 64 bits and the record holds 32. A stored 2147483648, one above the
    // maximum, is refused here; the cast below would otherwise change its value.
    if (api_id < std::numeric_limits<std::int32_t>::min() || api_id > std::numeric_limits<std::int32_t>::max()) {
        return fail("out of range integral type conversion attempted");
    }
    account.api_id = static_cast<std::int32_t>(api_id);
    return account;
}

// A failure to prepare, to load and to decode each carry their own prefix, so the message tells
// which step went wrong.
Result<std::vector<TelegramAccount>> list_accounts(const Connection& connection) {
    auto statement = connection.prepare(kAccountColumns);
    if (!statement) return fail("Unable to prepare Telegram account query: " + statement.error());
    return db::read_rows<TelegramAccount>(*statement, "Unable to load Telegram accounts: ",
                                          "Unable to decode Telegram accounts: ", decode_account);
}

// Searches the full decoded list instead of querying by id. A row that cannot be decoded therefore
// fails the lookup of every account, not just its own.
Result<TelegramAccount> find_account(const Connection& connection, std::int64_t id) {
    auto accounts = QP_TRY(list_accounts(connection));
    for (auto& account : accounts) {
        if (account.id == id) return std::move(account);
    }
    return fail(kAccountNotFound);
}

Result<std::int64_t> count_active(const Connection& connection) {
    return connection.query_int("SELECT COUNT(*) FROM telegram_accounts WHERE is_active = 1");
}

}  // namespace

Json to_json(const TelegramAccount& account) { return write_record(account); }

Result<std::vector<TelegramAccount>> AccountStore::list() const {
    auto connection = QP_TRY(database_.connect());
    return list_accounts(connection);
}

Result<TelegramAccount> AccountStore::find(std::int64_t id) const {
    auto connection = QP_TRY(database_.connect());
    return find_account(connection, id);
}

// Counting and inserting run in one immediate transaction, so two creations cannot both see no
// active account and both mark themselves active.
Result<TelegramAccount> AccountStore::create(const std::string& account_uuid, std::int32_t api_id,
                                             const std::string& local_label,
                                             const std::string& session_directory) const {
    auto connection = QP_TRY(database_.connect());
    // Shared by the steps whose failure has the same wording; the count of active accounts has a
    // message of its own.
    const auto create_failed = [](const std::string& detail) {
        return fail("Unable to create the Telegram account: " + detail);
    };
    auto transaction = db::write_transaction(connection);
    if (!transaction) return create_failed(transaction.error());
    auto active = count_active(connection);
    if (!active) return fail("Unable to determine the active Telegram account: " + active.error());
    auto insert = connection.prepare(
        "INSERT INTO telegram_accounts (account_uuid, api_id, local_label, session_directory, authorization_state, "
        "connection_state, is_active) VALUES (?1, ?2, ?3, ?4, 'initializing', 'connecting', ?5)");
    if (!insert) return create_failed(insert.error());
    // The fifth value is the active mark: with a count of 0 it is true and the new account becomes
    // active, with a count of 1 it is false and the present active account keeps the mark.
    insert->bind(1, account_uuid)
        .bind(2, static_cast<std::int64_t>(api_id))
        .bind(3, local_label)
        .bind(4, session_directory)
        .bind(5, *active == 0);
    if (auto ran = insert->run(); !ran) return create_failed(ran.error());
    // SQLite keeps this value per connection, so it has to be read from the connection that ran
    // the insert, before another insert there replaces it.
    const std::int64_t id = connection.last_insert_rowid();
    if (auto committed = transaction->commit(); !committed) return create_failed(committed.error());
    // Read back instead of assembled from the arguments, because the id and created_at are not
    // among the inserted values. This runs after the commit, so an error from here does not undo
    // the insert.
    return find_account(connection, id);
}

// The lookup, the delete and the hand-over of the active mark run in one immediate transaction. When
// only the hand-over fails, the deletion is still committed and the bare database error returned.
Result<TelegramAccount> AccountStore::remove(std::int64_t id) const {
    auto connection = QP_TRY(database_.connect());
    const auto remove_failed = [](const std::string& detail) {
        return fail("Unable to remove the Telegram account: " + detail);
    };
    auto transaction = db::write_transaction(connection);
    if (!transaction) return remove_failed(transaction.error());
    // Read before the delete, since this copy is what the caller gets back. An unknown id also
    // ends here, with kAccountNotFound and nothing deleted.
    auto account = QP_TRY(find_account(connection, id));

    auto remove = connection.prepare("DELETE FROM telegram_accounts WHERE id = ?1");
    if (!remove) return remove_failed(remove.error());
    remove->bind(1, id);
    if (auto ran = remove->run(); !ran) return remove_failed(ran.error());

    // Called on the spot. Inside a lambda, QP_TRY returns from the lambda and not from remove, so
    // a failure is held in the status until the commit below has been done.
    auto reactivate = [&]() -> Status {
        auto active = QP_TRY(count_active(connection));
        // With accounts 1 (active), 2 and 3, removing 2 leaves a count of 1 and nothing more to
        // do. Removing 1 leaves 0, and the older of 2 and 3 takes the mark, the lower id winning
        // when the times are equal. After the last account is removed the subquery yields NULL,
        // which matches no row, so the update changes nothing and still succeeds.
        if (active != 0) return ok();
        return connection.exec(
            "UPDATE telegram_accounts SET is_active = 1 WHERE id = "
            "(SELECT id FROM telegram_accounts ORDER BY created_at ASC, id ASC LIMIT 1)");
    }();
    if (auto committed = transaction->commit(); !committed) return remove_failed(committed.error());
    if (!reactivate) return fail(reactivate.error());
    return account;
}

Status AccountStore::rename(std::int64_t id, const std::string& local_label) const {
    auto connection = QP_TRY(database_.connect());
    // An id without a row makes the statement match nothing, and that counts as success because
    // the number of changed rows is not looked at.
    auto statement = connection.prepare(
        "UPDATE telegram_accounts SET local_label = ?1, updated_at = CURRENT_TIMESTAMP WHERE id = ?2");
    if (!statement) return fail("Unable to rename the Telegram account: " + statement.error());
    statement->bind(1, local_label).bind(2, id);
    if (auto ran = statement->run(); !ran) return fail("Unable to rename the Telegram account: " + ran.error());
    return ok();
}

// Writes up to four columns in a fixed order: authorization state, connection state, hint, last
// error. A call with all four absent opens a connection and changes nothing.
Status AccountStore::update_state(std::int64_t id, Change<std::string> authorization_state,
                                  Change<std::string> connection_state,
                                  Change<std::optional<std::string>> authorization_hint,
                                  Change<std::optional<std::string>> last_error) const {
    auto connection = QP_TRY(database_.connect());
    // Each part is its own statement, so a failure leaves the earlier parts applied.
    const auto update = [&](const char* sql, const std::optional<std::string>& value, const char* message) -> Status {
        // The value parameter serves both kinds of column: a plain string converts to a filled
        // optional, while a nullable column passes its inner optional on, where nullopt is stored
        // as NULL.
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
        // The new state is used twice: as the stored value and to decide on the time. Only
        // 'connected' renews last_connected_at; another state assigns the column its own value, so
        // the time of the last connection survives a disconnect.
        QP_CHECK(update("UPDATE telegram_accounts SET connection_state = ?1, last_connected_at = CASE WHEN ?1 = "
                        "'connected' THEN CURRENT_TIMESTAMP ELSE last_connected_at END, updated_at = "
                        "CURRENT_TIMESTAMP WHERE id = ?2",
                        *connection_state, "Unable to update Telegram connection state: "));
    }
    // This tests the outer optional, whether to write at all. The inner one, dereferenced below,
    // may still be empty and then clears the column.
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

Status AccountStore::update_profile(std::int64_t id, const std::string& telegram_user_id,
                                    const std::string& display_name, const std::optional<std::string>& username,
                                    const std::optional<std::string>& masked_phone) const {
    auto connection = QP_TRY(database_.connect());
    const std::string message = "Unable to save the Telegram account profile: ";
    // A nullopt username or phone overwrites an earlier value with NULL, so the caller has to pass
    // the complete profile. The hint and the connection state are not touched here.
    auto statement = connection.prepare(
        "UPDATE telegram_accounts SET telegram_user_id = ?1, display_name = ?2, username = ?3, masked_phone = ?4, "
        "authorization_state = 'ready', last_error = NULL, updated_at = CURRENT_TIMESTAMP WHERE id = ?5");
    if (!statement) return fail(message + statement.error());
    statement->bind(1, telegram_user_id).bind(2, display_name).bind(3, username).bind(4, masked_phone).bind(5, id);
    if (auto ran = statement->run(); !ran) return fail(message + ran.error());
    return ok();
}

Status AccountStore::set_active(std::int64_t id) const {
    auto connection = QP_TRY(database_.connect());
    auto transaction = db::write_transaction(connection);
    if (!transaction) return fail("Unable to change the active Telegram account: " + transaction.error());
    // All marks are cleared before the one is set, so the table has no active account in between;
    // the transaction keeps other connections from seeing that moment.
    QP_CHECK(connection.exec("UPDATE telegram_accounts SET is_active = 0"));
    auto mark = QP_TRY(connection.prepare("UPDATE telegram_accounts SET is_active = 1 WHERE id = ?1"));
    mark.bind(1, id);
    QP_CHECK(mark.run());
    // Counts the rows of the latest statement, so it must directly follow mark.run(). For an
    // unknown id it is 0, and the method returns before the commit, so the clearing above is not
    // committed either.
    if (connection.changes() == 0) return fail(kAccountNotFound);
    if (auto committed = transaction->commit(); !committed) {
        return fail("Unable to finish changing the active Telegram account: " + committed.error());
    }
    return ok();
}

}  // namespace qp::telegram
