/*
 * Turns the rows of a contact file into contacts, either as a preview or as stored records. Both
 * paths parse the file, map its columns through CompiledMapping, normalize the result and collect
 * its issue codes. The import then works inside one write transaction: write_rows prepares a
 * batch, stores it row by row under the duplicate strategy and counts the outcomes, and
 * insert_history records those counts before the commit. The audit entry follows once the
 * transaction is over.
 */
#include "common/unicode_text.hpp"
#include "contacts/import_contacts.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <unordered_map>

#include "common/heap.hpp"
#include "common/utf8.hpp"
#include "contacts/contact_rules.hpp"
#include "contacts/contact_store.hpp"
#include "contacts/file_transfer_internal.hpp"
#include "contacts/tag_store.hpp"
#include "db/audit_log.hpp"

namespace qp::contacts {

namespace {

constexpr std::size_t kPreviewRows = 50;
constexpr std::string_view kCustomPrefix = "custom:";

enum class Strategy { Skip, Merge, Replace, ImportAnyway };

// Matches exactly, case included. An unknown text gives no strategy, which makes import_contacts
// refuse the request before it looks at the file.
std::optional<Strategy> strategy_of(std::string_view text) {
    if (text == "skip") return Strategy::Skip;
    if (text == "merge") return Strategy::Merge;
    if (text == "replace") return Strategy::Replace;
    if (text == "import_anyway") return Strategy::ImportAnyway;
    return std::nullopt;
}

// Maps a reduced header name to the field it feeds. Keys must have the form suggested_mapping
// builds, lower-case ASCII letters and digits only; a key with a space or an underscore could
// never be found.
const std::unordered_map<std::string_view, std::string_view>& synonyms() {
    static const std::unordered_map<std::string_view, std::string_view> table = {
        {"name", "display_name"},        {"displayname", "display_name"},   {"fullname", "display_name"},
        {"firstname", "first_name"},     {"givenname", "first_name"},       {"lastname", "last_name"},
        {"surname", "last_name"},        {"familyname", "last_name"},       {"phone", "phone_number"},
        {"mobile", "phone_number"},      {"telephone", "phone_number"},     {"phonenumber", "phone_number"},
        {"mobilenumber", "phone_number"}, {"country", "country_code"},      {"countrycode", "country_code"},
        {"dialcode", "country_code"},    {"telegram", "telegram_username"}, {"username", "telegram_username"},
        {"handle", "telegram_username"}, {"telegramusername", "telegram_username"},
        {"userid", "telegram_user_id"},  {"telegramid", "telegram_user_id"}, {"telegramuserid", "telegram_user_id"},
        {"email", "email"},              {"emailaddress", "email"},         {"company", "company"},
        {"organization", "company"},     {"organisation", "company"},       {"address", "address"},
        {"note", "notes"},               {"notes", "notes"},                {"consent", "consent_status"},
        {"consentstatus", "consent_status"}};
    return table;
}

// The plain text fields a target feeds; null for consent, custom fields and anything unknown.
std::string* plain_field(ContactInput& input, std::string_view target) {
    if (target == "first_name") return &input.first_name;
    if (target == "last_name") return &input.last_name;
    if (target == "display_name") return &input.display_name;
    if (target == "phone_number") return &input.phone_number;
    if (target == "country_code") return &input.country_code;
    if (target == "telegram_username") return &input.telegram_username;
    if (target == "telegram_user_id") return &input.telegram_user_id;
    if (target == "email") return &input.email;
    if (target == "company") return &input.company;
    if (target == "address") return &input.address;
    if (target == "notes") return &input.notes;
    return nullptr;
}

// Writes one cell into the field its target names. When several columns share a target, the last
// one in column order decides, even if its cell is empty. A target such as "custom:city" stores
// the value under the key "city", and an unknown target changes nothing.
void apply_target(ContactInput& input, std::string_view target, std::string value) {
    if (auto* field = plain_field(input, target)) {
        *field = std::move(value);
    } else if (target == "consent_status") {
        input.consent_status = converted_consent(value);
    } else if (target.starts_with(kCustomPrefix)) {
        input.custom_fields[std::string(target.substr(kCustomPrefix.size()))] = std::move(value);
    }
}

// The mappings resolved once per file: the columns that feed something, in column order, so a row is
// mapped by looking at those columns only.
struct CompiledMapping {
    // Column index in the file and the target it feeds, with indexes ascending because the
    // constructor walks the header from left to right.
    std::vector<std::pair<std::uint32_t, std::string>> columns;

