#include "common/unicode_text.hpp"
#include "contacts/contact_store.hpp"

#include <algorithm>

#include "common/utf8.hpp"
#include "contacts/contact_rules.hpp"
#include "contacts/tag_store.hpp"
#include "db/audit_log.hpp"

namespace qp::contacts {

namespace {

constexpr const char* kContactNotFound = "CONTACT_NOT_FOUND";
constexpr const char* kLoadFailed = "CONTACT_LOAD_FAILED:";
constexpr const char* kContactSaveFailed = "CONTACT_SAVE_FAILED:";
constexpr const char* kContactDeleteFailed = "CONTACT_DELETE_FAILED:";
constexpr const char* kStatsFailed = "CONTACT_STATS_FAILED:";
constexpr const char* kDuplicateCheckFailed = "CONTACT_DUPLICATE_CHECK_FAILED:";

constexpr std::uint32_t kMinPageSize = 10;
constexpr std::uint32_t kMaxPageSize = 100;

// "%" and "_" typed by the operator stay wildcards: there is no ESCAPE clause.
constexpr const char* kFilter =
    "(?1 = '' OR lower(c.display_name) LIKE '%' || ?1 || '%' "
    "OR lower(c.first_name || ' ' || c.last_name) LIKE '%' || ?1 || '%' "
    "OR lower(COALESCE(c.phone_number, '')) LIKE '%' || ?1 || '%' "
    "OR lower(COALESCE(c.telegram_username, '')) LIKE '%' || ?1 || '%' "
    "OR lower(COALESCE(c.email, '')) LIKE '%' || ?1 || '%' "
    "OR lower(c.company) LIKE '%' || ?1 || '%') "
    "AND (?2 = 0 OR EXISTS (SELECT 1 FROM contact_tags ct WHERE ct.contact_id = c.id AND ct.tag_id = ?2)) "
    "AND (?3 = '' OR c.source = ?3) "
    "AND (?4 = '' OR c.consent_status = ?4)";

// A search of three characters or more without a wildcard is a run of trigrams of whichever searched
// text contains it, and the index holds exactly those texts, lowered as the filter lowers them, with
// case-sensitive trigrams: its phrase match yields exactly the contacts the search part of the filter
// accepts. Shorter searches have no trigram; "%" and "_" match text the phrase does not.
#define QP_INDEX_MATCH "contact_search MATCH '\"' || replace(?1, '\"', '\"\"') || '\"'"
constexpr const char* kIndexCandidates = "c.id IN (SELECT rowid FROM contact_search WHERE " QP_INDEX_MATCH ") AND ";
// With no other filter the index alone counts the matches, without reading a contact: on a term most
// contacts share that is a tenth of the time of testing each candidate.
constexpr const char* kIndexCount = "SELECT COUNT(*) FROM contact_search WHERE " QP_INDEX_MATCH;
#undef QP_INDEX_MATCH

bool narrows_by_index(std::string_view search) {
    return character_count(search) >= 3 && search.find_first_of("%_") == std::string_view::npos;
}

const char* sort_expression(std::string_view sort_by) {
    if (sort_by == "first_name") return "c.first_name COLLATE NOCASE";
    if (sort_by == "display_name") return "c.display_name COLLATE NOCASE";
    if (sort_by == "company") return "c.company COLLATE NOCASE";
    if (sort_by == "last_contacted_at") return "c.last_contacted_at";
    return "c.date_added";
}

bool ascending(std::string_view direction) {
    return direction.size() == 3 && std::equal(direction.begin(), direction.end(), "asc", [](char a, char b) {
               return (a >= 'A' && a <= 'Z' ? static_cast<char>(a - 'A' + 'a') : a) == b;
           });
}

// Whether the page of a narrowed search is found sooner by walking the sort's index and keeping the
// candidates (the candidate test written "+c.id IN", which SQLite cannot use as a lookup) than by
// sorting every candidate. The walk visits about (rows before the page's end) x (contacts / matches)
// index entries; the sort handles every match, so a term shared by many contacts walks. Only the sorts
// that have an index can walk. The rows and their order are the same either way.
Result<bool> walk_sort_index(const db::Connection& connection, const ContactQuery& query, const ContactPage& page) {
    if (query.sort_by == "first_name" || query.sort_by == "company" || page.total == 0) return false;
    const auto contacts = QP_TRY(prefixed(connection.query_int("SELECT COALESCE(MAX(id), 0) FROM contacts"), kContactListFailed));
    const double page_end = static_cast<double>(page.page) * page.page_size;
    const double matches = static_cast<double>(page.total);
    return page_end * static_cast<double>(contacts) <= matches * matches;
}

std::string contact_detail(std::int64_t contact_id) { return Json({{"contactId", contact_id}}).dump(); }

// Reads every row of a prepared statement over kContactColumns.
Result<std::vector<Contact>> read_contacts(db::Statement& statement, const char* prefix) {
    std::vector<Contact> contacts;
    while (true) {
        auto row = QP_TRY(prefixed(statement.step(), prefix));
        if (!row) return contacts;
        contacts.push_back(contact_from_row(statement));
    }
}

// The opted-out flag follows the consent on every manual write that sets the consent.
std::int64_t opted_out_flag(const ContactInput& input) { return input.consent_status == kConsentOptedOut ? 1 : 0; }

// What an update reads of the stored row before writing it.
struct StoredConsent {
    std::string consent_status;
    std::int64_t is_opted_out = 0;
    std::string custom_fields;
};

Result<std::optional<StoredConsent>> read_stored_consent(db::Connection& connection, std::int64_t contact_id) {
    auto statement = QP_TRY(prefixed(
        connection.prepare("SELECT consent_status, is_opted_out, custom_fields FROM contacts WHERE id = ?1"), kContactSaveFailed));
    statement.bind(1, contact_id);
    if (!QP_TRY(prefixed(statement.step(), kContactSaveFailed))) return std::optional<StoredConsent>();
    return std::optional<StoredConsent>(StoredConsent{statement.text(0), statement.int64(1), statement.text(2)});
}

// A save that leaves the consent as it was keeps both stored columns: an opt-out flag set by an import
// beside a later "consented" is the person's choice, and an unchanged form must not undo it. Without
// the caller's word, the consent counts as changed when it differs from the stored one.
bool consent_left_alone(const ContactInput& input, const StoredConsent& stored) {
    if (input.consent_changed) return !*input.consent_changed;
    return input.consent_status == stored.consent_status;
}

}  // namespace

void ContactSelection::bind(db::Statement& statement) const {
    const int count = statement.parameter_count();
    if (count >= 1) statement.bind(1, search);
    if (count >= 2) statement.bind(2, tag_id);
    if (count >= 3) statement.bind(3, source);
    if (count >= 4) statement.bind(4, consent_status);
}

bool ContactSelection::matches_all() const {
    return search.empty() && tag_id == 0 && source.empty() && consent_status.empty();
}

ContactSelection select_contacts(const ContactQuery& query) {
    ContactSelection selection;
    const char* direction = ascending(query.sort_direction) ? "ASC" : "DESC";
    selection.order_by = std::string(sort_expression(query.sort_by)) + " " + direction + ", c.id " + direction;
    selection.search = unicode_lower_case(trim_white_space(query.search));
    selection.narrowed = narrows_by_index(selection.search);
    selection.where = selection.narrowed ? std::string(kIndexCandidates) + kFilter : kFilter;
    selection.tag_id = query.tag_id.value_or(0);
    selection.source = trim_white_space(query.source);
    selection.consent_status = trim_white_space(query.consent_status);
    return selection;
}

std::string count_statement(const ContactSelection& selection) {
    // With no filter the total is the table's row count, which SQLite takes from its smallest index
    // instead of testing the condition on every row.
    if (selection.matches_all()) return "SELECT COUNT(*) FROM contacts";
    if (selection.narrowed && selection.tag_id == 0 && selection.source.empty() && selection.consent_status.empty()) {
        return kIndexCount;
    }
    return "SELECT COUNT(*) FROM contacts c WHERE " + selection.where;
}

std::string page_statement(const ContactSelection& selection) {
    return "SELECT " + std::string(kContactColumns) + " FROM contacts c WHERE " + selection.where + " ORDER BY " +
           selection.order_by + " LIMIT ?5 OFFSET ?6";
}

Result<ContactPage> list_contacts(const db::Database& database, const ContactQuery& query) {
    auto connection = QP_TRY(database.connect());
    return list_contacts(connection, query, {});
}

Result<ContactPage> list_contacts(const db::Connection& connection, const ContactQuery& query,
                                  const std::function<bool()>& superseded) {
    const auto still_wanted = [&]() -> Status {
        if (superseded && superseded()) return fail(std::string(kListInterrupted));
        return ok();
    };
    ContactPage page;
    page.page_size = std::clamp(query.page_size, kMinPageSize, kMaxPageSize);
    page.page = std::max<std::int64_t>(query.page, 1);
    const auto selection = select_contacts(query);

    QP_CHECK(still_wanted());
    auto count = QP_TRY(prefixed(connection.prepare(count_statement(selection)), kContactListFailed));
    selection.bind(count);
    if (!QP_TRY(prefixed(count.step(), kContactListFailed))) return fail(std::string(kContactListFailed) + "no count");
    page.total = count.int64(0);
    page.page_count = (page.total + page.page_size - 1) / page.page_size;

    QP_CHECK(still_wanted());
    // The default order (date added, then id, one direction) walks the index on both columns: no sort.
    auto paged = selection;
    if (selection.narrowed && QP_TRY(walk_sort_index(connection, query, page))) paged.where.insert(0, "+");
    auto rows = QP_TRY(prefixed(connection.prepare(page_statement(paged)), kContactListFailed));
    selection.bind(rows);
    rows.bind(5, page.page_size).bind(6, (page.page - 1) * page.page_size);
    page.items = QP_TRY(read_contacts(rows, kContactListFailed));
    QP_CHECK(still_wanted());
    QP_CHECK(load_tags_for_contacts(connection, page.items));
    return page;
}

Result<Contact> get_contact(const db::Database& database, std::int64_t contact_id) {
    auto connection = QP_TRY(database.connect());
    auto statement = QP_TRY(prefixed(
        connection.prepare("SELECT " + std::string(kContactColumns) + " FROM contacts c WHERE c.id = ?1"), kLoadFailed));
    statement.bind(1, contact_id);
    auto contacts = QP_TRY(read_contacts(statement, kLoadFailed));
    if (contacts.empty()) return fail(kContactNotFound);
    QP_CHECK(load_tags_for_contacts(connection, contacts));
    return std::move(contacts.front());
}

Result<Contact> create_contact(const db::Database& database, ContactInput input) {
    normalize_contact_input(input);
    QP_CHECK(validate_contact_input(input));
    std::int64_t contact_id = 0;
    {
        auto connection = QP_TRY(database.connect());
        auto transaction = QP_TRY(prefixed(db::write_transaction(connection), kContactSaveFailed));
        contact_id = QP_TRY(insert_contact(connection, input, kSourceManual));
        QP_CHECK(replace_contact_tags(connection, contact_id, input.tag_ids));
        QP_CHECK(prefixed(transaction.commit(), kContactSaveFailed));
    }
    QP_CHECK(db::AuditLog(database).write("contact_added", contact_detail(contact_id)));
    return get_contact(database, contact_id);
}

Result<Contact> update_contact(const db::Database& database, std::int64_t contact_id, ContactInput input) {
    // Normalising drops blank entries; the fields as sent decide whether the operator changed them.
    const auto sent_fields = input.custom_fields;
    normalize_contact_input(input);
    QP_CHECK(validate_contact_input(input));
    {
        auto connection = QP_TRY(database.connect());
        auto transaction = QP_TRY(prefixed(db::write_transaction(connection), kContactSaveFailed));
        // Leaving without a commit rolls the transaction back.
        const auto stored = QP_TRY(read_stored_consent(connection, contact_id));
        if (!stored) return fail(kContactNotFound);
        std::int64_t opted_out = opted_out_flag(input);
        if (consent_left_alone(input, *stored)) {
            input.consent_status = stored->consent_status;
            opted_out = stored->is_opted_out;
        }
        // Unchanged fields keep their stored text byte for byte, whoever wrote it.
        const auto fields_text =
            sent_fields == parse_custom_fields(stored->custom_fields) ? stored->custom_fields : custom_fields_json(input.custom_fields);
        auto statement = QP_TRY(prefixed(
            connection.prepare(
                "UPDATE contacts SET first_name = ?1, last_name = ?2, display_name = ?3, phone_number = NULLIF(?4, ''), "
                "country_code = NULLIF(?5, ''), telegram_username = NULLIF(?6, ''), telegram_user_id = NULLIF(?7, ''), "
                "email = NULLIF(?8, ''), company = ?9, address = ?10, notes = ?11, custom_fields = ?12, "
                "consent_status = ?13, is_opted_out = ?14, updated_at = CURRENT_TIMESTAMP WHERE id = ?15"),
            kContactSaveFailed));
        statement.bind(1, input.first_name).bind(2, input.last_name).bind(3, input.display_name);
        statement.bind(4, input.phone_number).bind(5, input.country_code).bind(6, input.telegram_username);
        statement.bind(7, input.telegram_user_id).bind(8, input.email).bind(9, input.company);
        statement.bind(10, input.address).bind(11, input.notes).bind(12, fields_text);
        statement.bind(13, input.consent_status).bind(14, opted_out).bind(15, contact_id);
        QP_CHECK(prefixed(statement.run(), kContactSaveFailed));
        if (connection.changes() == 0) return fail(kContactNotFound);
        QP_CHECK(replace_contact_tags(connection, contact_id, input.tag_ids));
        QP_CHECK(prefixed(transaction.commit(), kContactSaveFailed));
    }
    QP_CHECK(db::AuditLog(database).write("contact_updated", contact_detail(contact_id)));
    return get_contact(database, contact_id);
}

Result<Contact> duplicate_contact(const db::Database& database, std::int64_t contact_id) {
    const auto original = QP_TRY(get_contact(database, contact_id));
    ContactInput copy;
    copy.first_name = original.first_name;
    copy.last_name = original.last_name;
    copy.display_name = original.display_name;
    copy.phone_number = original.phone_number.value_or("");
    copy.country_code = original.country_code.value_or("");
    copy.telegram_username = original.telegram_username.value_or("");
    copy.email = original.email.value_or("");
    copy.company = original.company;
    copy.address = original.address;
    copy.notes = original.notes;
    copy.custom_fields = original.custom_fields;
    copy.consent_status = original.consent_status;
    for (const auto& tag : original.tags) copy.tag_ids.push_back(tag.id);
    // A Telegram user id names one person's account; a copy would claim the same account twice.
    return create_contact(database, std::move(copy));
}

Result<std::int64_t> delete_contacts(const db::Database& database, const std::vector<std::int64_t>& contact_ids) {
    if (contact_ids.empty()) return 0;
    std::int64_t deleted = 0;
    {
        auto connection = QP_TRY(database.connect());
        auto statement = QP_TRY(prefixed(
            connection.prepare("DELETE FROM contacts WHERE id IN (" + sql_placeholders(contact_ids.size()) + ")"),
            kContactDeleteFailed));
        for (std::size_t i = 0; i < contact_ids.size(); ++i) statement.bind(static_cast<int>(i + 1), contact_ids[i]);
        // One statement: a contact still named by a campaign's recipients refuses the whole delete.
        QP_CHECK(prefixed(statement.run(), kContactDeleteFailed));
        deleted = connection.changes();
    }
    QP_CHECK(db::AuditLog(database).write("contacts_deleted", Json({{"count", deleted}}).dump()));
    return deleted;
}

Result<ContactStats> contact_stats(const db::Database& database) {
    auto connection = QP_TRY(database.connect());
    const auto count = [&](const char* sql) { return prefixed(connection.query_int(sql), kStatsFailed); };
    ContactStats stats;
    stats.total = QP_TRY(count("SELECT COUNT(*) FROM contacts"));
    stats.with_phone = QP_TRY(count("SELECT COUNT(*) FROM contacts WHERE COALESCE(phone_number, '') <> ''"));
    stats.with_username = QP_TRY(count("SELECT COUNT(*) FROM contacts WHERE COALESCE(telegram_username, '') <> ''"));
    stats.imported = QP_TRY(count("SELECT COUNT(*) FROM contacts WHERE source = 'import'"));
    stats.telegram_synced = QP_TRY(count("SELECT COUNT(*) FROM contacts WHERE source = 'telegram_sync'"));
    stats.opted_out =
        QP_TRY(count("SELECT COUNT(*) FROM contacts WHERE consent_status = 'opted_out' OR is_opted_out = 1"));
    return stats;
}

Result<std::optional<std::int64_t>> find_duplicate(const db::Connection& connection, const ContactInput& input) {
    return ContactWriter(connection).find_duplicate(input);
}

Result<std::int64_t> insert_contact(const db::Connection& connection, const ContactInput& input,
                                    std::string_view source) {
    return ContactWriter(connection).insert(input, source);
}

Result<std::optional<std::int64_t>> ContactWriter::find_duplicate(const ContactInput& input) {
    if (!lookup_) {
        // Each identifier has its own index, so SQLite answers this with one index lookup per identifier
        // (a multi-index OR) rather than a scan: the import and the sync run it once per row.
        lookup_.emplace(QP_TRY(prefixed(
            connection_->prepare("SELECT id FROM contacts WHERE (?1 <> '' AND phone_number = ?1) OR "
                                 "(?2 <> '' AND telegram_username = ?2 COLLATE NOCASE) OR "
                                 "(?3 <> '' AND telegram_user_id = ?3) OR (?4 <> '' AND email = ?4 COLLATE NOCASE) "
                                 "ORDER BY id LIMIT 1"),
            kDuplicateCheckFailed)));
    }
    auto& statement = *lookup_;
    // A reset answers the previous step's error again; that one has been reported already.
    (void)statement.reset();
    statement.bind(1, input.phone_number).bind(2, input.telegram_username).bind(3, input.telegram_user_id);
    statement.bind(4, input.email);
    if (!QP_TRY(prefixed(statement.step(), kDuplicateCheckFailed))) return std::optional<std::int64_t>();
    const auto id = statement.int64(0);
    // Done with the row: a statement left mid-result would keep its read open until the next lookup.
    (void)statement.reset();
    return std::optional<std::int64_t>(id);
}

Result<std::int64_t> ContactWriter::insert(const ContactInput& input, std::string_view source) {
    if (!insert_) {
        insert_.emplace(QP_TRY(prefixed(
            connection_->prepare("INSERT INTO contacts (first_name, last_name, display_name, phone_number, country_code, "
                                 "telegram_username, telegram_user_id, email, company, address, notes, source, "
                                 "custom_fields, consent_status, is_opted_out) VALUES (?1, ?2, ?3, NULLIF(?4, ''), "
                                 "NULLIF(?5, ''), NULLIF(?6, ''), NULLIF(?7, ''), NULLIF(?8, ''), ?9, ?10, ?11, ?12, "
                                 "?13, ?14, ?15)"),
            kContactSaveFailed)));
    }
    auto& statement = *insert_;
    (void)statement.reset();
    statement.bind(1, input.first_name).bind(2, input.last_name).bind(3, input.display_name);
    statement.bind(4, input.phone_number).bind(5, input.country_code).bind(6, input.telegram_username);
    statement.bind(7, input.telegram_user_id).bind(8, input.email).bind(9, input.company);
    statement.bind(10, input.address).bind(11, input.notes).bind(12, source);
    statement.bind(13, custom_fields_json(input.custom_fields)).bind(14, input.consent_status);
    statement.bind(15, opted_out_flag(input));
    QP_CHECK(prefixed(statement.run(), kContactSaveFailed));
    return connection_->last_insert_rowid();
}

std::string sql_placeholders(std::size_t n) {
    std::string text;
    text.reserve(n * 2);
    for (std::size_t i = 0; i < n; ++i) {
        if (i > 0) text += ',';
        text += '?';
    }
    return text;
}

Contact contact_from_row(const db::Statement& row) {
    Contact contact;
    contact.id = row.int64(0);
    contact.first_name = row.text(1);
    contact.last_name = row.text(2);
    contact.display_name = row.text(3);
    contact.phone_number = row.optional_text(4);
    contact.country_code = row.optional_text(5);
    contact.telegram_username = row.optional_text(6);
    contact.telegram_user_id = row.optional_text(7);
    contact.email = row.optional_text(8);
    contact.company = row.text(9);
    contact.address = row.text(10);
    contact.notes = row.text(11);
    contact.source = row.text(12);
    contact.custom_fields = parse_custom_fields(row.text(13));
    contact.consent_status = row.text(14);
    contact.is_opted_out = row.int64(15) != 0;
    contact.date_added = row.text(16);
    contact.last_contacted_at = row.optional_text(17);
    contact.updated_at = row.text(18);
    return contact;
}

}  // namespace qp::contacts
