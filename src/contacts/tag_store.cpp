/*
 * Stores tags and their links to contacts. Creating and updating first pass name and color through
 * the validators, then write one row and translate a constraint error into its own code; creating
 * and deleting also write an audit event once their connection is closed. The link functions share
 * run_links: the bulk update opens its own transaction, while append and replace work on a
 * connection the caller passes in. Loading goes the other way and fills the tags of contacts
 * already read, using one query for the whole list.
 */
#include "contacts/tag_store.hpp"

#include <sqlite3.h>

#include <unordered_map>

#include "common/utf8.hpp"
#include "contacts/contact_rules.hpp"
#include "contacts/contact_store.hpp"
#include "db/audit_log.hpp"

namespace qp::contacts {

namespace {

// Compared with character_count of the trimmed name, not with its size in bytes.
constexpr std::size_t kMaxTagNameCharacters = 60;

constexpr const char* kNameInvalid = "TAG_NAME_INVALID";
constexpr const char* kColorInvalid = "TAG_COLOR_INVALID";
constexpr const char* kAlreadyExists = "TAG_ALREADY_EXISTS";
constexpr const char* kNotFound = "TAG_NOT_FOUND";
// The codes ending in a colon are prefixes to which the database's error text is appended; the
// four above are returned as they stand.
constexpr const char* kListFailed = "TAG_LIST_FAILED:";
constexpr const char* kSaveFailed = "TAG_SAVE_FAILED:";
constexpr const char* kDeleteFailed = "TAG_DELETE_FAILED:";
constexpr const char* kAssignFailed = "TAG_ASSIGN_FAILED:";
constexpr const char* kTagsFailed = "CONTACT_TAGS_FAILED:";

// OR IGNORE passes over a row that a uniqueness constraint would refuse, but a foreign key
// violation still fails the statement.
constexpr const char* kInsertLink = "INSERT OR IGNORE INTO contact_tags (contact_id, tag_id) VALUES (?1, ?2)";
// Removing a link that does not exist deletes no row and counts as success, so a removal can be
// repeated.
constexpr const char* kDeleteLink = "DELETE FROM contact_tags WHERE contact_id = ?1 AND tag_id = ?2";

// Any constraint of the tag table refusing a write means, in practice, that the name is taken in some
// letter case; the operator is told so rather than shown SQLite's wording.
bool constraint_failed(const db::Connection& connection) {
    // The low byte of an extended code is the primary code: a unique violation is 2067, and 2067 &
    // 0xff is 19, SQLITE_CONSTRAINT. The code describes the connection's latest call, so ask
    // before using the connection for anything else.
    return (sqlite3_extended_errcode(connection.raw()) & 0xff) == SQLITE_CONSTRAINT;
}

// Plain range tests do not depend on the locale and also accept negative char values, for which
// the C library's character tests are undefined.
bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Runs one two-parameter link statement for every pair, contacts outside, tags inside, stopping at the
// first failure.
Status run_links(const db::Connection& connection, const char* sql, const std::vector<std::int64_t>& contact_ids,
                 const std::vector<std::int64_t>& tag_ids) {
    // Prepared once and reused for each pair: three contacts and two tags make six runs of the
    // same statement.
    auto statement = connection.prepare(sql);
    if (!statement) return fail(kAssignFailed + statement.error());
    for (const auto contact_id : contact_ids) {
        for (const auto tag_id : tag_ids) {
            statement->bind(1, contact_id).bind(2, tag_id);
            if (auto run = statement->run(); !run) return fail(kAssignFailed + run.error());
            // SQLite refuses new bindings on a statement that has been stepped and not reset, so
            // the next pair depends on this.
            if (auto reset = statement->reset(); !reset) return fail(kAssignFailed + reset.error());
        }
    }
    return ok();
}

std::string tag_detail(std::int64_t tag_id) { return Json({{"tagId", tag_id}}).dump(); }

}  // namespace

Result<std::string> validate_tag_name(std::string_view name) {
    // Trimming comes first, so a name of spaces only is refused as empty and surrounding spaces do
    // not count toward the limit.
    auto trimmed = trim_white_space(name);
    if (trimmed.empty() || character_count(trimmed) > kMaxTagNameCharacters || has_control_character(trimmed))
        return fail(kNameInvalid);
    return trimmed;
}

Result<std::string> validate_color(std::string_view color) {
    auto trimmed = trim_white_space(color);
    // Seven bytes are the "#" and six hex digits: "#1a2B3c" passes with its letter case kept,
    // while "#abc" fails on its size of 4.
    if (trimmed.size() != 7 || trimmed.front() != '#') return fail(kColorInvalid);
    for (std::size_t i = 1; i < trimmed.size(); ++i) {
        if (!is_hex_digit(trimmed[i])) return fail(kColorInvalid);
    }
    return trimmed;
}

Result<std::vector<ContactTag>> list_tags(const db::Database& database) {
    auto connection = QP_TRY(database.connect());
    auto statement = connection.prepare("SELECT id, name, color FROM tags ORDER BY name COLLATE NOCASE");
    if (!statement) return fail(kListFailed + statement.error());
    std::vector<ContactTag> tags;
    while (true) {
        auto row = statement->step();
        if (!row) return fail(kListFailed + row.error());
        // Two levels of result: the check above catches a database error, and a false value here
        // is the normal end of the rows.
        if (!*row) break;
        tags.push_back(ContactTag{statement->int64(0), statement->text(1), statement->text(2)});
    }
    return tags;
}

Result<ContactTag> create_tag(const db::Database& database, std::string_view name, std::string_view color) {
    // Both checked before the record is built: leaving from inside a braced list would skip its clean-up.
    auto checked_name = QP_TRY(validate_tag_name(name));
    auto checked_color = QP_TRY(validate_color(color));
    // The id stays 0 until the insert has given the row its number.
    auto tag = ContactTag{0, std::move(checked_name), std::move(checked_color)};
    {
        auto connection = QP_TRY(database.connect());
        auto statement = connection.prepare("INSERT INTO tags (name, color) VALUES (?1, ?2)");
        if (!statement) return fail(kSaveFailed + statement.error());
        if (auto run = statement->bind(1, tag.name).bind(2, tag.color).run(); !run) {
            if (constraint_failed(connection)) return fail(kAlreadyExists);
            return fail(kSaveFailed + run.error());
        }
        // SQLite keeps this number per connection, so it must be read from the one that ran the
        // insert, before the block closes it.
        tag.id = connection.last_insert_rowid();
    }
    QP_CHECK(db::AuditLog(database).write("tag_created", tag_detail(tag.id)));
    return tag;
}

Result<ContactTag> update_tag(const db::Database& database, std::int64_t tag_id, std::string_view name,
                              std::string_view color) {
    // Both checked before the record is built: leaving from inside a braced list would skip its clean-up.
    auto checked_name = QP_TRY(validate_tag_name(name));
    auto checked_color = QP_TRY(validate_color(color));
    auto tag = ContactTag{tag_id, std::move(checked_name), std::move(checked_color)};
    auto connection = QP_TRY(database.connect());
    auto statement =
        connection.prepare("UPDATE tags SET name = ?1, color = ?2, updated_at = CURRENT_TIMESTAMP WHERE id = ?3");
    if (!statement) return fail(kSaveFailed + statement.error());
    if (auto run = statement->bind(1, tag.name).bind(2, tag.color).bind(3, tag_id).run(); !run) {
        if (constraint_failed(connection)) return fail(kAlreadyExists);
        return fail(kSaveFailed + run.error());
    }
    // SQLite counts matched rows even when the new values equal the old ones, so zero means that
    // no tag has this id, not that nothing differed.
    if (connection.changes() == 0) return fail(kNotFound);
    return tag;
}

Status delete_tag(const db::Database& database, std::int64_t tag_id) {
    {
        auto connection = QP_TRY(database.connect());
        auto statement = connection.prepare("DELETE FROM tags WHERE id = ?1");
        if (!statement) return fail(kDeleteFailed + statement.error());
        if (auto run = statement->bind(1, tag_id).run(); !run) return fail(kDeleteFailed + run.error());
        // Deleting an unknown id is no error to SQLite; the count tells the two cases apart, and
        // returning here also keeps the audit log free of a deletion that did not happen.
        if (connection.changes() == 0) return fail(kNotFound);
    }
    return db::AuditLog(database).write("tag_deleted", tag_detail(tag_id));
}

Status bulk_update_contact_tags(const db::Database& database, const std::vector<std::int64_t>& contact_ids,
                                const std::vector<std::int64_t>& tag_ids, bool remove) {
    // With either list empty there are no pairs, so not even a connection is opened.
    if (contact_ids.empty() || tag_ids.empty()) return ok();
    auto connection = QP_TRY(database.connect());
    // One transaction covers every pair, so other connections see either all of the call's links
    // or none.
    auto transaction = db::write_transaction(connection);
    if (!transaction) return fail(kAssignFailed + transaction.error());
    // A failure leaves the transaction uncommitted, and its destructor rolls every link of the call back.
    QP_CHECK(run_links(connection, remove ? kDeleteLink : kInsertLink, contact_ids, tag_ids));
    if (auto committed = transaction->commit(); !committed) return fail(kAssignFailed + committed.error());
    return ok();
}

// Neither begins nor commits a transaction, so the links stand or fall with whatever the caller
// has open on this connection.
Status append_contact_tags(const db::Connection& connection, std::int64_t contact_id,
                           const std::vector<std::int64_t>& tag_ids) {
    if (tag_ids.empty()) return ok();
    return run_links(connection, kInsertLink, {contact_id}, tag_ids);
}

// Clears the old links and then inserts the new ones, so {1, 2} replaced by {2, 3} leaves 2 and 3,
// and an empty list leaves the contact without tags. These are separate statements: the caller
// needs an open transaction for a failed insert to bring the old links back.
Status replace_contact_tags(const db::Connection& connection, std::int64_t contact_id,
                            const std::vector<std::int64_t>& tag_ids) {
    auto statement = connection.prepare("DELETE FROM contact_tags WHERE contact_id = ?1");
    if (!statement) return fail(kAssignFailed + statement.error());
    if (auto run = statement->bind(1, contact_id).run(); !run) return fail(kAssignFailed + run.error());
    return append_contact_tags(connection, contact_id, tag_ids);
}

Status load_tags_for_contacts(const db::Connection& connection, std::vector<Contact>& contacts) {
    if (contacts.empty()) return ok();
    // Each contact takes one bound parameter, so the length of the list must stay within SQLite's
    // limit on parameters per statement.
    const auto sql = "SELECT ct.contact_id, t.id, t.name, t.color FROM contact_tags ct JOIN tags t ON t.id = ct.tag_id "
                     "WHERE ct.contact_id IN (" +
                     sql_placeholders(contacts.size()) + ") ORDER BY t.name COLLATE NOCASE";
    auto statement = connection.prepare(sql);
    if (!statement) return fail(kTagsFailed + statement.error());
    for (std::size_t i = 0; i < contacts.size(); ++i) statement->bind(static_cast<int>(i + 1), contacts[i].id);
    std::unordered_map<std::int64_t, std::vector<ContactTag>> by_contact;
    while (true) {
        auto row = statement->step();
        if (!row) return fail(kTagsFailed + row.error());
        if (!*row) break;
        // Rows arrive sorted by tag name across all contacts, and appending keeps that order
        // within each contact's own list.
        by_contact[statement->int64(0)].push_back(
            ContactTag{statement->int64(1), statement->text(2), statement->text(3)});
    }
    for (auto& contact : contacts) {
        auto found = by_contact.find(contact.id);
        // Assigned even when no row was found, which clears tags the contact held before. The list
        // is copied, not moved, so a contact that appears twice gets its tags both times.
        contact.tags = found == by_contact.end() ? std::vector<ContactTag>() : found->second;
    }
    return ok();
}

}  // namespace qp::contacts
