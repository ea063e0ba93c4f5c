// The offline check of a username list file (XLSX, XLS, CSV or TXT): one report item per examined row.
// Nothing is stored and Telegram is not contacted.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/json.hpp"
#include "common/result.hpp"

namespace qp::username_validation {

inline constexpr std::uint64_t kMaxFileBytes = 20'971'520;
inline constexpr std::size_t kMaxExaminedRows = 100'000;

struct UsernameValidationItem {
    std::int64_t row_number = 0;
    std::string original;     // the row's value, white space trimmed
    std::string username;     // normalised, possibly empty
    std::string status;       // "valid" or "invalid"
    std::string detail_code;  // "format_valid", "invalid_format" or "duplicate"
};

struct UsernameValidationReport {
    std::string file_name;
    std::int64_t checked = 0;
    std::int64_t valid = 0;
    std::int64_t invalid = 0;
    std::int64_t duplicates = 0;
    bool truncated = false;
    std::vector<UsernameValidationItem> items;
};

// One row of a list file: its number (from 1) and its value, before trimming.
struct ListRow {
    std::int64_t number = 0;
    std::string value;
};

// The whole check, in the caller's thread.
Result<UsernameValidationReport> validate_file(const std::string& path);

// The rows of the first worksheet's used range, valued by the range's first column. At most one row
// past kMaxExaminedRows is returned, which is enough to know that the list was cut.
Result<std::vector<ListRow>> read_workbook(const std::string& path);
// Comma-separated records, quoted as RFC 4180 says, no heading, fields untrimmed; the first field.
Result<std::vector<ListRow>> read_csv(const std::string& path);

// {"rowNumber", "original", "username", "status", "detailCode"} and {"fileName", "checked", "valid",
// "invalid", "duplicates", "truncated", "items"}, in those orders.
Json to_json(const UsernameValidationItem& item);
Json to_json(const UsernameValidationReport& report);

}  // namespace qp::username_validation