    CompiledMapping(const std::vector<std::string>& header_names, const ImportMappings& mappings) {
        for (std::size_t i = 0; i < header_names.size(); ++i) {
            const auto it = mappings.find(header_names[i]);
            if (it == mappings.end()) continue;
            const auto& target = it->second;
            // Serves only to ask plain_field whether it knows the target; nothing is written to
            // it.
            ContactInput probe;
            // Has to accept the same targets as apply_target: a kind of target added there but not
            // here would have its columns dropped before any row is mapped. "ignore" is none of
            // these, so such a column is left out.
            const bool feeds = plain_field(probe, target) != nullptr || target == "consent_status" ||
                               std::string_view(target).starts_with(kCustomPrefix);
            if (feeds) columns.emplace_back(static_cast<std::uint32_t>(i), target);
        }
    }

    ContactInput map(const ImportRow& row, const std::vector<std::int64_t>& tag_ids) const {
        ContactInput input;
        // The starting value for files without a consent column; a mapped one overwrites it
        // through apply_target.
        input.consent_status = kConsentUnknown;
        input.tag_ids = tag_ids;
        for (const auto& [column, target] : columns) {
            // The binary search needs the row's cells sorted by column. Since a row may leave out
            // empty cells, the hit can be a later column: with cells at 0 and 3, a search for 2
            // stops at 3, and the comparison below turns that into an empty text.
            const auto it = std::lower_bound(row.cells.begin(), row.cells.end(), column,
                                             [](const ImportCell& cell, std::uint32_t c) { return cell.column < c; });
            const bool present = it != row.cells.end() && it->column == column;
            apply_target(input, target, present ? it->text : std::string());
        }
        return input;
    }
};

// Builds the sparse form that CompiledMapping::map searches. Empty values get no cell but still
// count in the width: "Ann", "", "x" gives a width of 3 and cells at columns 0 and 2, already in
// ascending order.
ImportRow row_of(const std::vector<std::string>& values) {
    ImportRow row;
    row.width = static_cast<std::uint32_t>(values.size());
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (!values[i].empty()) row.cells.push_back({static_cast<std::uint32_t>(i), values[i]});
    }
    return row;
}

// A row ready to store, or none when it has issue codes.
using PreparedRow = std::optional<ContactInput>;

// Normalizes before checking, so the issue codes judge the very values that would be stored. The
// preview keeps the same order.
PreparedRow prepared_row(const CompiledMapping& mapping, const ImportRow& row, const std::vector<std::int64_t>& tag_ids) {
    auto input = mapping.map(row, tag_ids);
    normalize_contact_input(input);
    if (!contact_issue_codes(input).empty()) return std::nullopt;
    return input;
}

// Rejects a path that is too long or blank before asking the file system. The error_code overload
// makes a failed lookup answer false instead of throwing. Trimming is only for the blank test; the
// path itself is used as given.
bool path_names_regular_file(const std::string& path) {
    if (path.size() > kLongestPath || trim_white_space(path).empty()) return false;
    std::error_code error;
    return std::filesystem::is_regular_file(path, error);
}

// Stores one row under the duplicate strategy and counts it; a row with issue codes only counts as failed.
Status store_row(const db::Connection& connection, ContactWriter& writer, const PreparedRow& row, Strategy strategy,
                 const std::vector<std::int64_t>& tag_ids, ImportSummary& summary) {
    // Each row that is handled without an error raises exactly one of failed, skipped, updated and
    // imported, so at the end the four add up to total_rows.
    if (!row) {
        ++summary.failed;
        return ok();
    }
    std::optional<std::int64_t> duplicate;
    // Import-anyway does no lookup, so duplicate stays empty and the row falls through to the
    // insert at the end.
    if (strategy != Strategy::ImportAnyway) duplicate = QP_TRY(writer.find_duplicate(*row));
    if (duplicate && strategy == Strategy::Skip) {
        ++summary.skipped;
    } else if (duplicate && strategy == Strategy::Merge) {
        // Merging appends the request's tags to those the contact has, whereas the replace branch
        // below puts them in place of the old ones.
        QP_CHECK(merge_imported_contact(connection, *duplicate, *row));
        QP_CHECK(append_contact_tags(connection, *duplicate, tag_ids));
        ++summary.updated;
    } else if (duplicate && strategy == Strategy::Replace) {
        QP_CHECK(replace_imported_contact(connection, *duplicate, *row));
        QP_CHECK(replace_contact_tags(connection, *duplicate, tag_ids));
        ++summary.updated;
    } else {
        const auto contact_id = QP_TRY(writer.insert(*row, kSourceImport));
        // A contact just inserted has no tags yet, so adding them gives exactly the request's tags.
        QP_CHECK(append_contact_tags(connection, contact_id, tag_ids));
        ++summary.imported;
    }
    return ok();
}

// The file's rows are mapped and stored a batch at a time, each source row let go once mapped, so the
// import never holds the whole file twice over (as text and as contacts). The batches share the one
// transaction: a duplicate in an earlier batch is found, and a failure in any batch undoes them all.
Result<ImportSummary> write_rows(const db::Connection& connection, ParsedImport& table,
                                 const ImportContactsRequest& request, Strategy strategy,
                                 const ImportProgress& progress) {
    const CompiledMapping mapping(table.header_names, request.mappings);
    const auto& tag_ids = request.tag_ids;
    // Taken once, before any row is stored, as the fixed figure for the summary and for progress.
    // Source rows are emptied later but never removed, so the vector keeps this length and the
    // loop bounds stay valid.
    const std::uint64_t total = table.rows.size();
    ImportSummary summary;
    summary.total_rows = total;
    std::uint64_t processed = 0;
    ContactWriter writer(connection);
    std::vector<PreparedRow> batch;
    batch.reserve(std::min<std::size_t>(kImportBatchRows, table.rows.size()));
    for (std::size_t start = 0; start < table.rows.size(); start += kImportBatchRows) {
        batch.clear();
        const auto end = std::min(table.rows.size(), start + kImportBatchRows);
        for (std::size_t i = start; i < end; ++i) {
            batch.push_back(prepared_row(mapping, table.rows[i], tag_ids));
            // Assigning an empty row drops the cells while keeping the slot. The table is
            // therefore used up by this function and cannot be mapped a second time.
            table.rows[i] = ImportRow{};
        }
        for (const auto& row : batch) {
            QP_CHECK(store_row(connection, writer, row, strategy, tag_ids, summary));
            ++processed;
            // With 2,500 rows the callback runs after rows 1, 1,000, 2,000 and 2,500; with a
            // single row it runs once, and with none not at all. It is called while the write
            // transaction is open, so a slow callback holds the lock for longer.
            if (progress && (processed == 1 || processed % kProgressStep == 0 || processed == total)) {
                progress(processed, total);
            }
        }
    }
    return summary;
}

// Runs on the import's own connection, inside its transaction, so a history row exists only if the
// contacts it counts were committed too.
Status insert_history(const db::Connection& connection, const std::string& file_name, const ImportSummary& summary) {
    auto statement = QP_TRY(prefixed(
        connection.prepare("INSERT INTO contact_import_history (file_name, total_rows, imported_count, updated_count, "
                           "skipped_count, failed_count) VALUES (?1, ?2, ?3, ?4, ?5, ?6)"),
        kImportFailedPrefix));
    statement.bind(1, file_name)
        .bind(2, static_cast<std::int64_t>(summary.total_rows))
        .bind(3, static_cast<std::int64_t>(summary.imported))
        .bind(4, static_cast<std::int64_t>(summary.updated))
        .bind(5, static_cast<std::int64_t>(summary.skipped))
        .bind(6, static_cast<std::int64_t>(summary.failed));
    return prefixed(statement.run(), kImportFailedPrefix);
}

}  // namespace

