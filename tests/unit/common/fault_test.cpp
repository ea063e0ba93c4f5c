/*
 * Checks that a failed Status or Result passed to ignore_logged leaves one captured fault line,
 * made of the given context, a colon and the error text, while a held value leaves none. A caught
 * exception is reported in the same form under a different event name. In both tests a
 * FaultCapture is set up before the calls under test and read back through lines(). The last test
 * compares results with values, errors and each other.
 */
#include "common/fault.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "support/fault_capture.hpp"

namespace qp {
namespace {

Status refused(std::string text) { return fail(std::move(text)); }

TEST(IgnoreLogged, an_error_becomes_one_line_and_a_value_none) {
    struct Case {
        std::string label;
        Status status;          // given as a Status
        Result<int> result;     // and as a Result with a value type
        std::vector<std::string> messages;
    };
    const std::vector<Case> cases = {
        {"both hold values", ok(), 7, {}},
        {"the status failed", refused("DATABASE_BUSY"), 7, {"Closing the chooser: DATABASE_BUSY"}},
        {"the result failed", ok(), fail("Unable to read the row"), {"Closing the chooser: Unable to read the row"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // A new capture for each case keeps the lines of one case out of the next one's count.
        test::FaultCapture faults;
        ignore_logged(c.status, "Closing the chooser");
        ignore_logged(c.result, "Closing the chooser");
        std::vector<std::string> messages;
        for (const auto& line : faults.lines()) {
            EXPECT_EQ(line.event, "error_ignored");
            messages.push_back(line.message);
        }
        EXPECT_EQ(messages, c.messages);
    }
}

TEST(ReportCurrentException, names_the_place_and_the_exception) {
    test::FaultCapture faults;
    try {
        throw std::runtime_error("no window");
    } catch (...) {
        // The exception is not passed in, so the call has to stay inside the handler, where a
        // current exception exists.
        report_current_exception("The event contact-sync-progress");
    }
    const auto lines = faults.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].event, "job_failed");
    EXPECT_EQ(lines[0].message, "The event contact-sync-progress: no window");
}

// Comparisons read a result as the standard library's std::expected does, on either side.
TEST(ResultComparison, compares_values_errors_and_other_results) {
    const Result<int> seven = 7;
    const Result<int> refused_read = fail("gone");
    EXPECT_TRUE(seven == 7);
    EXPECT_TRUE(seven == Result<int>(7));
    EXPECT_FALSE(seven == refused_read);
    EXPECT_TRUE(refused_read == fail("gone"));
    EXPECT_FALSE(refused_read == fail("other"));
    EXPECT_TRUE(ok() == Status());
    EXPECT_TRUE(refused("x") == fail("x"));
    EXPECT_FALSE(ok() == fail("x"));
}

}  // namespace
}  // namespace qp
