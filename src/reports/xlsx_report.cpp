/*
 * Writes a campaign report as a two-sheet workbook through the libxlsxwriter function table.
 * write_xlsx opens the library and the workbook, and fill_workbook completes the summary sheet
 * before it starts the recipients. Both sheets go through Sheet, which tracks the next row and the
 * column widths, while the recipients arrive one at a time from the content's callback. A filling
 * error frees the workbook; otherwise closing it produces the file.
 */
#include "reports/xlsx_report.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "common/utf8.hpp"
#include "reports/xlsxwriter_library.hpp"

namespace qp::reports {

namespace {

// Excel refuses a column wider than this.
constexpr std::size_t kExcelMaximumWidth = 255;

// The fallback matters because building a std::string from a null pointer is undefined.
std::string library_error(const XlsxWriterLibrary& library, lxw_error error) {
    const char* text = library.error_string(error);
    return text != nullptr ? text : "the workbook could not be written";
}

// One sheet written row by row, remembering the widest text of each column: the library of this
// release cannot fit widths itself, and in constant-memory mode the rows are gone once written.
class Sheet {
public:
    // Keeps a reference to the function table, which therefore has to outlive the sheet; the one
    // from xlsxwriter_library is never destroyed.
    Sheet(const XlsxWriterLibrary& library, lxw_worksheet* worksheet, std::size_t columns)
        : library_(library), worksheet_(worksheet), widths_(columns, 0) {}

    // `cells` must hold at least as many entries as the sheet has columns, since the loop runs
    // over the widths. `failure` is the text put before the library's reason.
    Status row(const auto& cells, std::string_view failure) {
        for (std::size_t column = 0; column < widths_.size(); ++column) {
            // A cell may be a string_view, which need not end in a null character, so it is copied
            // before its C string goes to the library.
            const std::string text(cells[column]);
            const auto written =
                library_.worksheet_write_string(worksheet_, row_, static_cast<lxw_col_t>(column), text.c_str(), nullptr);
            if (written != LXW_NO_ERROR) return fail(std::string(failure) + library_error(library_, written));
            widths_[column] = std::max(widths_[column], character_count(text));
        }
        ++row_;
        return ok();
    }

    // Call after the last row, when the widest texts are known. One character of room is added
    // before the cap: 9 characters give a width of 10, 300 give 255.
    void fit_columns() {
        for (std::size_t column = 0; column < widths_.size(); ++column) {
            const auto width = std::min(widths_[column] + 1, kExcelMaximumWidth);
            library_.worksheet_set_column(worksheet_, static_cast<lxw_col_t>(column), static_cast<lxw_col_t>(column),
                                          static_cast<double>(width), nullptr);
        }
    }

private:
    const XlsxWriterLibrary& library_;
    lxw_worksheet* worksheet_;
    std::vector<std::size_t> widths_;
    lxw_row_t row_ = 0;
};

// The name is validated first because adding a sheet answers only null on failure, without a
// reason. The workbook owns the returned sheet, so callers must not free it.
Result<lxw_worksheet*> add_sheet(const XlsxWriterLibrary& library, lxw_workbook* workbook, const char* name,
                                 std::string_view failure) {
    if (const auto valid = library.workbook_validate_sheet_name(workbook, name); valid != LXW_NO_ERROR) {
        return fail(std::string(failure) + library_error(library, valid));
    }
    lxw_worksheet* worksheet = library.workbook_add_worksheet(workbook, name);
    if (worksheet == nullptr) {
        return fail(std::string(failure) + library_error(library, LXW_ERROR_MEMORY_MALLOC_FAILED));
    }
    return worksheet;
}

Status fill_workbook(const XlsxWriterLibrary& library, lxw_workbook* workbook, const ReportContent& content) {
    Sheet summary(library, QP_TRY(add_sheet(library, workbook, "Summary", "Unable to name XLSX summary: ")), 2);
    auto rows = summary_rows(content.summary);
    // Relies on summary_rows putting the percentage last: "66.7" becomes "66.7%".
    rows.back().second += "%";
    for (const auto& [label, value] : rows) {
        QP_CHECK(summary.row(std::array<std::string_view, 2>{label, value}, "Unable to write XLSX summary: "));
    }
    summary.fit_columns();

    Sheet recipients(library, QP_TRY(add_sheet(library, workbook, "Recipients", "Unable to name XLSX recipients: ")), 5);
    QP_CHECK(recipients.row(kRecipientHeadings, "Unable to write XLSX headings: "));
    // A write error returned from the callback ends the stream and comes back through `rows`, as
    // does an error in reading the recipients.
    QP_CHECK(content.rows([&](const RecipientValues& values) {
        return recipients.row(values, "Unable to write XLSX recipient: ");
    }));
    recipients.fit_columns();
    return ok();
}

}  // namespace

Status write_xlsx(const std::filesystem::path& path, const std::filesystem::path& scratch_directory,
                  const ReportContent& content) {
    const auto loaded = xlsxwriter_library();
    if (!loaded) return fail("Unable to save XLSX report: " + loaded.error());
    const auto& library = **loaded;
    const std::string scratch = scratch_directory.string();
    lxw_workbook_options options{};
    options.constant_memory = LXW_TRUE;
    // The option takes a mutable pointer, hence the cast. It points into `scratch`, a local that
    // lives until the workbook is closed or freed.
    options.tmpdir = const_cast<char*>(scratch.c_str());
    lxw_workbook* workbook = library.workbook_new_opt(path.c_str(), &options);
    if (workbook == nullptr) {
        return fail("Unable to save XLSX report: " + library_error(library, LXW_ERROR_CREATING_XLSX_FILE));
    }
    if (auto filled = fill_workbook(library, workbook, content); !filled) {
        // Frees the workbook and its scratch files without writing anything to the path.
        library.workbook_free(workbook);
        return filled;
    }
    // Closing writes the file and frees the workbook even when it fails, so workbook_free must not
    // follow.
    if (const auto closed = library.workbook_close(workbook); closed != LXW_NO_ERROR) {
        return fail("Unable to save XLSX report: " + library_error(library, closed));
    }
    return ok();
}

}  // namespace qp::reports