Json to_json(const ImportPreview& preview) {
    // Both containers get their kind before they are filled, so a file without columns or rows
    // still yields an empty object and an empty array.
    Json mappings = Json::object();
    for (const auto& [header, target] : preview.suggested_mappings) mappings[header] = target;
    Json rows = Json::array();
    for (const auto& row : preview.rows) {
        rows.push_back(Json{{"rowNumber", row.row_number}, {"values", row.values}, {"issueCodes", row.issue_codes}});
    }
    return Json{{"fileName", preview.file_name},
                {"columns", preview.columns},
                {"suggestedMappings", std::move(mappings)},
                {"rows", std::move(rows)},
                {"totalRows", preview.total_rows}};
}

Json to_json(const ImportSummary& summary) {
    return Json{{"totalRows", summary.total_rows},
                {"imported", summary.imported},
                {"updated", summary.updated},
                {"skipped", summary.skipped},
                {"failed", summary.failed}};
}

// Reduces the header to its ASCII letters and digits in lower case, so that "Phone Number",
// "phone_number" and "PHONE-NUMBER" all look up "phonenumber". Bytes of non-ASCII letters are
// dropped; a header made only of those leaves an empty key, which is not in the table and gives
// "ignore".
std::string suggested_mapping(std::string_view header_name) {
    std::string key;
    for (const char c : header_name) {
        if (c >= 'A' && c <= 'Z') {
            key.push_back(static_cast<char>(c - 'A' + 'a'));
        } else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
            key.push_back(c);
        }
    }
    const auto it = synonyms().find(key);
    return it == synonyms().end() ? "ignore" : std::string(it->second);
}

