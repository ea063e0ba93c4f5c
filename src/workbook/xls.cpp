// XLS (BIFF) through libfreexl. The library decodes every sheet when it opens the file, which is why
// this runs only in the limited child.
#include <freexl.h>

#include <cstdio>
#include <string>

#include <fmt/format.h>

#include "workbook/child_internal.hpp"
#include "workbook/format_libraries.hpp"

namespace qp::workbook::detail {

namespace {

// libfreexl gives dates and times as text; a spreadsheet displays them, unformatted, as the serial
// day number of the workbook's date system, which is what XLSX files store.
std::string serial_text(const char* text, unsigned type, bool mode_1904) {
    if (type != FREEXL_CELL_TIME) return date_serial_text(text, mode_1904).value_or(text);
    int hour = 0, minute = 0, second = 0;
    if (std::sscanf(text, "%d:%d:%d", &hour, &minute, &second) != 3) return text;
    return number_text((hour * 3600.0 + minute * 60.0 + second) / 86400.0);
}

}  // namespace

void decode_xls(int fd, RowEmitter& emitter) {
    const auto library = freexl_library();
    if (!library) return emitter.fail(FailureKind::OpenFailed, library.error());
    const auto& freexl = **library;
    const auto path = fmt::format("/proc/self/fd/{}", fd);
    const void* handle = nullptr;
    const int opened = freexl.open(path.c_str(), &handle);
    if (opened != FREEXL_OK) {
        if (handle != nullptr) freexl.close(handle);
        return emitter.fail(FailureKind::OpenFailed, fmt::format("not a readable XLS workbook (freexl error {})", opened));
    }
    const auto finish = [&](FailureKind kind, std::string detail) {
        freexl.close(handle);
        emitter.fail(kind, std::move(detail));
    };
    unsigned int value = 0;
    if (freexl.get_info(handle, FREEXL_BIFF_PASSWORD, &value) == FREEXL_OK && value == FREEXL_BIFF_OBFUSCATED) {
        return finish(FailureKind::OpenFailed, "the workbook is password protected");
    }
    unsigned int sheets = 0;
    // libfreexl reports a workbook it could not decode within the memory limit as one without sheets,
    // so that is a read failure rather than an empty workbook.
    if (freexl.get_info(handle, FREEXL_BIFF_SHEET_COUNT, &sheets) != FREEXL_OK || sheets == 0) {
        return finish(FailureKind::ReadFailed, "the workbook's sheets could not be decoded");
    }
    unsigned int date_mode = FREEXL_BIFF_DATEMODE_1900;
    freexl.get_info(handle, FREEXL_BIFF_DATEMODE, &date_mode);
    const bool mode_1904 = date_mode == FREEXL_BIFF_DATEMODE_1904;

    unsigned int rows = 0;
    unsigned short columns = 0;
    if (freexl.select_active_worksheet(handle, 0) != FREEXL_OK ||
        freexl.worksheet_dimensions(handle, &rows, &columns) != FREEXL_OK) {
        return finish(FailureKind::ReadFailed, "the first sheet could not be read");
    }
    const auto flagged = xls_flagged_cells(fd);
    for (unsigned int row = 0; row < rows && !emitter.finished(); ++row) {
        for (unsigned short column = 0; column < columns && !emitter.finished(); ++column) {
            FreeXL_CellValue cell;
            if (freexl.get_cell_value(handle, row, column, &cell) != FREEXL_OK) {
                return finish(FailureKind::ReadFailed, fmt::format("the cell at row {} column {} could not be read", row + 1, column + 1));
            }
            // Only where libfreexl has an integer (or nothing) may a boolean or an error stand.
            const bool flaggable = cell.type == FREEXL_CELL_INT || cell.type == FREEXL_CELL_NULL;
            if (const auto found = flagged.find({row, column}); flaggable && found != flagged.end()) {
                emitter.cell(column, found->second);
                continue;
            }
            switch (cell.type) {
                case FREEXL_CELL_INT: emitter.cell(column, std::to_string(cell.value.int_value)); break;
                case FREEXL_CELL_DOUBLE: emitter.cell(column, number_text(cell.value.double_value)); break;
                case FREEXL_CELL_TEXT:
                case FREEXL_CELL_SST_TEXT:
                    if (cell.value.text_value != nullptr) emitter.cell(column, cell.value.text_value);
                    break;
                case FREEXL_CELL_DATE:
                case FREEXL_CELL_DATETIME:
                case FREEXL_CELL_TIME:
                    if (cell.value.text_value != nullptr) emitter.cell(column, serial_text(cell.value.text_value, cell.type, mode_1904));
                    break;
                default: break;
            }
        }
        emitter.end_row(row);
    }
    freexl.close(handle);
}

}  // namespace qp::workbook::detail
