// The diagnostic log "logs/quillpost.log": one line per entry, appended with a single write() on an
// O_APPEND descriptor so lines from several threads never interleave.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace qp::logging {

// RFC 3339 in UTC with the offset "+00:00" (never "Z") and the fraction in 3, 6 or 9 digits as the
// value needs (none when zero): "2024-03-05T07:08:09.120+00:00".
std::string format_utc_time(std::int64_t unix_seconds, std::uint32_t nanoseconds);
// The current time in that form.
std::string current_utc_time();

class DiagnosticLogger {
public:
    // Creates "logs" in the data directory and writes the "app_startup" line.
    static Result<DiagnosticLogger> initialize(const std::filesystem::path& data_directory);

    // level is "INFO", "WARN" or "ERROR".
    Status write(std::string_view level, std::string_view event, std::string_view message) const;

    const std::filesystem::path& path() const;

    // The formatted line (with its line feed) for a given time; exposed for tests of the format.
    static std::string format_line(std::int64_t unix_seconds, std::uint32_t nanoseconds, std::string_view level,
                                   std::string_view event, std::string_view message);

private:
    struct Inner;
    explicit DiagnosticLogger(std::shared_ptr<Inner> inner) : inner_(std::move(inner)) {}
    std::shared_ptr<Inner> inner_;
};

}  // namespace qp::logging
