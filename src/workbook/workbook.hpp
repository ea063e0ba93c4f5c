// Reads the first sheet of an XLSX, XLS or ODS workbook, which is outside input.
//
// Decoding runs in a child process (this same executable, started with kChildArgument) under resource
// limits: a hostile file can exhaust only the child's memory and CPU time, never the application's.
// The child streams the sheet's non-empty cells back one row at a time; the caller takes rows as they
// come and may stop at any point, which ends the child at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace qp::workbook {

enum class Format { Xlsx, Xls, Ods };

// The first argument that turns the executable into the decoding child.
inline constexpr const char* kChildArgument = "--qp-workbook-child";

// The spreadsheet grid's bounds (Excel's), which no format may exceed.
inline constexpr std::uint32_t kMaxColumns = 16'384;
inline constexpr std::uint32_t kMaxRows = 1'048'576;

// Hard limits on what a single read may cost, independent of the caller's own limits.
inline constexpr std::uint64_t kMaxInflatedBytes = 1ull << 30;      // all zip entries of one workbook
inline constexpr std::uint64_t kMaxSharedStringBytes = 256ull << 20;

struct Limits {
    // A larger file is refused before the child starts.
    std::uint64_t max_file_bytes = 0;
    // Non-empty rows delivered at most; the result says whether the sheet had more.
    std::size_t max_rows = 0;
};

// One non-empty cell: its column (0-based) and the text the spreadsheet displays for its value.
struct Cell {
    std::uint32_t column = 0;
    std::string text;
};

// One row that holds at least one non-empty cell: its row index (0-based, in the sheet) and those
// cells in the order the file lists them. Empty rows and cells never arrive.
struct Row {
    std::uint32_t index = 0;
    std::vector<Cell> cells;
};

// Why a read failed, for the caller to turn into its own texts. The detail says what happened in
// plain words ("the workbook inflates past 1 GiB", "the reader was ended by signal 9").
enum class FailureKind {
    TooLarge,     // the file exceeds Limits::max_file_bytes
    OpenFailed,   // the file cannot be opened or is not a workbook of the format
    NoSheet,      // the workbook lists no worksheet
    ReadFailed,   // the first sheet cannot be read: malformed, past a limit, or the child failed
};

struct Failure {
    FailureKind kind = FailureKind::ReadFailed;
    std::string detail;
};

struct Outcome {
    bool ok = true;
    Failure failure;            // when !ok
    // The sheet had more non-empty rows than Limits::max_rows; only that many were delivered.
    bool more_rows = false;
    // The sink asked to stop; the rest of the sheet was not read.
    bool stopped = false;
};

// Called once per non-empty row, in sheet order; returns false to stop reading.
using RowSink = std::function<bool(Row&& row)>;

struct ReaderOptions {
    Limits limits;
    // The executable that decodes; empty means this process's own executable.
    std::filesystem::path executable;
};

// Reads the first worksheet (in the workbook's own sheet order) of the file at path. Blocks the
// calling thread until the child has ended; the child is always reaped before this returns.
Outcome read_first_sheet(const std::filesystem::path& path, Format format, const ReaderOptions& options,
                         const RowSink& sink);

// The text for a number cell: the shortest plain decimal that reads back as the same value, never
// with an exponent, and without a fractional part for whole values (60123456789 -> "60123456789").
std::string number_text(double value);

// The child's entry point: called by main when argv[1] is kChildArgument, before anything else of
// the application starts. Returns the process's exit status.
int run_child(int argc, char** argv);

}  // namespace qp::workbook
