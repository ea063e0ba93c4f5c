// Writing contacts to a file the operator chose: CSV, tab-separated text, JSON or an XLSX workbook, with
// the fields the operator picked as columns. The file is written beside the target and put in place only
// once complete, so a failed export leaves whatever was there before.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.hpp"
#include "common/result.hpp"
#include "contacts/contact.hpp"
#include "db/database.hpp"

namespace qp::contacts {

inline constexpr const char* kExportPathInvalid = "EXPORT_PATH_INVALID";
inline constexpr const char* kExportFormatInvalid = "EXPORT_FORMAT_INVALID";
inline constexpr const char* kExportFieldsRequired = "EXPORT_FIELDS_REQUIRED";
inline constexpr const char* kExportWriteFailed = "EXPORT_WRITE_FAILED";

// The seventeen export fields, in the order the page offers them.
inline constexpr std::array<std::string_view, 17> kExportFields = {
    "first_name", "last_name",   "display_name", "phone_number",   "country_code", "telegram_username",
    "telegram_user_id", "email", "company",      "address",        "notes",        "source",
    "tags",       "custom_fields", "consent_status", "date_added", "last_contacted_at"};

struct ExportContactsRequest {
    std::string path;
    std::string format;
    std::vector<std::string> fields;
    std::vector<std::int64_t> selected_ids;
    ContactQuery query;
};

struct ExportSummary {
    std::uint64_t exported = 0;
    std::string path;
};

Json to_json(const ExportSummary& summary);

// Told the contacts written so far and how many there are, after the 1st, every 1,000th and the last.
using ExportProgress = std::function<void(std::uint64_t processed, std::uint64_t total)>;

// The text of one export field of a contact; empty for a key outside the seventeen.
std::string contact_field(const Contact& contact, std::string_view key);

// The requested fields that exist, a field dropped only where it repeats the one right before it.
std::vector<std::string> export_columns(const std::vector<std::string>& requested);

Result<ExportSummary> export_contacts(const db::Database& database, const ExportContactsRequest& request,
                                      const ExportProgress& progress = {});

}  // namespace qp::contacts
