// Business hours on the computer's wall clock, trigger matching and the short send-error codes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include "auto_reply/runner.hpp"

namespace qp::auto_reply {
namespace {

// Pins the process's time zone for one test and puts the previous one back.
class ZoneGuard {
public:
    // Copies the old value into a string before setenv runs, because the pointer getenv returns
    // may stop being valid once the environment changes. A TZ that was not set leaves previous_
    // empty, which differs from a TZ set to an empty string. The tzset call makes the C library
    // reread the variable, so conversions after this line use the new zone.
    explicit ZoneGuard(const char* zone) {
        if (const char* previous = std::getenv("TZ")) previous_ = previous;
        ::setenv("TZ", zone, 1);
        ::tzset();
    }
    // Puts the environment back as it was found, removing TZ when there was none, and calls tzset
    // again so that later tests in this process do not keep the pinned zone.
    ~ZoneGuard() {
        if (previous_) {
            ::setenv("TZ", previous_->c_str(), 1);
        } else {
            ::unsetenv("TZ");
        }
        ::tzset();
    }

private:
    // Has no value when TZ was not set, which tells the destructor to unset it.
    std::optional<std::string> previous_;
};

// A local wall-clock moment in the pinned zone. 2025-06-02 was a Monday.
SystemTime local(int year, int month, int day, int hour, int minute, int second = 0, int millis = 0) {
    std::tm fields{};
    // The C structure counts years from 1900 and months from 0, so June 2025 becomes 125 and 5.
    fields.tm_year = year - 1900;
    fields.tm_mon = month - 1;
    fields.tm_mday = day;
    fields.tm_hour = hour;
    fields.tm_min = minute;
    fields.tm_sec = second;
    // A negative value lets mktime work out whether daylight saving applies. Zero would claim
    // standard time and move a June moment in Berlin by an hour.
    fields.tm_isdst = -1;
    // mktime reads the fields in the zone in force at this call, so the caller must hold its
    // ZoneGuard first.
    const auto seconds = std::mktime(&fields);
    return std::chrono::system_clock::from_time_t(seconds) + std::chrono::milliseconds(millis);
}

// Builds a moment that does not depend on TZ, since timegm reads the fields as UTC. The daylight
// saving tests need this, because around a clock change a local time can be missing or occur
// twice, while a UTC time names exactly one instant.
SystemTime utc(int year, int month, int day, int hour, int minute) {
    std::tm fields{};
    fields.tm_year = year - 1900;
    fields.tm_mon = month - 1;
    fields.tm_mday = day;
    fields.tm_hour = hour;
    fields.tm_min = minute;
    return std::chrono::system_clock::from_time_t(timegm(&fields));
}

// Makes an enabled schedule. Days run from 1 for Monday to 7 for Sunday, and the times stay text,
// so a test can also pass one that cannot be parsed.
BusinessHours hours(std::vector<std::uint8_t> days, std::string start, std::string end) {
    return BusinessHours{true, std::move(days), std::move(start), std::move(end), "ignore"};
}

TEST(BusinessHours, windows_follow_the_local_wall_clock_in_every_zone) {
    struct Case {
        const char* what;
        BusinessHours schedule;
        int day;  // of June 2025: 2 is a Monday, 6 a Friday, 7 a Saturday
        int hour, minute, second, millis;
        bool open;
    };
    // The closing time is included down to the millisecond: 18:00:00.000 is open and 18:00:00.001
    // is closed. An overnight window belongs to the day it starts on, so with day 5 alone,
    // Saturday 02:00 is open and Friday 02:00 is closed until day 4 is listed as well. Equal start
    // and end leave a single open instant, not a full day.
    const std::vector<Case> cases = {
        {"the closing instant itself", hours({1, 2, 3, 4, 5}, "09:00", "18:00"), 2, 18, 0, 0, 0, true},
        {"half a minute after closing", hours({1, 2, 3, 4, 5}, "09:00", "18:00"), 2, 18, 0, 30, 0, false},
        {"a millisecond after closing", hours({1, 2, 3, 4, 5}, "09:00", "18:00"), 2, 18, 0, 0, 1, false},
        {"the opening instant", hours({1, 2, 3, 4, 5}, "9:00", "18:00"), 2, 9, 0, 0, 0, true},
        {"a day not listed", hours({2, 3}, "09:00", "18:00"), 2, 12, 0, 0, 0, false},
        {"overnight, Friday evening", hours({5}, "22:00", "06:00"), 6, 23, 0, 0, 0, true},
        {"overnight, after midnight into Saturday", hours({5}, "22:00", "06:00"), 7, 2, 0, 0, 0, true},
        {"overnight, Saturday morning after it closed", hours({5}, "22:00", "06:00"), 7, 7, 0, 0, 0, false},
        {"overnight, Friday early morning without Thursday", hours({5}, "22:00", "06:00"), 6, 2, 0, 0, 0, false},
        {"overnight, Friday early morning with Thursday", hours({4, 5}, "22:00", "06:00"), 6, 2, 0, 0, 0, true},
        {"start equal to end, that instant", hours({1}, "12:00", "12:00"), 2, 12, 0, 0, 0, true},
        {"start equal to end, a second later", hours({1}, "12:00", "12:00"), 2, 12, 0, 1, 0, false},
        {"no days at all", hours({}, "00:00", "23:59"), 2, 12, 0, 0, 0, false},
        {"an unreadable start", hours({1}, "9am", "18:00"), 2, 12, 0, 0, 0, false},
    };
    for (const char* zone : {"Asia/Kuala_Lumpur", "Europe/Berlin"}) {
        // The guard lives for one pass of the loop, so the previous zone is back before the next
        // one is pinned.
        const ZoneGuard pinned(zone);
        for (const auto& c : cases) {
            // Built after the zone is pinned, so the same wall-clock fields give a different
            // instant in each zone and the expected result stays the same.
            const auto now = local(2025, 6, c.day, c.hour, c.minute, c.second, c.millis);
            EXPECT_EQ(business_hours_active(c.schedule, now), c.open) << zone << ": " << c.what;
        }
    }
}

// The disabled flag wins over the contents: with no days and times that cannot be parsed, the
// answer is still open. An enabled schedule with an unreadable start is closed, as the table above
// shows.
TEST(BusinessHours, a_disabled_schedule_is_always_open_even_when_unreadable) {
    BusinessHours schedule{false, {}, "25:99", "x", "ignore"};
    EXPECT_TRUE(business_hours_active(schedule, utc(2025, 6, 2, 3, 0)));
}

TEST(BusinessHours, daylight_saving_changes_follow_the_wall_clock) {
    const ZoneGuard pinned("Europe/Berlin");
    // 2025-03-30, a Sunday: 02:00 local does not exist. A window inside the skipped hour never opens.
    const auto skipped = hours({7}, "02:15", "02:45");
    // Checks each minute from 00:00 to 03:59 UTC. Local time runs from 01:00 to 01:59, jumps at
    // 01:00 UTC to 03:00 and ends at 05:59, so 02:15 to 02:45 is never reached.
    for (int minute = 0; minute < 4 * 60; ++minute) {
        const auto now = utc(2025, 3, 30, 0, 0) + std::chrono::minutes(minute);
        EXPECT_FALSE(business_hours_active(skipped, now)) << "minute " << minute << " after midnight UTC";
    }
    // A window across the jump opens on both sides of it.
    const auto across = hours({7}, "01:30", "03:30");
    // One minute of real time separates this check from the next, while the wall clock moves from
    // 01:59 to 03:00. Both lie between 01:30 and 03:30.
    EXPECT_TRUE(business_hours_active(across, utc(2025, 3, 30, 0, 59)));  // 01:59 CET
    EXPECT_TRUE(business_hours_active(across, utc(2025, 3, 30, 1, 0)));   // 03:00 CEST
    EXPECT_FALSE(business_hours_active(across, utc(2025, 3, 30, 1, 31)));  // 03:31 CEST

    // 2025-10-26: 02:00 to 03:00 local happens twice, and so does a window inside it.
    const auto repeated = hours({7}, "02:15", "02:45");
    EXPECT_TRUE(business_hours_active(repeated, utc(2025, 10, 26, 0, 30)));  // 02:30 CEST
    // The clock has just gone back from 03:00 to 02:00, which is before 02:15, so the window
    // closes between its two openings.
    EXPECT_FALSE(business_hours_active(repeated, utc(2025, 10, 26, 1, 0)));  // 02:00 CET
    EXPECT_TRUE(business_hours_active(repeated, utc(2025, 10, 26, 1, 30)));  // 02:30 CET
}

TEST(BusinessHours, a_changed_zone_applies_to_the_next_evaluation) {
    // Lists all seven days, so a different weekday in another zone cannot decide the result.
    const auto schedule = hours({1, 2, 3, 4, 5, 6, 7}, "09:00", "18:00");
    // One instant serves both checks. A zone remembered from the first evaluation would make the
    // second one fail.
    const auto now = utc(2025, 6, 2, 12, 0);
    {
        const ZoneGuard pinned("Asia/Kuala_Lumpur");  // 20:00 local
        EXPECT_FALSE(business_hours_active(schedule, now));
    }
    {
        const ZoneGuard pinned("Europe/Berlin");  // 14:00 local
        EXPECT_TRUE(business_hours_active(schedule, now));
    }
}

TEST(ParseTime, reads_hours_and_minutes_and_nothing_else) {
    struct Case {
        const char* text;
        bool accepted;
    };
    // The hour may have one or two digits and goes up to 23, while the minute needs two digits and
    // stops at 59. Nothing is trimmed or ignored, so a space on either side or a seconds part is
    // refused.
    for (const auto& c : std::vector<Case>{{"09:00", true}, {"9:05", true}, {"0:00", true}, {"23:59", true},
                                           {"24:00", false}, {"09:00:00", false}, {"9am", false}, {" 09:00", false},
                                           {"09:00 ", false}, {"09:60", false}, {"09:5", false}, {"123:00", false},
                                           {":00", false}, {"", false}, {"-1:00", false}}) {
        EXPECT_EQ(parse_time(c.text).has_value(), c.accepted) << '"' << c.text << '"';
    }
}

TEST(Matching, compares_trimmed_lower_case_keys_by_trigger_type) {
    struct Case {
        const char* type;
        const char* trigger;
        const char* message;
        bool matches;
    };
    // Trimming covers Unicode spaces such as U+00A0 and U+3000, and lower-casing covers accented
    // letters. It is not case folding: "STRASSE" becomes "strasse", which does not contain
    // "straße". The type name is compared as written, so "Exact" matches nothing.
    const std::vector<Case> cases = {
        {"exact", "PRICE", "price", true},
        {"exact", "PRICE", "  PRICE \n", true},
        {"exact", "PRICE", "Price", true},
        {"exact", "PRICE", "price list", false},
        {"starts_with", "PRICE", "price list", true},
        {"starts_with", "price list", "price", false},
        {"ends_with", "PRICE", "my price", true},
        {"ends_with", "price", "my price list", false},
        {"contains", "price", "the price?", true},
        {"exact", "ÉTÉ", "été", true},
        {"exact", "price", "\u00a0price\u3000", true},
        {"Exact", "price", "price", false},
        {"contains", "straße", "STRASSE", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(trigger_matches(c.type, match_key(c.trigger), match_key(c.message)), c.matches)
            << c.type << " " << c.trigger << " / " << c.message;
    }
}

TEST(SafeError, keeps_only_a_short_code_in_a_fixed_order) {
    struct Case {
        const char* error;
        const char* code;
        const char* log;
    };
    // The code and the log text are chosen separately, so one error can be specific in one and
    // general in the other, as "DISCONNECTED" shows. A rate limit is tested before readiness, so a
    // text naming both counts as a rate limit. Case matters, and details such as the ":35" suffix
    // do not reach either result.
    const std::vector<Case> cases = {
        {"CONTACT_SYNC_RATE_LIMITED:35", "TELEGRAM_RATE_LIMITED", "Telegram rate limit"},
        {"RATE_LIMITED and NOT_READY", "TELEGRAM_RATE_LIMITED", "Telegram rate limit"},
        {"TELEGRAM_NOT_READY", "TELEGRAM_NOT_CONNECTED", "Telegram connection unavailable"},
        {"DISCONNECTED", "TELEGRAM_NOT_CONNECTED", "Automatic reply processing failed"},
        {"TELEGRAM_NOT_CONNECTED", "AUTO_REPLY_SEND_FAILED", "Telegram connection unavailable"},
        {"rate_limited", "AUTO_REPLY_SEND_FAILED", "Automatic reply processing failed"},
        {"A required QuillPoster update must be installed before sending or automation can continue.",
         "AUTO_REPLY_SEND_FAILED", "Automatic reply processing failed"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(safe_error(c.error), c.code) << c.error;
        EXPECT_EQ(failure_log_message(c.error), c.log) << c.error;
    }
}

}  // namespace
}  // namespace qp::auto_reply
