// The decoding child: limits first, then one format's decoder writing frames to the parent.
#include <errno.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "workbook/child_internal.hpp"

namespace qp::workbook {

namespace detail {

void FrameWriter::put_u32(std::uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) buffer_.push_back(static_cast<char>((value >> shift) & 0xff));
}

void FrameWriter::put_bytes(std::string_view bytes) { buffer_.append(bytes); }

void FrameWriter::maybe_flush() {
    if (buffer_.size() >= 64 * 1024) flush();
}

void FrameWriter::flush() {
    std::size_t done = 0;
    while (done < buffer_.size()) {
        const auto wrote = ::write(fd_, buffer_.data() + done, buffer_.size() - done);
        if (wrote < 0 && errno == EINTR) continue;
        // The parent has stopped listening: it has what it wants, or it is gone.
        if (wrote <= 0) std::_Exit(0);
        done += static_cast<std::size_t>(wrote);
    }
    buffer_.clear();
}

void RowEmitter::cell(std::uint32_t column, std::string text) {
    if (finished() || text.empty()) return;
    if (column >= kMaxColumns) {
        fail(FailureKind::ReadFailed, "a cell lies beyond column 16,384");
        return;
    }
    cells_.push_back(Cell{column, std::move(text)});
}

void RowEmitter::end_row(std::uint64_t index, std::uint64_t repeat) {
    if (finished() || cells_.empty()) {
        cells_.clear();
        return;
    }
    std::uint64_t bytes = 0;
    for (const auto& cell : cells_) bytes += 8 + cell.text.size();
    if (bytes > kMaxFrameBytes) {
        fail(FailureKind::ReadFailed, "a row holds more than 64 MiB of text");
        return;
    }
    // A repeated row counts once per repeat, so a row repeated a billion times meets the cap at once
    // instead of being written a billion times.
    for (std::uint64_t k = 0; k < repeat; ++k) {
        if (index + k >= kMaxRows) {
            fail(FailureKind::ReadFailed, "a cell lies beyond row 1,048,576");
            return;
        }
        if (sent_ == max_rows_) {
            more_rows_ = true;
            cells_.clear();
            return;
        }
        writer_.put_byte(kRowFrame);
        writer_.put_u32(static_cast<std::uint32_t>(index + k));
        writer_.put_u32(static_cast<std::uint32_t>(cells_.size()));
        for (const auto& cell : cells_) {
            writer_.put_u32(cell.column);
            writer_.put_u32(static_cast<std::uint32_t>(cell.text.size()));
            writer_.put_bytes(cell.text);
        }
        writer_.maybe_flush();
        ++sent_;
    }
    cells_.clear();
}

void RowEmitter::fail(FailureKind kind, std::string detail) {
    if (!error_) error_ = DecodeError{kind, std::move(detail)};
}

// Howard Hinnant's days_from_civil.
long long days_from_civil(long long y, unsigned m, unsigned d) {
    y -= m <= 2;
    const long long era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<long long>(doe) - 719468;
}

long long serial_epoch(bool mode_1904) {
    return mode_1904 ? days_from_civil(1904, 1, 1) : days_from_civil(1899, 12, 30);
}

std::optional<std::string> date_serial_text(const std::string& text, bool mode_1904) {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, used = 0;
    double second = 0;
    if (std::sscanf(text.c_str(), "%4d-%2d-%2d%n", &year, &month, &day, &used) != 3) return std::nullopt;
    if (month < 1 || month > 12 || day < 1 || day > 31) return std::nullopt;
    std::string_view rest = std::string_view(text).substr(static_cast<std::size_t>(used));
    if (!rest.empty() && (rest.front() == 'T' || rest.front() == ' ')) {
        const auto time = std::string(rest.substr(1));
        if (std::sscanf(time.c_str(), "%2d:%2d:%lf%n", &hour, &minute, &second, &used) != 3) return std::nullopt;
        if (hour > 23 || minute > 59 || !(second >= 0 && second < 61)) return std::nullopt;
        rest = rest.substr(1 + static_cast<std::size_t>(used));
    }
    if (!rest.empty() && rest != "Z") return std::nullopt;
    const auto days = days_from_civil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) - serial_epoch(mode_1904);
    return number_text(static_cast<double>(days) + (hour * 3600.0 + minute * 60.0 + second) / 86400.0);
}

}  // namespace detail

std::string number_text(double value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value < 0 ? "-Infinity" : "Infinity";
    if (value == 0) return "0";  // also -0
    // Fixed notation with the fewest digits that still read back as the same double.
    char buffer[400];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
    return std::string(buffer, result.ptr);
}

namespace {

// Address space, CPU time and file size: what a hostile file could otherwise take from the machine.
void apply_limits() {
    const auto set = [](int resource, rlim_t value) {
        rlimit limit{value, value};
        ::setrlimit(resource, &limit);
    };
#if !defined(__SANITIZE_ADDRESS__)
    // AddressSanitizer reserves terabytes of shadow address space, so a sanitized test build cannot run
    // under an address-space limit at all; the other limits still hold there.
    set(RLIMIT_AS, rlim_t{1} << 30);
#endif
    set(RLIMIT_CPU, 60);
    set(RLIMIT_FSIZE, 0);
    set(RLIMIT_CORE, 0);
}

#ifdef QP_TEST_HOOKS
std::string limits_text() {
    const auto soft = [](int resource) {
        rlimit limit{};
        ::getrlimit(resource, &limit);
        return limit.rlim_cur == RLIM_INFINITY ? std::string("unlimited") : std::to_string(limit.rlim_cur);
    };
    return "as=" + soft(RLIMIT_AS) + " cpu=" + soft(RLIMIT_CPU) + " fsize=" + soft(RLIMIT_FSIZE);
}
#endif

}  // namespace

int run_child(int argc, char** argv) {
    apply_limits();
    // Whatever the parent had open and not marked close-on-exec is none of the child's business.
    ::close_range(3, ~0u, 0);
    if (argc < 4) return 2;
    const std::string_view format = argv[2];
    std::size_t max_rows = 0;
    const std::string_view cap = argv[3];
    if (std::from_chars(cap.data(), cap.data() + cap.size(), max_rows).ec != std::errc{}) return 2;

    detail::FrameWriter writer(STDOUT_FILENO);
    detail::RowEmitter emitter(writer, max_rows);
    if (format == "xlsx") detail::decode_xlsx(STDIN_FILENO, emitter);
    else if (format == "ods") detail::decode_ods(STDIN_FILENO, emitter);
    else if (format == "xls") detail::decode_xls(STDIN_FILENO, emitter);
#ifdef QP_TEST_HOOKS
    // Lets a test see the limits from inside the child.
    else if (format == "limits") emitter.fail(FailureKind::ReadFailed, limits_text());
#endif
    else return 2;

    if (const auto& error = emitter.error()) {
        writer.put_byte(detail::kFailureFrame);
        writer.put_byte(static_cast<char>(error->kind));
        writer.put_u32(static_cast<std::uint32_t>(error->detail.size()));
        writer.put_bytes(error->detail);
    } else {
        writer.put_byte(detail::kDoneFrame);
        writer.put_byte(emitter.more_rows() ? 1 : 0);
    }
    writer.flush();
    return 0;
}

}  // namespace qp::workbook
