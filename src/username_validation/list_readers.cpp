// The two list readers that have their own rules: workbooks through the shared workbook reader, and
// a CSV variant that differs from the contact import's (comma only, no heading, no trimming).
#include <map>
#include <optional>

#include <fmt/format.h>

#include "common/regular_file.hpp"
#include "username_validation/list_files.hpp"
#include "username_validation/text_scan.hpp"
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

Result<ListRows> read_workbook(const std::string& path) {
    // The workbook reader opens the file by name; a FIFO must be refused before it could wait there.
    if (auto file = open_regular_file(path); !file) return fail(kWorkbookOpenFailed + file.error());
    const auto extension = lower_extension(path);
    const auto format = extension == "xls" ? workbook::Format::Xls : workbook::Format::Xlsx;
    // One row more than is examined, so that a longer list is known to be cut.
    constexpr std::uint64_t kWanted = kMaxExaminedRows + 1;
    workbook::ReaderOptions options;
    options.limits.max_file_bytes = kMaxFileBytes;
    options.limits.max_rows = kWanted;

    std::map<std::uint32_t, LeftmostCell> cells;
    std::optional<std::uint32_t> first;
    const auto outcome = workbook::read_first_sheet(path, format, options, [&](workbook::Row&& row) {
        if (!first || row.index < *first) first = row.index;
        auto* leftmost = &row.cells.front();
        for (auto& cell : row.cells) {
            if (cell.column < leftmost->column) leftmost = &cell;
        }
        cells[row.index] = LeftmostCell{leftmost->column, std::move(leftmost->text)};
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
    ListRows list;
    if (!first) return list;
    std::uint32_t first_column = workbook::kMaxColumns;
    for (const auto& [index, cell] : cells) first_column = std::min(first_column, cell.column);
    const auto last = cells.rbegin()->first;
    const auto end = std::min<std::uint64_t>(last, *first + kWanted - 1);
    list.rows.reserve(static_cast<std::size_t>(end - *first + 1));
    auto next = cells.begin();
    for (std::uint64_t index = *first; index <= end; ++index) {
        ListRow row;
        if (next != cells.end() && next->first == index) {
            if (next->second.column == first_column) row = list.texts.emplace_back(std::move(next->second.text));
            ++next;
        }
        list.rows.push_back(row);
    }
    return list;
}

Result<ListRows> read_csv(const std::string& path) {
    auto bytes = read_whole_file(path);
    if (!bytes) return fail((bytes.error().opening ? kCsvOpenFailed : kCsvReadFailed) + bytes.error().detail);
    ListRows list;
    list.bytes = std::move(*bytes);
    const std::string_view text = without_byte_order_mark(*list.bytes);

    const std::size_t n = text.size();
    std::size_t i = 0;
    std::int64_t record_number = 0;
    const auto line_end = [&](std::size_t at) { return text[at] == '\n' || text[at] == '\r'; };
    while (i < n) {
        // Line ends between records are not records, and neither are blank lines.
        if (line_end(i)) {
            ++i;
            continue;
        }
        const std::size_t record_start = i;
        std::string_view first_field;
        bool in_first = true;
        // One record: fields up to a line end outside quotes.
        while (i < n && !line_end(i)) {
            std::string_view field;
            if (text[i] == '"') {
                // A quoted field is its text between the quotes with doubled quotes made single, plus
                // anything between the closing quote and the next comma.
                std::string unquoted;
                ++i;
                while (i < n) {
                    if (text[i] == '"') {
                        if (i + 1 < n && text[i + 1] == '"') {
                            unquoted += '"';
                            i += 2;
                            continue;
                        }
                        ++i;
                        break;
                    }
                    unquoted += text[i++];
                }
                while (i < n && text[i] != ',' && !line_end(i)) unquoted += text[i++];
                if (in_first) field = list.texts.emplace_back(std::move(unquoted));
            } else {
                const std::size_t start = i;
                while (i < n && text[i] != ',' && !line_end(i)) ++i;
                field = text.substr(start, i - start);
            }
            if (in_first) first_field = field;
            in_first = false;
            // A comma at the end of the line still ends a field: the empty one after it.
            if (i < n && text[i] == ',') ++i;
        }
        ++record_number;
        if (!is_valid_utf8_text(text.substr(record_start, i - record_start))) {
            return fail(fmt::format("{}record {} is not valid UTF-8", kCsvReadFailed, record_number));
        }
        list.rows.push_back(first_field);
    }
    return list;
}

}  // namespace qp::username_validation
