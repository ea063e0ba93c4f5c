// XLS (BIFF) through libfreexl. The library decodes every sheet when it opens the file, which is why
// this runs only in the limited child.
#include <freexl.h>

#include <cstdio>
#include <string>

#include <fmt/format.h>

#include "workbook/child_internal.hpp"

namespace qp::workbook::detail {

namespace {

// Days since 1970-01-01 of a proleptic Gregorian date (Howard Hinnant's days_from_civil).
long long days_from_civil(long long y, unsigned m, unsigned d) {
    y -= m <= 2;
    const long long era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<long long>(doe) - 719468;
}

// libfreexl gives dates and times as text; a spreadsheet displays them, unformatted, as the serial
// day number of the workbook's date system, which is what XLSX files store.
std::string serial_text(const char* text, unsigned type, bool mode_1904) {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    double days = 0;
    if (type == FREEXL_CELL_TIME) {
        if (std::sscanf(text, "%d:%d:%d", &hour, &minute, &second) != 3) return text;
    } else {
        const int got = std::sscanf(text, "%d-%d-%d %d:%d:%d", &year, &month, &day, &hour, &minute, &second);
        if (got != 3 && got != 6) return text;
        if (month < 1 || month > 12 || day < 1 || day > 31) return text;
        const auto epoch = mode_1904 ? days_from_civil(1904, 1, 1) : days_from_civil(1899, 12, 30);
        days = static_cast<double>(days_from_civil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) - epoch);
    }
    return number_text(days + (hour * 3600.0 + minute * 60.0 + second) / 86400.0);
}

}  // namespace

void decode_xls(int fd, RowEmitter& emitter) {
    const auto path = fmt::format("/proc/self/fd/{}", fd);
    const void* handle = nullptr;
    const int opened = freexl_open(path.c_str(), &handle);
    if (opened != FREEXL_OK) {
        if (handle != nullptr) freexl_close(handle);
        return emitter.fail(FailureKind::OpenFailed, fmt::format("not a readable XLS workbook (freexl error {})", opened));
    }
    const auto finish = [&](FailureKind kind, std::string detail) {
        freexl_close(handle);
        emitter.fail(kind, std::move(detail));
    };
    unsigned int value = 0;
    if (freexl_get_info(handle, FREEXL_BIFF_PASSWORD, &value) == FREEXL_OK && value == FREEXL_BIFF_OBFUSCATED) {
        return finish(FailureKind::OpenFailed, "the workbook is password protected");
    }
    unsigned int sheets = 0;
    // libfreexl reports a workbook it could not decode within the memory limit as one without sheets,
    // so that is a read failure rather than an empty workbook.
    if (freexl_get_info(handle, FREEXL_BIFF_SHEET_COUNT, &sheets) != FREEXL_OK || sheets == 0) {
        return finish(FailureKind::ReadFailed, "the workbook's sheets could not be decoded");
    }
    unsigned int date_mode = FREEXL_BIFF_DATEMODE_1900;
    freexl_get_info(handle, FREEXL_BIFF_DATEMODE, &date_mode);
    const bool mode_1904 = date_mode == FREEXL_BIFF_DATEMODE_1904;

    unsigned int rows = 0;
    unsigned short columns = 0;
    if (freexl_select_active_worksheet(handle, 0) != FREEXL_OK ||
        freexl_worksheet_dimensions(handle, &rows, &columns) != FREEXL_OK) {
        return finish(FailureKind::ReadFailed, "the first sheet could not be read");
    }
    for (unsigned int row = 0; row < rows && !emitter.finished(); ++row) {
        for (unsigned short column = 0; column < columns && !emitter.finished(); ++column) {
            FreeXL_CellValue cell;
            if (freexl_get_cell_value(handle, row, column, &cell) != FREEXL_OK) {
                return finish(FailureKind::ReadFailed, fmt::format("the cell at row {} column {} could not be read", row + 1, column + 1));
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
    freexl_close(handle);
}

}  // namespace qp::workbook::detail
