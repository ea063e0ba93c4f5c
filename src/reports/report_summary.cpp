/*
 * Does the arithmetic and wording behind a campaign summary: percentages, stored times, durations,
 * label rows and the JSON form. A percentage is rounded once, to integer tenths, and the text and
 * number forms are both derived from that integer. Durations come from two stored times, each
 * checked for shape, digits and range before it is turned into seconds. The functions keep no
 * state, so they can be called in any order.
 */
#include "reports/report_summary.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstdlib>

namespace qp::reports {

// The optional fields keep their keys when empty and carry a default Json value, so a missing time
// stays distinct from an empty text.
Json to_json(const CampaignReportSummary& summary) {
    const auto optional_text = [](const std::optional<std::string>& value) { return value ? Json(*value) : Json(); };
    Json json = Json::object();
    json["campaignId"] = summary.campaign_id;
    json["name"] = summary.name;
    json["accountLabel"] = summary.account_label;
    json["status"] = summary.status;
    json["totalRecipients"] = summary.total_recipients;
    json["sent"] = summary.sent;
    json["failed"] = summary.failed;
    json["skipped"] = summary.skipped;
    json["startTime"] = optional_text(summary.start_time);
    json["endTime"] = optional_text(summary.end_time);
    // Tests whether a duration is present, not its value, so a campaign that took 0 seconds still
    // reports 0.
    json["durationSeconds"] = summary.duration_seconds ? Json(*summary.duration_seconds) : Json();
    json["completionPercentage"] = tenths_number(summary.completion_tenths);
    json["interruptedAt"] = optional_text(summary.interrupted_at);
    json["lastExportedAt"] = optional_text(summary.last_exported_at);
    return json;
}

// Adds half before dividing, with both sides doubled to stay in integers: 2 of 3 is (4000 + 3) / 6
// = 667. The result is not capped, so 3 processed of 2 give 1500.
std::int64_t completion_tenths(std::int64_t processed, std::int64_t total) {
    if (total <= 0) return 0;
    // In 128 bits: the totals over every campaign are sums of 64-bit counters.
    const __int128 numerator = static_cast<__int128>(processed) * 2000 + total;
    const __int128 denominator = static_cast<__int128>(total) * 2;
    // Counters are never negative; should one be, it rounds toward zero rather than away.
    if (numerator < 0) return 0;
    return static_cast<std::int64_t>(numerator / denominator);
}

// The sign is taken apart first because -5 / 10 is 0 and would lose it; -5 reads "-0.5". The
// 128-bit magnitude lets even the lowest 64-bit value be negated.
std::string tenths_text(std::int64_t tenths) {
    const bool negative = tenths < 0;
    const auto magnitude = negative ? -static_cast<__int128>(tenths) : static_cast<__int128>(tenths);
    return fmt::format("{}{}.{}", negative ? "-" : "", static_cast<std::uint64_t>(magnitude / 10),
                       static_cast<unsigned>(magnitude % 10));
}

// Dividing by 10.0 gives the double nearest to the decimal value; multiplying by 0.1 could miss
// it.
Json tenths_number(std::int64_t tenths) { return Json(static_cast<double>(tenths) / 10.0); }

namespace {

// Does no bounds check: the caller must make sure that at + count lies within the text. Signs and
// blanks are refused, and on failure `value` may hold the digits read so far.
bool read_digits(std::string_view text, std::size_t at, std::size_t count, int& value) {
    value = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        value = value * 10 + (text[i] - '0');
    }
    return true;
}

// Days from 1970-01-01 to a proleptic Gregorian date (Howard Hinnant's civil calendar algorithm).
std::int64_t days_from_civil(std::int64_t year, unsigned month, unsigned day) {
    // The year is counted from March, so a leap day falls at its end and shifts no later month.
    year -= month <= 2 ? 1 : 0;
    // Division truncates toward zero, so negative years are moved down first: year -1 belongs to
    // era -1, not 0.
    const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
    const auto year_of_era = static_cast<unsigned>(year - era * 400);
    const unsigned day_of_year = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
    const unsigned day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
    // An era is 400 years or 146097 days. For 1970-01-01 the era is 4 and the day of the era
    // 135080: 584388 + 135080 - 719468 = 0.
    return era * 146097 + static_cast<std::int64_t>(day_of_era) - 719468;
}

bool leap_year(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

}  // namespace

// The length test comes first because the separator checks and read_digits index the text without
// looking at its size. "1970-01-02 00:01:00" gives 86400 + 60 = 86460.
std::optional<std::int64_t> parse_stored_time(std::string_view text) {
    if (text.size() != 19 || text[4] != '-' || text[7] != '-' || text[10] != ' ' || text[13] != ':' ||
        text[16] != ':') {
        return std::nullopt;
    }
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    if (!read_digits(text, 0, 4, year) || !read_digits(text, 5, 2, month) || !read_digits(text, 8, 2, day) ||
        !read_digits(text, 11, 2, hour) || !read_digits(text, 14, 2, minute) || !read_digits(text, 17, 2, second)) {
        return std::nullopt;
    }
    static constexpr std::array<int, 12> kDaysInMonth = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // The month must be in range before it indexes the table below.
    if (month < 1 || month > 12 || day < 1) return std::nullopt;
    // February gains its 29th day only in leap years, so "2024-02-29" passes and "2023-02-29" is
    // refused.
    const int month_days = kDaysInMonth[static_cast<std::size_t>(month - 1)] + (month == 2 && leap_year(year) ? 1 : 0);
    // A leap second (":60") is what the pattern admits in C's strptime as well.
    if (day > month_days || hour > 23 || minute > 59 || second > 60) return std::nullopt;
    return days_from_civil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) * 86400 + hour * 3600 +
           minute * 60 + second;
}

std::optional<std::int64_t> duration_between(const std::optional<std::string>& start,
                                             const std::optional<std::string>& end) {
    if (!start || !end) return std::nullopt;
    const auto from = parse_stored_time(*start);
    const auto to = parse_stored_time(*end);
    if (!from || !to) return std::nullopt;
    return std::max<std::int64_t>(0, *to - *from);
}

// Hours are not carried into days: 90000 seconds read "25h 0m 0s".
std::string duration_text(std::optional<std::int64_t> seconds) {
    const std::int64_t total = seconds && *seconds > 0 ? *seconds : 0;
    return fmt::format("{}h {}m {}s", total / 3600, total % 3600 / 60, total % 60);
}

std::string status_words(std::string_view status) {
    std::string words(status);
    std::replace(words.begin(), words.end(), '_', ' ');
    return words;
}

// The percentage must stay the last pair: the XLSX report appends "%" to the last value. A missing
// time becomes an empty text and a missing duration "0".
std::vector<std::pair<std::string, std::string>> summary_rows(const CampaignReportSummary& summary) {
    return {
        {"Campaign", summary.name},
        {"Status", status_words(summary.status)},
        {"Total recipients", std::to_string(summary.total_recipients)},
        {"Sent", std::to_string(summary.sent)},
        {"Failed", std::to_string(summary.failed)},
        {"Skipped", std::to_string(summary.skipped)},
        {"Start time", summary.start_time.value_or("")},
        {"End time", summary.end_time.value_or("")},
        {"Duration seconds", std::to_string(summary.duration_seconds.value_or(0))},
        {"Completion percentage", tenths_text(summary.completion_tenths)},
    };
}

}  // namespace qp::reports
