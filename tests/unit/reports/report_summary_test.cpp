// The figures every report format prints: percentages in whole tenths, durations, stored times.
#include "reports/report_summary.hpp"

#include <gtest/gtest.h>

namespace qp::reports {
namespace {

// Each pair of counts goes through both functions: completion_tenths gives whole tenths of a
// percent and tenths_text sets the decimal point, so 2 of 3 becomes 667 and then 66.7. Rounding is
// to the nearest tenth, so 1999 of 2000, which is 99.95 %, already reads as 100.0. A total of zero
// or less gives zero.
TEST(ReportFigures, completion_rounds_halves_away_from_zero_in_integers) {
    struct Case {
        std::int64_t processed, total;
        const char* text;
    };
    for (const auto& c : std::initializer_list<Case>{
             {2, 3, "66.7"},
             {1, 3, "33.3"},
             {1, 1, "100.0"},
             {0, 99, "0.0"},
             {1, 100, "1.0"},
             // 0.05 % and 0.15 %: a double printed with one decimal would round these to even.
             {1, 2000, "0.1"},
             {3, 2000, "0.2"},
             {1999, 2000, "100.0"},
             {5, 0, "0.0"},
             {5, -3, "0.0"},
             // Sums over many campaigns must not overflow on the way.
             {std::int64_t{1} << 61, std::int64_t{1} << 62, "50.0"},
         }) {
        EXPECT_EQ(tenths_text(completion_tenths(c.processed, c.total)), c.text) << c.processed << "/" << c.total;
    }
    EXPECT_EQ(tenths_number(667).dump(), "66.7");
    // A whole percentage keeps its decimal, so 10 tenths dump as 1.0 and not as 1.
    EXPECT_EQ(tenths_number(10).dump(), "1.0");
}

TEST(ReportFigures, stored_times_and_durations) {
    EXPECT_EQ(parse_stored_time("1970-01-01 00:00:00"), 0);
    // Stored times are read as UTC: the expected value is one second short of 2024-03-01 00:00:00
    // UTC, whatever the time zone of the machine.
    EXPECT_EQ(parse_stored_time("2024-02-29 23:59:59"), 1709251199);
    for (const char* unreadable : {"2023-02-29 00:00:00", "2026-13-01 00:00:00", "2026-03-01T10:00:00",
                                   "2026-03-01 10:00", "2026-03-01 24:00:00", "2026-03-01 10:00:00Z", ""}) {
        EXPECT_FALSE(parse_stored_time(unreadable)) << unreadable;
    }

    const std::optional<std::string> start = "2026-03-01 23:59:00";
    // One minute up to midnight and 65 seconds after it give 125, so the date takes part in the
    // difference.
    EXPECT_EQ(duration_between(start, std::string("2026-03-02 00:01:05")), 125);
    EXPECT_EQ(duration_between(start, std::string("2026-03-01 23:00:00")), 0) << "never below zero";
    EXPECT_FALSE(duration_between(start, std::nullopt)) << "still running: no duration in a file";
    EXPECT_FALSE(duration_between(std::nullopt, start));
    EXPECT_FALSE(duration_between(start, std::string("yesterday")));

    EXPECT_EQ(duration_text(125), "0h 2m 5s");
    EXPECT_EQ(duration_text(3725), "1h 2m 5s");
    // Hours are not carried over into days: 90000 seconds are 25 times 3600.
    EXPECT_EQ(duration_text(90000), "25h 0m 0s");
    EXPECT_EQ(duration_text(std::nullopt), "0h 0m 0s");
    EXPECT_EQ(duration_text(-4), "0h 0m 0s");
}

TEST(ReportFigures, summary_rows_in_order_with_fallbacks) {
    // Skipped and the two times are left unset, to show what the rows hold for a campaign that has
    // none.
    CampaignReportSummary summary;
    summary.name = "Spring";
    summary.status = "partially_completed";
    summary.total_recipients = 3;
    summary.sent = 1;
    summary.failed = 1;
    summary.completion_tenths = 667;
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"Campaign", "Spring"},  {"Status", "partially completed"},
        {"Total recipients", "3"}, {"Sent", "1"},
        {"Failed", "1"},         {"Skipped", "0"},
        {"Start time", ""},      {"End time", ""},
        {"Duration seconds", "0"}, {"Completion percentage", "66.7"},
    };
    EXPECT_EQ(summary_rows(summary), expected);
}

}  // namespace
}  // namespace qp::reports
