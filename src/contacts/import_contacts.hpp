// The two steps of a contact import: the preview, which reads the file and suggests a target for each
// column, and the import, which maps every row, checks it and stores it under one of four duplicate
// strategies in one transaction, ending with a history row and an audit event.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.hpp"
#include "common/result.hpp"
#include "contacts/contact.hpp"
#include "contacts/import_file.hpp"
#include "db/database.hpp"

namespace qp::contacts {

inline constexpr const char* kImportDuplicateStrategyInvalid = "IMPORT_DUPLICATE_STRATEGY_INVALID";
inline constexpr const char* kImportFailedPrefix = "IMPORT_FAILED:";
// Rows mapped and stored together: the import holds the file's text, but never all of its rows as contacts.
inline constexpr std::size_t kImportBatchRows = 1000;

// Header name (as written in the file) to target ("first_name", ..., "custom:" + name, "ignore").
using ImportMappings = std::map<std::string, std::string>;

struct ImportPreviewRow {
    std::int64_t row_number = 0;
    std::vector<std::string> values;
    std::vector<std::string> issue_codes;
};

struct ImportPreview {
    std::string file_name;
    std::vector<std::string> columns;
    ImportMappings suggested_mappings;
    std::vector<ImportPreviewRow> rows;
    std::int64_t total_rows = 0;
};

struct ImportContactsRequest {
    std::string path;
    ImportMappings mappings;
    std::string duplicate_strategy;
    std::vector<std::int64_t> tag_ids;
};

struct ImportSummary {
    std::uint64_t total_rows = 0;
    std::uint64_t imported = 0;
    std::uint64_t updated = 0;
    std::uint64_t skipped = 0;
    std::uint64_t failed = 0;
};

Json to_json(const ImportPreview& preview);
Json to_json(const ImportSummary& summary);

// Told the data rows handled so far and their number, after the 1st, every 1,000th and the last row.
using ImportProgress = std::function<void(std::uint64_t processed, std::uint64_t total)>;

// The target a header name suggests ("ignore" when none does).
std::string suggested_mapping(std::string_view header_name);

// "consented", "opted_out" or "unknown" for a consent cell.
std::string converted_consent(std::string_view cell);

// The contact input of one row under the mappings, before normalisation. Pure.
ContactInput mapped_contact(const std::vector<std::string>& header_names, const std::vector<std::string>& values,
                            const ImportMappings& mappings, const std::vector<std::int64_t>& tag_ids);

// The file's last path component, empty when it has none or it is not valid UTF-8.
std::string import_file_name(const std::filesystem::path& path);

// Reads the file and maps and checks its first 50 rows; no database.
Result<ImportPreview> preview_import(const std::filesystem::path& path, const ImportFileOptions& options = {});

Result<ImportSummary> import_contacts(const db::Database& database, const ImportContactsRequest& request,
                                      const ImportFileOptions& options = {}, const ImportProgress& progress = {});

// The two writers for a duplicate, on the import's transaction; "IMPORT_FAILED:" and the database error.
Status merge_imported_contact(const db::Connection& connection, std::int64_t contact_id, const ContactInput& input);
Status replace_imported_contact(const db::Connection& connection, std::int64_t contact_id, const ContactInput& input);

}  // namespace qp::contacts
