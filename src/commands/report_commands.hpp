// The campaign report commands of the reports page: the report list and the export in a chosen format.
// Both run on the blocking pool: the list reads every matching campaign's totals, and an export writes a
// whole campaign's recipients to disk.
#pragma once

#include <functional>
#include <string_view>

#include "common/result.hpp"
#include "reports/report_list.hpp"

namespace qp::commands {

class Dispatcher;
class Record;

void register_report_commands(Dispatcher& dispatcher);

// The `query` record of list_campaign_reports: every key may be missing; a key that is present must have
// its type (null is not a text, 1.5 is not a page).
Result<reports::ReportQuery> read_report_query(const Record& record);

#ifdef QP_TEST_HOOKS
// Runs at the start of every report command's job with the command's name; a test makes the job end
// abnormally by throwing from it.
void set_report_command_fault(std::function<void(std::string_view command)> fault);
#endif

}  // namespace qp::commands
