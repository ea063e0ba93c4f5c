// The commands of the data folder, backups, restore and the audit list. Everything but opening the
// folder runs on the blocking pool: VACUUM INTO, integrity checks and file copies never hold the
// command strand.
#pragma once

#include <functional>
#include <string_view>

#include "common/result.hpp"
#include "db/audit_log.hpp"

namespace qp::commands {

class Dispatcher;
class Record;

void register_data_commands(Dispatcher& dispatcher);

// The `query` record of list_audit_events: every key may be missing; a key that is present must have
// its type (null is not a text).
Result<db::AuditQuery> read_audit_query(const Record& record);

#ifdef QP_TEST_HOOKS
// Runs at the start of every blocking-pool data command with the command's name; a test makes the job
// end abnormally by throwing from it.
void set_data_command_fault(std::function<void(std::string_view command)> fault);
#endif

}  // namespace qp::commands
