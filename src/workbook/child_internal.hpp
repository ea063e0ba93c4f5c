// The decoding child's parts: the frames it writes to its parent, the row emitter that applies the
// grid bounds and the row cap, and one decoder per format. Nothing here is used outside the module.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "workbook/workbook.hpp"

namespace qp::workbook::detail {

// Frame tags. Every frame is a tag byte followed by its fields; numbers are 32-bit little-endian.
//   'R' row index, cell count, then per cell: column, byte length, bytes
//   'D' one flag byte: 1 when the sheet had more rows than the cap
//   'F' failure kind byte, byte length, detail bytes
inline constexpr char kRowFrame = 'R';
inline constexpr char kDoneFrame = 'D';
inline constexpr char kFailureFrame = 'F';

// No single frame may claim more than this; the parent refuses a longer one as malformed. A row's
// texts come out of shared strings (at most 256 MiB) or inline XML, so a legitimate row stays far below.
inline constexpr std::uint32_t kMaxFrameBytes = 64u << 20;

// Excel holds at most 32,767 characters in a cell; anything far past that is not a spreadsheet.
inline constexpr std::size_t kMaxCellBytes = 1u << 20;

struct DecodeError {
    FailureKind kind = FailureKind::ReadFailed;
    std::string detail;
};

// Buffered, blocking writes to the parent's pipe.
class FrameWriter {
public:
    explicit FrameWriter(int fd) : fd_(fd) {}
    void put_byte(char byte) { buffer_.push_back(byte); }
    void put_u32(std::uint32_t value);
    void put_bytes(std::string_view bytes);
    // Writes out what is buffered once it is large; flush() writes all of it.
    void maybe_flush();
    void flush();

private:
    int fd_;
    std::string buffer_;
};

// Collects the cells of one row at a time and sends each non-empty row, counting rows against the cap.
class RowEmitter {
public:
    RowEmitter(FrameWriter& writer, std::size_t max_rows) : writer_(writer), max_rows_(max_rows) {}

    // A cell of the row being built; an empty text is no cell. A column past the grid is an error.
    void cell(std::uint32_t column, std::string text);
    // Ends the row being built as row `index`, standing for `repeat` identical rows (ODS repeats).
    void end_row(std::uint64_t index, std::uint64_t repeat = 1);

    void fail(FailureKind kind, std::string detail);

    // True once the cap was met by a further row or an error happened: the decoder stops then.
    bool finished() const { return more_rows_ || error_.has_value(); }
    bool more_rows() const { return more_rows_; }
    const std::optional<DecodeError>& error() const { return error_; }

private:
    FrameWriter& writer_;
    std::size_t max_rows_;
    std::size_t sent_ = 0;
    bool more_rows_ = false;
    std::optional<DecodeError> error_;
    std::vector<Cell> cells_;
};

// Days since 1970-01-01 of a proleptic Gregorian date.
long long days_from_civil(long long year, unsigned month, unsigned day);
// The day the serial numbers of a workbook's date system count from: 1899-12-30, or 1904-01-01 for a
// workbook in the 1904 system (as days since 1970-01-01).
long long serial_epoch(bool mode_1904);

// The serial day number, as number_text writes it, of a date written "YYYY-MM-DD", optionally followed by
// a blank or "T" and "hh:mm:ss" (seconds may carry a fraction, a final "Z" is allowed); nothing for any
// other text.
std::optional<std::string> date_serial_text(const std::string& text, bool mode_1904);

// The booleans and error values of an XLS workbook's first worksheet, by (row, column), as their shown
// texts ("true", "#N/A"); libfreexl gives them as plain integers. Empty for a file it cannot walk.
using XlsFlaggedCells = std::map<std::pair<std::uint32_t, std::uint32_t>, std::string>;
XlsFlaggedCells xls_flagged_cells(int fd);

// Each decoder reads the workbook from the file descriptor fd (the whole file, positioned at 0) and
// feeds the first sheet to the emitter; a failure is recorded in the emitter.
void decode_xlsx(int fd, RowEmitter& emitter);
void decode_ods(int fd, RowEmitter& emitter);
void decode_xls(int fd, RowEmitter& emitter);

}  // namespace qp::workbook::detail
