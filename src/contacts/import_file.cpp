#include "contacts/import_file.hpp"

#include <sys/stat.h>

#include <algorithm>

#include "common/regular_file.hpp"
#include "common/utf8.hpp"
#include "logging/diagnostic_logger.hpp"
#include "workbook/workbook.hpp"

namespace qp::contacts {

namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
// The cell text the application holds for one workbook: far above any real address book, far below what
// would threaten the application (the decoding child has its own, larger limits).
constexpr std::uint64_t kMaxWorkbookTextBytes = 192ull << 20;

std::string lower_ascii(std::string text) {
    for (auto& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

// The text after the last dot of the file name, lower-cased; empty when it is not valid UTF-8.
std::string extension_of(const std::filesystem::path& path) {
    const auto name = path.filename().string();
    const auto dot = name.rfind('.');
    if (dot == std::string::npos) return {};
    auto extension = name.substr(dot + 1);
    if (!is_valid_utf8(extension)) return {};
    return lower_ascii(std::move(extension));
}

void warn(const ImportFileOptions& options, const std::string& message) {
    if (options.logger != nullptr) (void)options.logger->write("WARN", "import_file_read_failed", message);
}

// A sparse sheet row as the reader delivered it: absolute columns.
struct SheetRow {
    std::vector<workbook::Cell> cells;
};

bool blank_after_trim(const std::vector<workbook::Cell>& cells) {
    return std::all_of(cells.begin(), cells.end(), [](const auto& cell) { return trim_white_space(cell.text).empty(); });
}

Result<ParsedImport> read_workbook(const std::filesystem::path& path, workbook::Format format,
                                   const ImportFileOptions& options) {
    workbook::ReaderOptions reader;
    reader.limits.max_file_bytes = kMaxImportFileBytes;
    // Every row the grid can hold: blank-looking rows do not count toward the import's own limit, which
    // the sink applies.
    reader.limits.max_rows = workbook::kMaxRows;
    reader.executable = options.workbook_executable;

    std::vector<SheetRow> rows;
    std::size_t data_rows = 0;
    std::uint64_t held_bytes = 0;
    bool row_limit = false;
    bool too_much_text = false;
    std::uint32_t first_column = workbook::kMaxColumns;
    std::uint32_t last_column = 0;
    const auto outcome = workbook::read_first_sheet(path, format, reader, [&](workbook::Row&& row) {
        if (row.cells.empty()) return true;
        const bool header = rows.empty();
        if (!header && blank_after_trim(row.cells)) {
            // Still part of the used area, though it never becomes a row.
            for (const auto& cell : row.cells) {
                first_column = std::min(first_column, cell.column);
                last_column = std::max(last_column, cell.column);
            }
            return true;
        }
        if (!header && ++data_rows > kMaxImportRows) {
            row_limit = true;
            return false;
        }
        for (const auto& cell : row.cells) {
            first_column = std::min(first_column, cell.column);
            last_column = std::max(last_column, cell.column);
            held_bytes += cell.text.size() + sizeof(ImportCell);
        }
        if (held_bytes > kMaxWorkbookTextBytes) {
            too_much_text = true;
            return false;
        }
        rows.push_back(SheetRow{std::move(row.cells)});
        return true;
    });
    if (row_limit) return fail(kImportRowLimitExceeded);
    if (too_much_text) {
        warn(options, "the workbook's cells hold more than 192 MiB of text");
        return fail(kImportFileReadFailed);
    }
    if (!outcome.ok) {
        if (outcome.failure.kind == workbook::FailureKind::NoSheet) return fail(kImportFileEmpty);
        if (outcome.failure.kind == workbook::FailureKind::TooLarge) return fail(kImportFileSizeInvalid);
        warn(options, outcome.failure.detail);
        return fail(kImportFileReadFailed);
    }
    if (outcome.more_rows) {
        warn(options, "the sheet has more rows than a spreadsheet can hold");
        return fail(kImportFileReadFailed);
    }
    if (rows.empty()) return fail(kImportFileEmpty);

    const std::uint32_t width = last_column - first_column + 1;
    ParsedImport table;
    table.header_names.resize(width);
    for (std::uint32_t i = 0; i < width; ++i) table.header_names[i] = blank_header_name(i + 1);
    for (auto& cell : rows.front().cells) {
        auto name = trim_white_space(cell.text);
        if (!name.empty()) table.header_names[cell.column - first_column] = std::move(name);
    }
    table.rows.reserve(rows.size() - 1);
    for (std::size_t r = 1; r < rows.size(); ++r) {
        ImportRow row;
        row.width = width;
        for (auto& cell : rows[r].cells) row.cells.push_back({cell.column - first_column, std::move(cell.text)});
        std::sort(row.cells.begin(), row.cells.end(), [](const auto& a, const auto& b) { return a.column < b.column; });
        table.rows.push_back(std::move(row));
        rows[r].cells.clear();
        rows[r].cells.shrink_to_fit();
    }
    return table;
}

}  // namespace

std::vector<std::string> ImportRow::values() const {
    std::vector<std::string> out(width);
    for (const auto& cell : cells) {
        if (cell.column < width) out[cell.column] = cell.text;
    }
    return out;
}

std::string blank_header_name(std::size_t position) { return "Column " + std::to_string(position); }

std::string trim_header(std::string_view text) {
    while (text.starts_with(kByteOrderMark)) text.remove_prefix(kByteOrderMark.size());
    while (text.ends_with(kByteOrderMark)) text.remove_suffix(kByteOrderMark.size());
    return trim_white_space(text);
}

Result<ParsedImport> parse_import_file(const std::filesystem::path& path, const ImportFileOptions& options) {
    // Judged on a descriptor opened without waiting: a FIFO would otherwise hold this thread until some
    // other program opened it for writing. Anything but a regular file has no size to speak of.
    auto file = open_regular_file(path);
    if (!file) return fail(is_wrong_kind_of_file(file.error()) ? kImportFileSizeInvalid : kImportFileNotFound);
    struct stat info {};
    if (::fstat(file->get(), &info) != 0) return fail(kImportFileNotFound);
    if (info.st_size <= 0 || static_cast<std::uint64_t>(info.st_size) > kMaxImportFileBytes) {
        return fail(kImportFileSizeInvalid);
    }
    const auto extension = extension_of(path);
    if (extension == "csv" || extension == "txt" || extension == "tsv") return parse_delimited(file->get());
    if (extension == "xlsx") return read_workbook(path, workbook::Format::Xlsx, options);
    if (extension == "xls") return read_workbook(path, workbook::Format::Xls, options);
    if (extension == "ods") return read_workbook(path, workbook::Format::Ods, options);
    return fail(kImportFileTypeUnsupported);
}

}  // namespace qp::contacts
