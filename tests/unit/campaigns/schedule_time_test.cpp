// The planned start of a campaign: RFC 3339 with an offset in, UTC with "+00:00" out.
#include "campaigns/schedule_time.hpp"

#include <gtest/gtest.h>

namespace qp::campaigns {
namespace {

// Parses each text and formats the instant again, so the pair of functions is checked together
// against the stored form.
TEST(ScheduleTime, is_stored_in_utc_with_a_fraction_only_when_there_is_one) {
    struct Case {
        const char* text;
        const char* stored;
    };
    // The offset is subtracted: 10:00 at +08:00 is 02:00, and 23:00 at -01:30 is 00:30 on the next
    // day, here in the next year. A fraction is written with three, six or nine digits, so .5
    // becomes .500, a zero fraction vanishes, and a tenth digit is cut off without rounding.
    const Case cases[] = {
        {"2030-01-01T10:00:00+08:00", "2030-01-01T02:00:00+00:00"},
        {"2030-01-01T01:30:00+02:00", "2029-12-31T23:30:00+00:00"},
        {"2029-12-31T23:00:00-01:30", "2030-01-01T00:30:00+00:00"},
        {"2030-06-15T12:00:00Z", "2030-06-15T12:00:00+00:00"},
        {"2030-06-15t12:00:00z", "2030-06-15T12:00:00+00:00"},
        {"2030-06-15T12:00:00-00:00", "2030-06-15T12:00:00+00:00"},
        {"2030-06-15T12:00:00.000Z", "2030-06-15T12:00:00+00:00"},
        {"2030-06-15T12:00:00.5Z", "2030-06-15T12:00:00.500+00:00"},
        {"2030-06-15T12:00:00.123456Z", "2030-06-15T12:00:00.123456+00:00"},
        {"2030-06-15T12:00:00.000000001Z", "2030-06-15T12:00:00.000000001+00:00"},
        {"2030-06-15T12:00:00.1234567891Z", "2030-06-15T12:00:00.123456789+00:00"},
        {"2028-02-29T00:00:00Z", "2028-02-29T00:00:00+00:00"},
        {"2000-02-29T23:59:59+23:59", "2000-02-29T00:00:59+00:00"},
        {"9999-12-31T23:59:59Z", "9999-12-31T23:59:59+00:00"},
    };
    for (const auto& c : cases) {
        auto instant = parse_schedule_time(c.text);
        ASSERT_TRUE(instant) << c.text;
        EXPECT_EQ(format_schedule_time(*instant), c.stored) << c.text;
    }
}

TEST(ScheduleTime, refuses_what_is_not_a_full_date_time_with_an_offset) {
    // Some of these fail on form, others on value: 2029 is no leap year, 2100 is a century not
    // divisible by 400, and second 60 is not accepted. The last two are well formed, but in UTC
    // they fall outside the years 0000 to 9999: 23:59:59 at -00:01 is already 00:00:59 in year
    // 10000.
    const char* const texts[] = {
        "",
        "2030-01-01",
        "2030-01-01T10:00:00",
        "2030-01-01T10:00",
        "2030-01-01T10:00Z",
        "2030-01-01 10:00:00Z",
        "2030-1-01T10:00:00Z",
        "2030-01-01T10:00:00+0800",
        "2030-01-01T10:00:00+08",
        "2030-01-01T10:00:00.Z",
        "2030-01-01T10:00:00Z ",
        " 2030-01-01T10:00:00Z",
        "2030-01-01T10:00:00+24:00",
        "2030-01-01T10:00:00+08:60",
        "2030-13-01T10:00:00Z",
        "2030-00-01T10:00:00Z",
        "2030-04-31T10:00:00Z",
        "2029-02-29T10:00:00Z",
        "2100-02-29T10:00:00Z",
        "2030-01-00T10:00:00Z",
        "2030-01-01T24:00:00Z",
        "2030-01-01T10:60:00Z",
        "2030-01-01T10:00:60Z",
        "+2030-01-01T10:00:00Z",
        "9999-12-31T23:59:59-00:01",
        "0000-01-01T00:00:00+00:01",
    };
    for (const char* text : texts) EXPECT_FALSE(parse_schedule_time(text)) << text;
}

TEST(ScheduleTime, instants_compare_to_the_nanosecond) {
    const auto earlier = parse_schedule_time("2030-01-01T00:00:00.000000001Z");
    // 08:00 at +08:00 is midnight UTC, so this is one nanosecond after the first instant despite
    // the later wall clock.
    const auto later = parse_schedule_time("2030-01-01T08:00:00.000000002+08:00");
    ASSERT_TRUE(earlier && later);
    EXPECT_LT(*earlier, *later);
    // Equality looks at the instant alone; the offset it was written with does not count.
    EXPECT_EQ(*parse_schedule_time("2030-01-01T08:00:00+08:00"), *parse_schedule_time("2030-01-01T00:00:00Z"));
}

}  // namespace
}  // namespace qp::campaigns
