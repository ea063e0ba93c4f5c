/*
 * Turns RFC 3339 text into seconds since 1970 plus nanoseconds, and hands such a value to the
 * logging library to be written as text again. The parser moves one cursor through the text from
 * left to right: digits and expect advance it past what they accept, and a mismatch ends the parse
 * with nothing. The date becomes days, the days become seconds, and the offset is subtracted last,
 * so the final range check applies to UTC and not to the year as written.
 */
#include "campaigns/schedule_time.hpp"

#include "logging/diagnostic_logger.hpp"

namespace qp::campaigns {

namespace {

// Reads exactly count digits at position, advancing it.
std::optional<int> digits(std::string_view text, std::size_t& position, std::size_t count) {
    // Checked before the loop so that it cannot read past the end. The cursor moves only after the
    // last digit is accepted, so a failure leaves it where it was.
    if (position + count > text.size()) return std::nullopt;
    int value = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const char c = text[position + i];
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
    }
    position += count;
    return value;
}

bool expect(std::string_view text, std::size_t& position, char wanted) {
    if (position >= text.size() || text[position] != wanted) return false;
    ++position;
    return true;
}

// 2000 is a leap year (divisible by 400), 1900 is not (divisible by 100 only).
bool leap_year(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// The month must be 1 to 12, since it indexes the table unchecked; parse_schedule_time tests it
// first.
int days_in_month(int year, int month) {
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && leap_year(year) ? 29 : kDays[month - 1];
}

// Days since 1970-01-01 of a civil date in the proleptic Gregorian calendar (Howard Hinnant's
// days_from_civil).
std::int64_t days_from_civil(std::int64_t year, unsigned month, unsigned day) {
    // Counts years from March, which puts the leap day at the end of the year: January and
    // February belong to the year before.
    year -= month <= 2 ? 1 : 0;
    // Rounds down for negative years too. January of year 0 has become year -1 here, and (-1 -
    // 399) / 400 gives era -1; plain division would give 0 and a negative year_of_era.
    const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
    const auto year_of_era = static_cast<unsigned>(year - era * 400);
    // Days since 1 March: 1 March gives 2 / 5 + 1 - 1 = 0, and 1 January gives 1532 / 5 + 1 - 1 =
    // 306.
    const unsigned day_of_year = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
    const unsigned day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
    // An era of 400 years has 146097 days. For 1970-01-01 the era is 4 and day_of_era 135080, so
    // 584388 + 135080 - 719468 = 0.
    return era * 146097 + static_cast<std::int64_t>(day_of_era) - 719468;
}

// 0000-01-01T00:00:00Z and the first instant after 9999-12-31T23:59:59.999999999Z.
const std::int64_t kFirstSecond = days_from_civil(0, 1, 1) * 86400;
const std::int64_t kEndSecond = days_from_civil(10000, 1, 1) * 86400;

}  // namespace

std::optional<ScheduleInstant> parse_schedule_time(std::string_view text) {
    std::size_t at = 0;
    const auto year = digits(text, at, 4);
    if (!year || !expect(text, at, '-')) return std::nullopt;
    const auto month = digits(text, at, 2);
    if (!month || *month < 1 || *month > 12 || !expect(text, at, '-')) return std::nullopt;
    const auto day = digits(text, at, 2);
    if (!day || *day < 1 || *day > days_in_month(*year, *month)) return std::nullopt;
    if (at >= text.size() || (text[at] != 'T' && text[at] != 't')) return std::nullopt;
    ++at;
    const auto hour = digits(text, at, 2);
    if (!hour || *hour > 23 || !expect(text, at, ':')) return std::nullopt;
    const auto minute = digits(text, at, 2);
    if (!minute || *minute > 59 || !expect(text, at, ':')) return std::nullopt;
    const auto second = digits(text, at, 2);
    // A leap second written as 60 is refused.
    if (!second || *second > 59) return std::nullopt;

    std::uint32_t nanoseconds = 0;
    if (at < text.size() && text[at] == '.') {
        ++at;
        std::size_t count = 0;
        while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
            // Digits after the ninth are passed over but not added, so the value stays at or below
            // 999999999 and fits 32 bits.
            if (count < 9) nanoseconds = nanoseconds * 10 + static_cast<std::uint32_t>(text[at] - '0');
            ++count;
            ++at;
        }
        if (count == 0) return std::nullopt;
        // Scales a short fraction up to nanoseconds: ".5" gives 5, then eight multiplications make
        // it 500000000.
        for (std::size_t i = count; i < 9; ++i) nanoseconds *= 10;
    }

    if (at >= text.size()) return std::nullopt;
    std::int64_t offset_seconds = 0;
    if (text[at] == 'Z' || text[at] == 'z') {
        ++at;
    } else if (text[at] == '+' || text[at] == '-') {
        const bool behind = text[at] == '-';
        ++at;
        const auto offset_hours = digits(text, at, 2);
        if (!offset_hours || *offset_hours > 23 || !expect(text, at, ':')) return std::nullopt;
        const auto offset_minutes = digits(text, at, 2);
        if (!offset_minutes || *offset_minutes > 59) return std::nullopt;
        offset_seconds = (*offset_hours * 3600 + *offset_minutes * 60) * (behind ? -1 : 1);
    } else {
        return std::nullopt;
    }
    // Text left over after the offset makes the whole input invalid.
    if (at != text.size()) return std::nullopt;

    const std::int64_t local = days_from_civil(*year, static_cast<unsigned>(*month), static_cast<unsigned>(*day)) * 86400 +
                               *hour * 3600 + *minute * 60 + *second;
    // A zone ahead of UTC has a positive offset, so 10:00+02:00 becomes 08:00. The shift can leave
    // the allowed years although the written year was inside them: 0000-01-01T00:00:00+01:00 lies
    // one hour before kFirstSecond.
    const std::int64_t utc = local - offset_seconds;
    // Outside these years the stored text would no longer be RFC 3339.
    if (utc < kFirstSecond || utc >= kEndSecond) return std::nullopt;
    return ScheduleInstant{utc, nanoseconds};
}

std::string format_schedule_time(const ScheduleInstant& instant) {
    return logging::format_utc_time(instant.unix_seconds, instant.nanoseconds);
}

}  // namespace qp::campaigns
