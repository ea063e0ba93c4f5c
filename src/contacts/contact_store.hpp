// The contact table: the paged list, one contact, the manual create, update, duplicate and delete, the
// duplicate lookup and plain insert that the import and the Telegram sync share, and the statistics.
// Operations that take the database open their own connection; those that take a connection run inside
// the caller's transaction and commit nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "contacts/contact.hpp"
#include "db/database.hpp"

namespace qp::contacts {

// The 19 columns of a contact, in the order contact_from_row reads them, for statements over
// "contacts c".
inline constexpr std::string_view kContactColumns =
    "c.id, c.first_name, c.last_name, c.display_name, c.phone_number, c.country_code, c.telegram_username, "
    "c.telegram_user_id, c.email, c.company, c.address, c.notes, c.source, c.custom_fields, c.consent_status, "
    "c.is_opted_out, c.date_added, c.last_contacted_at, c.updated_at";

// The filter and order of a contact query as SQL over "contacts c". Every value the operator typed is
// bound (parameters ?1 to ?4 through bind()); the ORDER BY is chosen from fixed texts only. Whatever
// lists contacts by a query (the list, the export) builds its statements from this one selection, so
// they agree on which contacts match and in what order.
struct ContactSelection {
    std::string where;     // the condition, using ?1 to ?4
    std::string order_by;  // the sort expression and direction, then c.id in the same direction
    std::string search;    // ?1: trimmed, lower-cased; empty for no search
    std::int64_t tag_id = 0;  // ?2: 0 for no tag filter
    std::string source;       // ?3
    std::string consent_status;  // ?4
    bool narrowed = false;       // the condition begins with the search index's candidates, "c.id IN (...)"

    // Binds ?1 to ?4, or as many of them as the statement has.
    void bind(db::Statement& statement) const;
    // True when no filter is set: every contact matches.
    bool matches_all() const;
};
ContactSelection select_contacts(const ContactQuery& query);
// The statement of one page of a selection: its columns, condition and order, then "LIMIT ?5 OFFSET ?6".
std::string page_statement(const ContactSelection& selection);
// The statement that counts a selection. It may use fewer of ?1 to ?4 than the condition does;
// ContactSelection::bind binds only those a statement has.
std::string count_statement(const ContactSelection& selection);

// Page size clamped to 10..100, page to at least 1.
Result<ContactPage> list_contacts(const db::Database& database, const ContactQuery& query);
// The same on the caller's connection. Between its statements it asks superseded (when given) and ends
// with kListInterrupted once that says yes, as a statement stopped by Connection::interrupt ends.
Result<ContactPage> list_contacts(const db::Connection& connection, const ContactQuery& query,
                                  const std::function<bool()>& superseded);
// The answer of a list stopped because a newer one replaced it: SQLite's own text for an interrupt.
inline constexpr std::string_view kListInterrupted = "CONTACT_LIST_FAILED:interrupted";
// The prefix of every other failure to read contacts, before the database's own message.
inline constexpr const char* kContactListFailed = "CONTACT_LIST_FAILED:";
Result<Contact> get_contact(const db::Database& database, std::int64_t contact_id);
// Normalises and validates, stores with the source "manual" and the input's tags, writes "contact_added".
// No duplicate check: the operator may keep two contacts with the same phone on purpose.
Result<Contact> create_contact(const db::Database& database, ContactInput input);
// Replaces every field fed by the input and the tags; the source stays. Writes "contact_updated".
Result<Contact> update_contact(const db::Database& database, std::int64_t contact_id, ContactInput input);
// A manual copy with the same fields and tags, but without the Telegram user id.
Result<Contact> duplicate_contact(const db::Database& database, std::int64_t contact_id);
// All or nothing; answers the number of rows deleted. An empty list does nothing.
Result<std::int64_t> delete_contacts(const db::Database& database, const std::vector<std::int64_t>& contact_ids);
Result<ContactStats> contact_stats(const db::Database& database);

// The oldest contact sharing the phone, username (ASCII case aside), Telegram user id or e-mail (ASCII
// case aside) with a normalised input; empty values never match.
Result<std::optional<std::int64_t>> find_duplicate(const db::Connection& connection, const ContactInput& input);
// Stores a normalised input without its tags; answers the new id.
Result<std::int64_t> insert_contact(const db::Connection& connection, const ContactInput& input,
                                    std::string_view source);

// The duplicate lookup and the insert above, kept prepared for a caller that writes many contacts on one
// connection (the import, the Telegram sync): each row then costs binds and a step, not a fresh compile.
// Each statement is prepared on first use, so its failure carries the same text as the functions above.
class ContactWriter {
public:
    explicit ContactWriter(const db::Connection& connection) : connection_(&connection) {}
    Result<std::optional<std::int64_t>> find_duplicate(const ContactInput& input);
    Result<std::int64_t> insert(const ContactInput& input, std::string_view source);

private:
    const db::Connection* connection_;
    std::optional<db::Statement> lookup_;
    std::optional<db::Statement> insert_;
};

// n question marks joined by "," for an IN list; empty for zero.
std::string sql_placeholders(std::size_t n);

// A contact without tags from a row of kContactColumns.
Contact contact_from_row(const db::Statement& row);

}  // namespace qp::contacts