// Brings spelling variants to one form before comparing: " Opted-Out " is trimmed, lower-cased and
// joined to "opted_out", and "Opt In" becomes "opt_in". An empty or unrecognized cell counts as
// unknown rather than as an error.
std::string converted_consent(std::string_view cell) {
    auto text = unicode_lower_case(trim_white_space(cell));
    std::replace(text.begin(), text.end(), ' ', '_');
    std::replace(text.begin(), text.end(), '-', '_');
    static constexpr std::array<std::string_view, 5> kYes = {"yes", "true", "opt_in", "opted_in", "consented"};
    static constexpr std::array<std::string_view, 5> kNo = {"no", "false", "opted_out", "unsubscribe", "unsubscribed"};
    if (std::find(kYes.begin(), kYes.end(), text) != kYes.end()) return kConsentConsented;
    if (std::find(kNo.begin(), kNo.end(), text) != kNo.end()) return kConsentOptedOut;
    return kConsentUnknown;
}

// Maps a single row given as plain values. The result is neither normalized nor checked, and the
// mapping is compiled anew on each call, so a loop over many rows should keep one CompiledMapping,
// as write_rows does.
ContactInput mapped_contact(const std::vector<std::string>& header_names, const std::vector<std::string>& values,
                            const ImportMappings& mappings, const std::vector<std::int64_t>& tag_ids) {
    return CompiledMapping(header_names, mappings).map(row_of(values), tag_ids);
}

// A name that is not valid UTF-8 becomes empty, because it ends up in JSON and in a text column of
// the database.
std::string import_file_name(const std::filesystem::path& path) {
    auto name = path.filename().string();
    return is_valid_utf8(name) ? name : std::string();
}

