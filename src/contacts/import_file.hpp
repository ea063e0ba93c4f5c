// Turning a contact file the operator picked (CSV, TSV, TXT, XLSX, XLS or ODS) into one table of text:
// header names and data rows. Nothing here knows about contacts; the import maps the columns.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "common/result.hpp"

namespace qp::logging {
class DiagnosticLogger;
}

namespace qp::contacts {

inline constexpr const char* kImportFileNotFound = "IMPORT_FILE_NOT_FOUND";
inline constexpr const char* kImportFileSizeInvalid = "IMPORT_FILE_SIZE_INVALID";
inline constexpr const char* kImportFileTypeUnsupported = "IMPORT_FILE_TYPE_UNSUPPORTED";
inline constexpr const char* kImportFileReadFailed = "IMPORT_FILE_READ_FAILED";
inline constexpr const char* kImportFileEmpty = "IMPORT_FILE_EMPTY";
inline constexpr const char* kImportEncodingUnsupported = "IMPORT_ENCODING_UNSUPPORTED";
inline constexpr const char* kImportRowLimitExceeded = "IMPORT_ROW_LIMIT_EXCEEDED";

inline constexpr std::uint64_t kMaxImportFileBytes = 52'428'800;
inline constexpr std::size_t kMaxImportRows = 100'000;
// No format may give more columns than a spreadsheet has, so a line of commas never becomes millions of
// header names.
inline constexpr std::size_t kMaxImportColumns = 16'384;

// One cell that holds text, by its column in the table (0-based).
struct ImportCell {
    std::uint32_t column = 0;
    std::string text;
};

// One data row. Only cells with text are held, so a sheet with one stray cell far to the right costs one
// cell per row rather than thousands of empty strings; width says how many values the row has.
struct ImportRow {
    std::uint32_t width = 0;
    std::vector<ImportCell> cells;  // ascending columns, each below width

    // The row's values, one per column up to width, the missing ones empty.
    std::vector<std::string> values() const;
};

struct ParsedImport {
    std::vector<std::string> header_names;  // never empty texts
    std::vector<ImportRow> rows;            // blank rows removed; at most kMaxImportRows
};

struct ImportFileOptions {
    // Where the workbook reader's failure details go (one WARN line each); may be null.
    const logging::DiagnosticLogger* logger = nullptr;
    // The executable that decodes workbooks; empty means this process's own.
    std::filesystem::path workbook_executable;
};

// Checks the file and reads it with the reader its extension names; the error is one of the codes above.
Result<ParsedImport> parse_import_file(const std::filesystem::path& path, const ImportFileOptions& options = {});

// The delimited reader (csv, tsv, txt) of an open file: the separator comes from the first line's
// content, whatever the extension says.
Result<ParsedImport> parse_delimited(int fd);

// The header name for a blank header cell at a 1-based position.
std::string blank_header_name(std::size_t position);

// The text without U+FEFF at either end, then without white space at either end.
std::string trim_header(std::string_view text);

}  // namespace qp::contacts
