// The two list readers that have their own rules: workbooks through the shared workbook reader, and
// a CSV variant that differs from the contact import's (comma only, no heading, no trimming).
#include <map>
#include <optional>

#include <fmt/format.h>

#include "common/utf8.hpp"
#include "username_validation/list_files.hpp"
#include "username_validation/validation.hpp"
#include "workbook/workbook.hpp"

namespace qp::username_validation {

namespace {

constexpr const char* kWorkbookOpenFailed = "Unable to open username workbook: ";
constexpr const char* kWorkbookEmpty = "USERNAME_WORKBOOK_EMPTY";
constexpr const char* kWorkbookReadFailed = "Unable to read username workbook: ";
constexpr const char* kCsvOpenFailed = "Unable to open username CSV: ";
constexpr const char* kCsvReadFailed = "Unable to read username CSV: ";

// The cell of a row that lies furthest left: the only one that can be in the range's first column.
struct LeftmostCell {
    std::uint32_t column = 0;
    std::string text;
};

}  // namespace

Result<std::vector<ListRow>> read_workbook(const std::string& path) {
    const auto extension = lower_extension(path);
    const auto format = extension == "xls" ? workbook::Format::Xls : workbook::Format::Xlsx;
    // One row more than is examined, so that a longer list is known to be cut.
    constexpr std::uint64_t kWanted = kMaxExaminedRows + 1;
    workbook::ReaderOptions options;
    options.limits.max_file_bytes = kMaxFileBytes;
    options.limits.max_rows = kWanted;

    std::map<std::uint32_t, LeftmostCell> rows;
    std::optional<std::uint32_t> first;
    const auto outcome = workbook::read_first_sheet(path, format, options, [&](workbook::Row&& row) {
        if (!first || row.index < *first) first = row.index;
        LeftmostCell leftmost{row.cells.front().column, std::move(row.cells.front().text)};
        for (auto& cell : row.cells) {
            if (cell.column < leftmost.column) leftmost = LeftmostCell{cell.column, std::move(cell.text)};
        }
        rows[row.index] = std::move(leftmost);
        // Rows count from the first used row, empty ones included; past the wanted count the rest of
        // the sheet cannot change which rows are examined.
        return row.index - *first < kWanted;
    });
    if (!outcome.ok) {
        const auto& failure = outcome.failure;
        switch (failure.kind) {
            case workbook::FailureKind::NoSheet: return fail(kWorkbookEmpty);
            case workbook::FailureKind::ReadFailed: return fail(kWorkbookReadFailed + failure.detail);
            case workbook::FailureKind::TooLarge:
            case workbook::FailureKind::OpenFailed: return fail(kWorkbookOpenFailed + failure.detail);
        }
    }
    std::vector<ListRow> list;
    if (!first) return list;
    std::uint32_t first_column = workbook::kMaxColumns;
    for (const auto& [index, cell] : rows) first_column = std::min(first_column, cell.column);
    const auto last = rows.rbegin()->first;
    const auto end = std::min<std::uint64_t>(last, *first + kWanted - 1);
    list.reserve(static_cast<std::size_t>(end - *first + 1));
    auto next = rows.begin();
    for (std::uint64_t index = *first; index <= end; ++index) {
        ListRow row{static_cast<std::int64_t>(index - *first + 1), {}};
        if (next != rows.end() && next->first == index) {
            if (next->second.column == first_column) row.value = std::move(next->second.text);
            ++next;
        }
        list.push_back(std::move(row));
    }
    return list;
}

Result<std::vector<ListRow>> read_csv(const std::string& path) {
    auto bytes = read_whole_file(path);
    if (!bytes) return fail((bytes.error().opening ? kCsvOpenFailed : kCsvReadFailed) + bytes.error().detail);
    std::string_view text = *bytes;
    if (text.starts_with(kUtf8ByteOrderMark)) text.remove_prefix(kUtf8ByteOrderMark.size());

    std::vector<ListRow> rows;
    std::size_t i = 0;
    const std::size_t n = text.size();
    std::int64_t record_number = 0;
    while (i < n) {
        // Line ends between records are not records, and neither are blank lines.
        if (text[i] == '\n' || text[i] == '\r') {
            ++i;
            continue;
        }
        const std::size_t record_start = i;
        std::string first_field;
        bool in_first = true;
        // One record: fields up to a line end outside quotes.
        while (i < n && text[i] != '\n' && text[i] != '\r') {
            std::string field;
            if (text[i] == '"') {
                ++i;
                while (i < n) {
                    if (text[i] == '"') {
                        if (i + 1 < n && text[i + 1] == '"') {
                            field += '"';
                            i += 2;
                            continue;
                        }
                        ++i;
                        break;
                    }
                    field += text[i++];
                }
                // Anything between a closing quote and the next comma belongs to the field.
                while (i < n && text[i] != ',' && text[i] != '\n' && text[i] != '\r') field += text[i++];
            } else {
                while (i < n && text[i] != ',' && text[i] != '\n' && text[i] != '\r') field += text[i++];
            }
            if (in_first) first_field = std::move(field);
            in_first = false;
            if (i < n && text[i] == ',') {
                ++i;
                // A comma at the end of the line still ends a field: the empty one after it.
                continue;
            }
        }
        ++record_number;
        if (!is_valid_utf8(text.substr(record_start, i - record_start))) {
            return fail(fmt::format("{}record {} is not valid UTF-8", kCsvReadFailed, record_number));
        }
        rows.push_back(ListRow{record_number, std::move(first_field)});
    }
    return rows;
}

}  // namespace qp::username_validation
