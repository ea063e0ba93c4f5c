// The planned start of a scheduled campaign: RFC 3339 text with an offset from the page, stored in UTC.
// g++ 12's <chrono> has no parsing, so the text is read here by hand.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qp::campaigns {

struct ScheduleInstant {
    std::int64_t unix_seconds = 0;
    std::uint32_t nanoseconds = 0;

    auto operator<=>(const ScheduleInstant&) const = default;
};

// A full date, "T", a time with an optional fraction (up to nine digits count; more are cut off), then
// "Z" or an offset "+HH:MM" / "-HH:MM". The calendar (months, days, leap years) and the clock ranges are
// checked. A date alone, a time without an offset, or an instant outside the years 0000 to 9999 in UTC
// reads as nothing.
std::optional<ScheduleInstant> parse_schedule_time(std::string_view text);

// The instant as stored: UTC with "+00:00", and a fraction only when it is not zero.
std::string format_schedule_time(const ScheduleInstant& instant);

}  // namespace qp::campaigns
