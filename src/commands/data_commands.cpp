/*
 * Serves the commands for the data folder, the audit list and the backups by reading arguments and
 * handing the work to the database and reports modules. The pool commands share one order: read
 * the arguments, announce the start through a common job-start object, then touch the database.
 * Opening the folder skips that announcement, as it only hands a path to the shell.
 */
#include "commands/data_commands.hpp"

#include "commands/args.hpp"
#include "commands/dispatcher.hpp"
#include "commands/job_start.hpp"
#include "db/backup.hpp"
#include "db/history.hpp"
#include "db/restore.hpp"
#include "state/app_state.hpp"

namespace qp::commands {

namespace {

// One object for the four pool commands, told apart by the command name given to begin. The test
// fault is set on this same object, so a new pool command must call begin to be reached by it.
JobStart data_job_start;

Result<Json> open_local_data_folder(const state::AppState& state, const Args&) {
    const auto directory = state.database.path().parent_path();
    // A database path without a directory part has an empty parent: "app.db" gives "", while
    // "/data/app.db" gives "/data". Stopping here keeps an empty path from reaching the opener.
    if (directory.empty()) return fail("DATA_DIRECTORY_UNAVAILABLE");
    // The shell is tested first because its opener is read through it. Both failures to open share
    // one code before the colon, with the detail after it.
    if (state.shell == nullptr || state.shell->opener == nullptr) {
        return fail("OPEN_DATA_DIRECTORY_FAILED:no opener is available");
    }
    if (auto opened = state.shell->opener->open_path(directory); !opened) {
        return fail("OPEN_DATA_DIRECTORY_FAILED:" + opened.error());
    }
    return Json(nullptr);
}

Result<Json> list_audit_events(const state::AppState& state, const Args& args) {
    auto raw = QP_TRY(args.object("query"));
    auto query = read_audit_query(Record(raw, "struct AuditQuery"));
    // The reader knows only the record, so the argument's name is added here.
    if (!query) return fail(args.invalid("query", query.error()));
    data_job_start.begin(args.command());
    return to_json(QP_TRY(db::AuditLog(state.database).page(*query)));
}

Result<Json> list_backup_history(const state::AppState& state, const Args& args) {
    data_job_start.begin(args.command());
    return reports::to_json(QP_TRY(reports::list_backup_history(state.database)));
}

Result<Json> create_database_backup(const state::AppState& state, const Args& args) {
    auto path = QP_TRY(args.text("path"));
    data_job_start.begin(args.command());
    return reports::to_json(QP_TRY(reports::create_backup(state.database, path)));
}

// begin comes after the path is read and before the restore, so a fault thrown there ends the job
// while the database is still untouched by it.
Result<Json> restore_database_backup(const state::AppState& state, const Args& args) {
    auto path = QP_TRY(args.text("path"));
    data_job_start.begin(args.command());
    return reports::to_json(QP_TRY(reports::restore_backup(state.database, path)));
}

}  // namespace

// An empty object gives the default query. The first field of the wrong type ends the read, and no
// partial query is returned.
Result<db::AuditQuery> read_audit_query(const Record& record) {
    QP_CHECK(record.expect_object());
    // Reads the field only when present, so a missing key keeps its default but a null is refused.
    const auto present = [&](std::string_view field) { return record.any(field).has_value(); };
    db::AuditQuery query;
    if (present("search")) query.search = QP_TRY(record.text("search"));
    if (present("eventType")) query.event_type = QP_TRY(record.text("eventType"));
    if (present("page")) query.page = QP_TRY(record.i64("page"));
    if (present("pageSize")) query.page_size = QP_TRY(record.i64("pageSize"));
    return query;
}

// These modes must match the command table, where only the folder command of this group is listed
// for the UI thread.
void register_data_commands(Dispatcher& dispatcher) {
    dispatcher.add("open_local_data_folder", Mode::UiThread, open_local_data_folder);
    dispatcher.add("list_audit_events", Mode::BlockingPool, list_audit_events, "AUDIT_LIST_FAILED");
    dispatcher.add("list_backup_history", Mode::BlockingPool, list_backup_history, "BACKUP_HISTORY_FAILED");
    dispatcher.add("create_database_backup", Mode::BlockingPool, create_database_backup, "BACKUP_CREATE_FAILED");
    dispatcher.add("restore_database_backup", Mode::BlockingPool, restore_database_backup, "BACKUP_RESTORE_FAILED");
}

#ifdef QP_TEST_HOOKS
void set_data_command_fault(std::function<void(std::string_view command)> fault) { data_job_start.set_fault(std::move(fault)); }
#endif

}  // namespace qp::commands
