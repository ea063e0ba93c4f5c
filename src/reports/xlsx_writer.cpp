/*
 * Writes a sheet already held in memory to a one-sheet workbook, with titles in row 0 and data
 * below. Column widths grow while cells are written and are applied once all rows are in. A guard
 * closes the workbook on early returns; the normal path closes it by hand to learn whether saving
 * worked.
 */
#include "reports/xlsx_writer.hpp"

#include <algorithm>
#include <memory>

#include "common/utf8.hpp"
#include "reports/xlsxwriter_library.hpp"

namespace qp::reports {

namespace {

// Widths in characters: narrow columns stay readable, and one long description does not push the rest
// of the sheet out of view.
constexpr double kMinimumWidth = 8;
// Applied only when the widths are set, so the text itself is not shortened.
constexpr double kMaximumWidth = 60;
constexpr double kPadding = 2;

// Carries the function table because the close call is reached through a pointer in it. Its result
// is dropped here, and since closing also writes the file, a file at the path does not prove
// success.
struct WorkbookCloser {
    const XlsxWriterLibrary* library;
    void operator()(lxw_workbook* workbook) const {
        if (workbook != nullptr) library->workbook_close(workbook);
    }
};

std::string spreadsheet_error(const XlsxWriterLibrary& library, lxw_error error) {
    const char* text = library.error_string(error);
    return text != nullptr ? text : "the spreadsheet could not be written";
}

}  // namespace

Status write_xlsx(const std::filesystem::path& path, const TextSheet& sheet) {
    const auto loaded = xlsxwriter_library();
    if (!loaded) return fail(loaded.error());
    const auto& library = **loaded;
    std::unique_ptr<lxw_workbook, WorkbookCloser> workbook(library.workbook_new(path.c_str()), WorkbookCloser{&library});
    if (!workbook) return fail("the workbook could not be created");
    lxw_worksheet* worksheet = library.workbook_add_worksheet(workbook.get(), sheet.name.c_str());
    if (worksheet == nullptr) return fail("the worksheet could not be added");

    std::vector<double> widths(sheet.titles.size(), kMinimumWidth);
    const auto put_row = [&](lxw_row_t row, const std::vector<std::string>& cells) -> Status {
        for (std::size_t column = 0; column < cells.size(); ++column) {
            const auto written = library.worksheet_write_string(worksheet, row, static_cast<lxw_col_t>(column),
                                                                cells[column].c_str(), nullptr);
            if (written != LXW_NO_ERROR) return fail(spreadsheet_error(library, written));
            // A row may have more cells than there are titles; the widths must grow before the
            // next line indexes them.
            if (column >= widths.size()) widths.resize(column + 1, kMinimumWidth);
            // 20 characters ask for 22, while 5 ask for 7 and stay at the minimum of 8.
            widths[column] = std::max(widths[column], static_cast<double>(character_count(cells[column])) + kPadding);
        }
        return ok();
    };
    QP_CHECK(put_row(0, sheet.titles));
    for (std::size_t index = 0; index < sheet.rows.size(); ++index) {
        QP_CHECK(put_row(static_cast<lxw_row_t>(index + 1), sheet.rows[index]));
    }
    for (std::size_t column = 0; column < widths.size(); ++column) {
        library.worksheet_set_column(worksheet, static_cast<lxw_col_t>(column), static_cast<lxw_col_t>(column),
                                     std::min(widths[column], kMaximumWidth), nullptr);
    }
    // release() takes the workbook from the guard first, because closing frees it and the guard
    // would otherwise close it a second time.
    const auto closed = library.workbook_close(workbook.release());
    if (closed != LXW_NO_ERROR) return fail(spreadsheet_error(library, closed));
    return ok();
}

}  // namespace qp::reports