Result<ImportPreview> preview_import(const std::filesystem::path& path, const ImportFileOptions& options) {
    // The whole file is parsed although at most 50 rows are shown, since total_rows reports all of
    // them.
    const auto table = QP_TRY(parse_import_file(path, options));
    ImportPreview preview;
    preview.file_name = import_file_name(path);
    preview.columns = table.header_names;
    for (const auto& header : table.header_names) preview.suggested_mappings[header] = suggested_mapping(header);
    // The issue codes below therefore hold for the suggested mappings; other mappings chosen for
    // the import can give different ones.
    const CompiledMapping mapping(table.header_names, preview.suggested_mappings);
    for (std::size_t i = 0; i < std::min(kPreviewRows, table.rows.size()); ++i) {
        auto input = mapping.map(table.rows[i], {});
        normalize_contact_input(input);
        // Row numbers count from 1 with the header as row 1, so the data row at index 0 is shown
        // as row 2. The values are the cells as read, while the issue codes come from the
        // normalized copy.
        preview.rows.push_back(
            ImportPreviewRow{static_cast<std::int64_t>(i + 2), table.rows[i].values(), contact_issue_codes(input)});
    }
    preview.total_rows = static_cast<std::int64_t>(table.rows.size());
    return preview;
}

Result<ImportSummary> import_contacts(const db::Database& database, const ImportContactsRequest& request,
                                      const ImportFileOptions& options, const ImportProgress& progress) {
    // The strategy and the path are checked first, so a bad request fails before the file is
    // parsed or a connection opened.
    const auto strategy = strategy_of(request.duplicate_strategy);
    if (!strategy) return fail(kImportDuplicateStrategyInvalid);
    if (!path_names_regular_file(request.path)) return fail(kImportFileNotFound);
    const std::filesystem::path path(request.path);
    // A hundred thousand rows leave tens of megabytes of freed cells and contacts behind; the process hands
    // them back once the import is over, whatever its outcome, rather than keeping them for the whole run.
    const ReleaseFreedMemoryOnExit release;
    // The whole file is read before the write lock is taken, so every reading error comes first and
    // leaves the store untouched.
    auto table = QP_TRY(parse_import_file(path, options));

    // Declared outside the block because the audit entry and the answer need it after the
    // connection and the transaction have gone out of scope.
    ImportSummary summary;
    {
        const auto connection = QP_TRY(database.connect());
        // Its page cache fills with the import's pages, whatever the outcome: closed at the end, it hands
        // them back with the rest.
        connection.close_after_use();
        // IMMEDIATE takes the write lock at once: a deferred read that later wants to write could be
        // refused outright when another connection committed in between.
        auto transaction = QP_TRY(prefixed(db::write_transaction(connection), kImportFailedPrefix));
        summary = QP_TRY(write_rows(connection, table, request, *strategy, progress));
        // Has to come after write_rows, which produces the counts, and before the commit, which
        // makes contacts and history permanent together.
        QP_CHECK(insert_history(connection, import_file_name(path), summary));
        QP_CHECK(prefixed(transaction.commit(), kImportFailedPrefix));
    }
    // Written only after a successful commit, so no entry speaks of an import that was undone. An
    // error here is returned, but it does not take back the stored contacts.
    QP_CHECK(db::AuditLog(database).write("contacts_imported", to_json(summary).dump()));
    return summary;
}

