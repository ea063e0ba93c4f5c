/*
 * Checks how a campaign name becomes a file name for an exported report. The name is first reduced
 * to a safe stem, with a fixed fallback when nothing usable is left, and the extension chosen from
 * the format is then added. Both tests are tables, so a new rule is covered by adding a row.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "reports/file_names.hpp"

namespace qp::reports {
namespace {

TEST(SafeReportName, replaces_each_character_trims_dashes_and_keeps_80) {
    struct Case {
        std::string name;
        std::string safe;
    };
    // The order of steps shows in two rows. A dash, 100 b's and a dash give 80 b's, so trimming
    // comes before the cut; cutting first would leave 79. 79 c's, "é" and "dd" keep their final
    // dash, so nothing is trimmed after the cut. Runs are not merged either: " / " becomes three
    // dashes.
    const std::vector<Case> cases{
        {"Spring Sale 2026!", "Spring-Sale-2026"},
        {"A促B", "A-B"},
        {"Q4 / promo", "Q4---promo"},
        {"snake_case_ok", "snake_case_ok"},
        {"--edge--", "edge"},
        {"!!!", "campaign-report"},
        {"春季促销", "campaign-report"},
        {"", "campaign-report"},
        {"é1", "1"},  // a two-byte character is one "-", then trimmed
        {"1é1", "1-1"},
        {"a\xF0\x9F\x98\x80" "b", "a-b"},  // so is a four-byte one
        {std::string(120, 'a'), std::string(80, 'a')},
        {"-" + std::string(100, 'b') + "-", std::string(80, 'b')},
        {std::string(79, 'c') + "é" + "dd", std::string(79, 'c') + "-"},  // 80 characters, not 80 bytes of input
        {std::string("x\xff" "y"), "x-y"},  // an invalid byte counts as one character
        {std::string("x\xE2\x82" "y"), "x--y"},  // so does each byte of a truncated sequence
    };
    for (const auto& c : cases) {
        EXPECT_EQ(safe_report_name(c.name), c.safe) << c.name;
    }
}

TEST(SuggestedReportFileName, takes_the_formats_extension_and_falls_back_to_csv) {
    struct Case {
        const char* campaign;
        const char* format;
        const char* extension;
        const char* file_name;
    };
    const Case cases[] = {
        {"Spring Sale 2026!", "pdf", "pdf", "Spring-Sale-2026.pdf"},
        {"Spring Sale 2026!", "xlsx", "xlsx", "Spring-Sale-2026.xlsx"},
        {"Spring Sale 2026!", "csv", "csv", "Spring-Sale-2026.csv"},
        {"Spring Sale 2026!", "PDF", "csv", "Spring-Sale-2026.csv"},  // formats compare exactly
        {"x", "json", "csv", "x.csv"},
        {"x", "", "csv", "x.csv"},
        {"春季", "xlsx", "xlsx", "campaign-report.xlsx"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.campaign) + " / " + c.format);
        // The extension is checked alone first, so a failure shows whether the format or the stem
        // went wrong.
        EXPECT_EQ(report_extension(c.format), c.extension);
        EXPECT_EQ(suggested_report_file_name(c.campaign, c.format), c.file_name);
    }
}

}  // namespace
}  // namespace qp::reports
