// What every campaign report shows, whatever its format: the campaign's summary and, per recipient, the
// same five texts. The list of reports, the CSV, the PDF and the workbook all print from these, so a
// percentage or a duration never reads differently in two places.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/json.hpp"
#include "common/result.hpp"

namespace qp::reports {

struct CampaignReportSummary {
    std::int64_t campaign_id = 0;
    std::string name;
    std::string account_label;
    std::string status;
    std::int64_t total_recipients = 0;
    std::int64_t sent = 0;
    std::int64_t failed = 0;
    std::int64_t skipped = 0;
    std::optional<std::string> start_time;
    std::optional<std::string> end_time;
    std::optional<std::int64_t> duration_seconds;
    // The processed share in whole tenths of a percent (667 reads 66.7).
    std::int64_t completion_tenths = 0;
    std::optional<std::string> interrupted_at;
    std::optional<std::string> last_exported_at;
};

// The row of the report list, keys in the page's order.
Json to_json(const CampaignReportSummary& summary);

// processed / total in tenths of a percent, halves away from zero, in integers: a double formatted with
// one decimal rounds its halves to even and would print 0.05 % as 0.0. 0 when the total is not positive.
std::int64_t completion_tenths(std::int64_t processed, std::int64_t total);
// "66.7", "100.0", "0.0".
std::string tenths_text(std::int64_t tenths);
// The same as a JSON number (66.7).
Json tenths_number(std::int64_t tenths);

// Seconds since the epoch of a stored SQLite time "YYYY-MM-DD HH:MM:SS" (UTC); nothing for any other text.
std::optional<std::int64_t> parse_stored_time(std::string_view text);
// Whole seconds from start to end, 0 when negative; nothing unless both times are there and readable.
std::optional<std::int64_t> duration_between(const std::optional<std::string>& start,
                                             const std::optional<std::string>& end);
// "1h 2m 5s"; "0h 0m 0s" for no duration or a negative one.
std::string duration_text(std::optional<std::int64_t> seconds);

// The status as words: every "_" a blank.
std::string status_words(std::string_view status);

// The ten label and value pairs of the summary, the percentage bare ("66.7").
std::vector<std::pair<std::string, std::string>> summary_rows(const CampaignReportSummary& summary);

// Recipient, Username, Status, Time, Result.
using RecipientValues = std::array<std::string, 5>;
inline constexpr std::array<std::string_view, 5> kRecipientHeadings = {"Recipient", "Username", "Status", "Time",
                                                                       "Result"};

// Hands each recipient's values to `row`, in report order, and stops at the first error `row` returns.
using RecipientSink = std::function<Status(const RecipientValues& values)>;
using RecipientRows = std::function<Status(const RecipientSink& row)>;

// One report to write: the summary, how many recipients the rows will give (read in the same snapshot
// as the rows, so a writer that must know the page count first can trust it), and the rows themselves,
// streamed so that a campaign of any size costs the writers the same memory.
struct ReportContent {
    CampaignReportSummary summary;
    std::int64_t recipient_count = 0;
    RecipientRows rows;
};

}  // namespace qp::reports