// Fills in a stored contact without blanking anything: NULLIF turns an empty value into NULL and
// COALESCE then keeps the stored one, so an incoming first name "" leaves "Ann" while "Anna"
// replaces it. Custom fields are not merged key by key; any set other than '{}' replaces the
// stored set whole. An unknown consent leaves the status alone, and the opt-out flag can be set
// here but never cleared.
Status merge_imported_contact(const db::Connection& connection, std::int64_t contact_id, const ContactInput& input) {
    auto statement = QP_TRY(prefixed(
        connection.prepare(
            "UPDATE contacts SET first_name = COALESCE(NULLIF(?1, ''), first_name), "
            "last_name = COALESCE(NULLIF(?2, ''), last_name), display_name = COALESCE(NULLIF(?3, ''), display_name), "
            "phone_number = COALESCE(NULLIF(?4, ''), phone_number), "
            "country_code = COALESCE(NULLIF(?5, ''), country_code), "
            "telegram_username = COALESCE(NULLIF(?6, ''), telegram_username), "
            "telegram_user_id = COALESCE(NULLIF(?7, ''), telegram_user_id), email = COALESCE(NULLIF(?8, ''), email), "
            "company = COALESCE(NULLIF(?9, ''), company), address = COALESCE(NULLIF(?10, ''), address), "
            "notes = COALESCE(NULLIF(?11, ''), notes), "
            "custom_fields = CASE WHEN ?12 = '{}' THEN custom_fields ELSE ?12 END, "
            "consent_status = CASE WHEN ?13 = 'unknown' THEN consent_status ELSE ?13 END, "
            "is_opted_out = CASE WHEN ?13 = 'opted_out' THEN 1 ELSE is_opted_out END, "
            "updated_at = CURRENT_TIMESTAMP WHERE id = ?14"),
        kImportFailedPrefix));
    // Positions follow the numbers in the SQL above, which differ from those in
    // replace_imported_contact: ?1 is the first name here and the phone number there. ?12 and ?13
    // appear several times in the statement but are bound once.
    statement.bind(1, input.first_name).bind(2, input.last_name).bind(3, input.display_name);
    statement.bind(4, input.phone_number).bind(5, input.country_code).bind(6, input.telegram_username);
    statement.bind(7, input.telegram_user_id).bind(8, input.email).bind(9, input.company);
    statement.bind(10, input.address).bind(11, input.notes).bind(12, custom_fields_json(input.custom_fields));
    statement.bind(13, input.consent_status).bind(14, contact_id);
    return prefixed(statement.run(), kImportFailedPrefix);
}

// Overwrites every listed column, empty values included, so whatever the file does not supply is
// lost from the contact. Phone number, country code, Telegram name and id, and email become NULL
// when empty, while names, company, address and notes are stored as empty text. The opt-out flag
// is derived afresh from the incoming consent, so unlike a merge this can clear it.
Status replace_imported_contact(const db::Connection& connection, std::int64_t contact_id, const ContactInput& input) {
    auto statement = QP_TRY(prefixed(
        connection.prepare(
            "UPDATE contacts SET phone_number = NULLIF(?1, ''), country_code = NULLIF(?2, ''), "
            "telegram_username = NULLIF(?3, ''), telegram_user_id = NULLIF(?4, ''), email = NULLIF(?5, ''), "
            "first_name = ?6, last_name = ?7, display_name = ?8, company = ?9, address = ?10, notes = ?11, "
            "source = 'import', custom_fields = ?12, consent_status = ?13, "
            "is_opted_out = CASE WHEN ?13 = 'opted_out' THEN 1 ELSE 0 END, updated_at = CURRENT_TIMESTAMP "
            "WHERE id = ?14"),
        kImportFailedPrefix));
    statement.bind(1, input.phone_number).bind(2, input.country_code).bind(3, input.telegram_username);
    statement.bind(4, input.telegram_user_id).bind(5, input.email).bind(6, input.first_name);
    statement.bind(7, input.last_name).bind(8, input.display_name).bind(9, input.company);
    statement.bind(10, input.address).bind(11, input.notes).bind(12, custom_fields_json(input.custom_fields));
    // The one value bound to ?13 sets both the consent status and the opt-out flag, which keeps
    // the two in step.
    statement.bind(13, input.consent_status).bind(14, contact_id);
    return prefixed(statement.run(), kImportFailedPrefix);
}

}  // namespace qp::contacts
