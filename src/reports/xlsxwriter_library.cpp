#include "reports/xlsxwriter_library.hpp"

#include "common/shared_library.hpp"

namespace qp::reports {

namespace {

// The soname the development package links against; another major version would not have compiled the
// declarations the table is typed by.
LoadedLibrary<XlsxWriterLibrary> open_xlsxwriter() {
    return load_library<XlsxWriterLibrary>(
        "libxlsxwriter.so.4", "the XLSX writer library", [](SharedLibrary& library, XlsxWriterLibrary& t) {
            library.resolve("workbook_new", t.workbook_new);
            library.resolve("workbook_new_opt", t.workbook_new_opt);
            library.resolve("workbook_add_worksheet", t.workbook_add_worksheet);
            library.resolve("workbook_validate_sheet_name", t.workbook_validate_sheet_name);
            library.resolve("workbook_close", t.workbook_close);
            library.resolve("lxw_workbook_free", t.workbook_free);
            library.resolve("worksheet_write_string", t.worksheet_write_string);
            library.resolve("worksheet_set_column", t.worksheet_set_column);
            library.resolve("lxw_strerror", t.error_string);
        });
}

}  // namespace

std::expected<const XlsxWriterLibrary*, std::string> xlsxwriter_library() {
    // Never destroyed, like the library itself.
    static const auto* once = new LoadedLibrary<XlsxWriterLibrary>(open_xlsxwriter());
    return once->answer();
}

}  // namespace qp::reports
