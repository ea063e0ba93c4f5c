// The offline check of a username list file (XLSX, XLS, CSV or TXT): one report item per examined row.
// Nothing is stored and Telegram is not contacted.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.hpp"
#include "common/result.hpp"

namespace qp::username_validation {

inline constexpr std::uint64_t kMaxFileBytes = 20'971'520;
inline constexpr std::size_t kMaxExaminedRows = 100'000;

// What the check found for one row; the status and detail texts follow from it.
enum class ItemOutcome : std::uint8_t { Valid, InvalidFormat, Duplicate };

// One examined row. Its texts are views into the report's source, which the report keeps alive.
// Reports hold up to 100,000 items, so an item is kept small: the username, always a part of the
// original value, is an offset and a length into it.
struct UsernameValidationItem {
    std::string_view original;  // the row's value, white space trimmed
    std::uint32_t username_offset = 0;
    std::uint32_t username_length = 0;
    std::int32_t row_number = 0;
    ItemOutcome outcome = ItemOutcome::Valid;

    std::string_view username() const { return original.substr(username_offset, username_length); }  // normalised
    std::string_view status() const;       // "valid" or "invalid"
    std::string_view detail_code() const;  // "format_valid", "invalid_format" or "duplicate"
};

// The values of a list file's rows, in order; a row's number is its position, counted from 1.
using ListRow = std::string_view;

// The rows of a list file, and what their values point into: the file's bytes, or texts that the
// reader had to build (quoted CSV fields, workbook cells). Both keep their addresses when moved.
struct ListRows {
    std::vector<ListRow> rows;
    std::unique_ptr<std::string> bytes;
    std::deque<std::string> texts;
};

struct UsernameValidationReport {
    std::string file_name;
    std::int64_t checked = 0;
    std::int64_t valid = 0;
    std::int64_t invalid = 0;
    std::int64_t duplicates = 0;
    bool truncated = false;
    std::vector<UsernameValidationItem> items;
    // The text the items' views point into.
    std::shared_ptr<const ListRows> source;
};

// The whole check, in the caller's thread.
Result<UsernameValidationReport> validate_file(const std::string& path);

// The rows of the first worksheet's used range, valued by the range's first column. At most one row
// past kMaxExaminedRows is returned, which is enough to know that the list was cut.
Result<ListRows> read_workbook(const std::string& path);
// Comma-separated records, quoted as RFC 4180 says, no heading, fields untrimmed; the first field.
Result<ListRows> read_csv(const std::string& path);

// {"rowNumber", "original", "username", "status", "detailCode"} and {"fileName", "checked", "valid",
// "invalid", "duplicates", "truncated", "items"}, in those orders.
Json to_json(const UsernameValidationItem& item);
Json to_json(const UsernameValidationReport& report);

}  // namespace qp::username_validation
