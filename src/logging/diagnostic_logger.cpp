/*
 * Appends one cleaned line per event to a log file and hands failures back to the caller as text.
 * An entry is stamped with the wall clock, its event name and message are sanitized, and the
 * finished line goes out in one call on a descriptor opened for that entry alone. Copies of a
 * logger share just the file path, which is set at initialization and not changed here afterwards,
 * so writing takes no lock.
 */
#include "logging/diagnostic_logger.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>

#include <fmt/format.h>

namespace qp::logging {

namespace {

constexpr std::size_t kEventLimit = 64;
constexpr std::size_t kMessageLimit = 500;

// The limit counts kept characters, so dropped ones use none of it: "app start!" becomes
// "appstart". The ranges are spelled out so the result does not depend on the locale.
std::string sanitize_event(std::string_view event) {
    std::string kept;
    for (char c : event) {
        if (kept.size() == kEventLimit) break;
        const bool ascii_alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (ascii_alnum || c == '_') kept.push_back(c);
    }
    return kept;
}

// Line breaks become blanks; the cut counts characters (code points), never splitting one.
std::string sanitize_message(std::string_view message) {
    std::string kept;
    // A code point takes at most four bytes in UTF-8, so 2000 bytes are enough for a well-formed
    // message.
    kept.reserve(std::min(message.size(), kMessageLimit * 4));
    std::size_t characters = 0;
    for (char c : message) {
        const bool continuation = (static_cast<unsigned char>(c) & 0xC0) == 0x80;
        if (!continuation) {
            // The cut happens only where a new character begins, so the trailing bytes of the
            // 500th are still copied: 600 two-byte letters leave 500 letters in 1000 bytes.
            if (characters == kMessageLimit) break;
            ++characters;
        }
        kept.push_back(c == '\r' || c == '\n' ? ' ' : c);
    }
    return kept;
}

std::string errno_text() { return std::strerror(errno); }

}  // namespace

std::string format_utc_time(std::int64_t unix_seconds, std::uint32_t nanoseconds) {
    std::time_t seconds = static_cast<std::time_t>(unix_seconds);
    std::tm parts{};
    gmtime_r(&seconds, &parts);
    std::string fraction;
    if (nanoseconds % 1000000000u != 0) {
        // The shortest exact form is chosen: 120000000 gives ".120", 5000 gives ".000005" and 1500
        // gives ".000001500".
        if (nanoseconds % 1000000 == 0) {
            fraction = fmt::format(".{:03}", nanoseconds / 1000000);
        } else if (nanoseconds % 1000 == 0) {
            fraction = fmt::format(".{:06}", nanoseconds / 1000);
        } else {
            fraction = fmt::format(".{:09}", nanoseconds);
        }
    }
    // The tm fields count years from 1900 and months from 0, so 124 and 2 print as 2024-03.
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}{}+00:00", parts.tm_year + 1900, parts.tm_mon + 1,
                       parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec, fraction);
}

std::string current_utc_time() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return format_utc_time(now.tv_sec, static_cast<std::uint32_t>(now.tv_nsec));
}

struct DiagnosticLogger::Inner {
    std::filesystem::path path;
};

Result<DiagnosticLogger> DiagnosticLogger::initialize(const std::filesystem::path& data_directory) {
    const auto directory = data_directory / "logs";
    std::error_code error;
    std::filesystem::create_directories(directory, error);
    // Covers a path that exists as something other than a directory without an error so far. The
    // last test keeps the error of is_directory itself, if it set one, from being replaced.
    if (!error && !std::filesystem::is_directory(directory, error) && !error) {
        error = std::make_error_code(std::errc::not_a_directory);
    }
    if (error) return fail("Unable to create the diagnostic log directory: " + error.message());
    DiagnosticLogger logger(std::make_shared<Inner>(Inner{directory / "quillpost.log"}));
    QP_CHECK(logger.write("INFO", "app_startup", "QuillPoster native core started"));
    return logger;
}

std::string DiagnosticLogger::format_line(std::int64_t unix_seconds, std::uint32_t nanoseconds, std::string_view level,
                                          std::string_view event, std::string_view message) {
    return fmt::format("{} [{}] {}: {}\n", format_utc_time(unix_seconds, nanoseconds), level, sanitize_event(event),
                       sanitize_message(message));
}

Status DiagnosticLogger::write(std::string_view level, std::string_view event, std::string_view message) const {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    const std::string line =
        format_line(now.tv_sec, static_cast<std::uint32_t>(now.tv_nsec), level, event, message);

    // Opened for one line only; O_APPEND and a single write keep lines of concurrent writers whole.
    int fd = ::open(inner_->path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return fail("Unable to write the diagnostic log: " + errno_text());
    ssize_t written = ::write(fd, line.data(), line.size());
    std::string failure;
    if (written < 0) {
        // Read before close, which may change errno.
        failure = errno_text();
    } else if (static_cast<std::size_t>(written) != line.size()) {
        // The remainder is not sent with a second call, because another writer's line could land
        // between the two pieces.
        failure = "short write";
    }
    ::close(fd);
    if (!failure.empty()) return fail("Unable to write the diagnostic log: " + failure);
    return ok();
}

const std::filesystem::path& DiagnosticLogger::path() const { return inner_->path; }

}  // namespace qp::logging
