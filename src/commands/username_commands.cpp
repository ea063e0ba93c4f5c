#include "commands/username_commands.hpp"

#include "commands/dispatcher.hpp"
#include "commands/job_start.hpp"
#include "state/app_state.hpp"
#include "username_validation/validation.hpp"

namespace qp::commands {

namespace {

JobStart username_job_start;

Result<Json> validate_username_file(const state::AppState&, const Args& args) {
    const auto path = QP_TRY(args.text("path"));
    username_job_start.begin(args.command());
    return username_validation::to_json(QP_TRY(username_validation::validate_file(path)));
}

// The lookup decides an invalid name before it reads the account, so a malformed name is answered
// "invalid" even for an account that does not exist.
Result<Json> resolve_telegram_username(const state::AppState& state, const Args& args) {
    const auto account_id = QP_TRY(args.i64("accountId"));
    const auto username = QP_TRY(args.text("username"));
    username_job_start.begin(args.command());
    return username_validation::to_json(QP_TRY(state.telegram.resolve_username(account_id, username)));
}

}  // namespace

void register_username_commands(Dispatcher& dispatcher) {
    dispatcher.add("validate_username_file", Mode::BlockingPool, validate_username_file, "USERNAME_VALIDATION_FAILED");
    dispatcher.add("resolve_telegram_username", Mode::BlockingPool, resolve_telegram_username,
                   "USERNAME_RESOLUTION_FAILED");
}

#ifdef QP_TEST_HOOKS
void set_username_command_fault(std::function<void(std::string_view command)> fault) { username_job_start.set_fault(std::move(fault)); }
#endif

}  // namespace qp::commands
