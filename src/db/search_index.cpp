#include "db/search_index.hpp"

#include <string>

namespace qp::db {

namespace {

// Exactly the texts the search's condition compares, lowered the same way (SQLite's lower folds ASCII
// only), so that a substring of one of them is a run of that column's trigrams: the index can then
// never miss a contact the condition accepts. Case-sensitive trigrams, since the texts are lowered
// already; the tokenizer's own folding would differ from lower() outside ASCII.
#define QP_SEARCH_TEXTS(row)                                                                                      \
    "lower(" row ".display_name), lower(" row ".first_name || ' ' || " row ".last_name), "                        \
    "lower(COALESCE(" row ".phone_number, '')), lower(COALESCE(" row ".telegram_username, '')), "                 \
    "lower(COALESCE(" row ".email, '')), lower(" row ".company)"
#define QP_SEARCH_COLUMNS "rowid, display_name, full_name, phone, username, email, company"

// Contentless: the texts live in contacts already; a row is removed by handing the index the values it
// was given, which the triggers recompute from the old row.
constexpr const char* kCreate =
    "CREATE VIRTUAL TABLE contact_search USING fts5(display_name, full_name, phone, username, email, company, "
    "tokenize = 'trigram case_sensitive 1', content = '', columnsize = 0);"
    "INSERT INTO contact_search(" QP_SEARCH_COLUMNS ") SELECT c.id, " QP_SEARCH_TEXTS("c") " FROM contacts c;"
    "CREATE TRIGGER contacts_search_insert AFTER INSERT ON contacts BEGIN "
    "INSERT INTO contact_search(" QP_SEARCH_COLUMNS ") VALUES (new.id, " QP_SEARCH_TEXTS("new") "); END;"
    "CREATE TRIGGER contacts_search_delete AFTER DELETE ON contacts BEGIN "
    "INSERT INTO contact_search(contact_search, " QP_SEARCH_COLUMNS ") VALUES ('delete', old.id, "
    QP_SEARCH_TEXTS("old") "); END;"
    "CREATE TRIGGER contacts_search_update AFTER UPDATE OF id, display_name, first_name, last_name, phone_number, "
    "telegram_username, email, company ON contacts BEGIN "
    "INSERT INTO contact_search(contact_search, " QP_SEARCH_COLUMNS ") VALUES ('delete', old.id, "
    QP_SEARCH_TEXTS("old") "); "
    "INSERT INTO contact_search(" QP_SEARCH_COLUMNS ") VALUES (new.id, " QP_SEARCH_TEXTS("new") "); END;";

#undef QP_SEARCH_TEXTS
#undef QP_SEARCH_COLUMNS

constexpr const char* kDrop =
    "DROP TRIGGER IF EXISTS contacts_search_insert; DROP TRIGGER IF EXISTS contacts_search_delete; "
    "DROP TRIGGER IF EXISTS contacts_search_update; DROP TABLE IF EXISTS contact_search;";

// One transaction: a file never holds the index without its triggers, or half filled. The check runs
// inside it, so two connections starting at once do not both build.
Status in_write_transaction(const Connection& connection, bool only_when_missing, const char* sql) {
    auto transaction = write_transaction(connection);
    if (!transaction) return fail("Unable to index contacts for search: " + transaction.error());
    if (only_when_missing) {
        auto present = connection.query_int(
            "SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name = 'contact_search'");
        if (!present) return fail("Unable to index contacts for search: " + present.error());
        if (*present != 0) return ok();
    }
    if (auto done = connection.exec(sql); !done) return fail("Unable to index contacts for search: " + done.error());
    if (auto committed = transaction->commit(); !committed) {
        return fail("Unable to index contacts for search: " + committed.error());
    }
    return ok();
}

}  // namespace

Status ensure_contact_search_index(const Connection& connection) {
    return in_write_transaction(connection, true, kCreate);
}

Status drop_contact_search_index(const Connection& connection) {
    return in_write_transaction(connection, false, kDrop);
}

Status strip_contact_search_index(const std::filesystem::path& copy) {
    auto connection = Connection::open(copy);
    if (!connection) return fail(connection.error());
    QP_CHECK(drop_contact_search_index(*connection));
    // The index's pages are free now; without this the copy would carry them.
    return connection->exec("VACUUM");
}

}  // namespace qp::db
