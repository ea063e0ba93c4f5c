// libxlsxwriter, opened at the first spreadsheet the application writes instead of linked into the
// executable: linked, it and the zip library under it would be mapped by every process, an idle one
// too. The header gives the types only.
#pragma once

#include <xlsxwriter.h>

#include <expected>
#include <string>

namespace qp::reports {

// The calls of the spreadsheet writers (campaign reports, member lists, contact exports).
struct XlsxWriterLibrary {
    decltype(&::workbook_new) workbook_new;
    decltype(&::workbook_new_opt) workbook_new_opt;
    decltype(&::workbook_add_worksheet) workbook_add_worksheet;
    decltype(&::workbook_validate_sheet_name) workbook_validate_sheet_name;
    decltype(&::workbook_close) workbook_close;
    decltype(&::lxw_workbook_free) workbook_free;
    decltype(&::worksheet_write_string) worksheet_write_string;
    decltype(&::worksheet_set_column) worksheet_set_column;
    decltype(&::lxw_strerror) error_string;
};

// Opens the library at the first call and answers the same at every later one: the table, or why the
// library cannot serve, which a writer reports as a spreadsheet it could not write.
std::expected<const XlsxWriterLibrary*, std::string> xlsxwriter_library();

}  // namespace qp::reports
