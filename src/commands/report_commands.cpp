/*
 * Decodes the arguments of two report commands, hands them with the database to the reports code,
 * and answers the result as JSON. The registration binds each handler to a command name and a
 * failure code. Both handlers decode first, then signal the start to one shared object, then touch
 * the database, so bad arguments return before the start is signalled.
 */
#include "commands/report_commands.hpp"

#include "commands/args.hpp"
#include "commands/dispatcher.hpp"
#include "commands/job_start.hpp"
#include "commands/report_export.hpp"
#include "state/app_state.hpp"

namespace qp::commands {

namespace {

// Shared by both handlers, so a fault set through the test hook reaches either command.
JobStart report_job_start;

Result<Json> list_campaign_reports(const state::AppState& state, const Args& args) {
    auto raw = QP_TRY(args.object("query"));
    auto query = read_report_query(Record(raw, "struct ReportQuery"));
    if (!query) return fail(args.invalid("query", query.error()));
    report_job_start.begin(args.command());
    return reports::to_json(QP_TRY(reports::list_reports(state.database, *query)));
}

Result<Json> export_campaign_report_format(const state::AppState& state, const Args& args) {
    const auto id = QP_TRY(args.i64("campaignId"));
    const auto path = QP_TRY(args.text("path"));
    const auto format = QP_TRY(args.text("format"));
    report_job_start.begin(args.command());
    return reports::to_json(QP_TRY(reports::export_report(state.database, id, path, format)));
}

}  // namespace

Result<reports::ReportQuery> read_report_query(const Record& record) {
    QP_CHECK(record.expect_object());
    // Tells a missing key, which leaves the ReportQuery default, from one that is there and goes
    // to its typed reader: {"page": 2} sets the page and leaves the other three fields alone.
    const auto present = [&](std::string_view field) { return record.any(field).has_value(); };
    reports::ReportQuery query;
    if (present("page")) query.page = QP_TRY(record.i64("page"));
    if (present("pageSize")) query.page_size = QP_TRY(record.i64("pageSize"));
    if (present("search")) query.search = QP_TRY(record.text("search"));
    if (present("status")) query.status = QP_TRY(record.text("status"));
    return query;
}

void register_report_commands(Dispatcher& dispatcher) {
    dispatcher.add("list_campaign_reports", Mode::BlockingPool, list_campaign_reports, "REPORT_LIST_FAILED");
    dispatcher.add("export_campaign_report_format", Mode::BlockingPool, export_campaign_report_format,
                   "REPORT_EXPORT_FAILED");
}

#ifdef QP_TEST_HOOKS
void set_report_command_fault(std::function<void(std::string_view command)> fault) { report_job_start.set_fault(std::move(fault)); }
#endif

}  // namespace qp::commands
