// The username list tools: the offline file check and the one-name lookup on Telegram, both on the
// blocking pool (file reading; TDLib's answer).
#pragma once

#include <functional>
#include <string_view>

namespace qp::commands {

class Dispatcher;

void register_username_commands(Dispatcher& dispatcher);

#ifdef QP_TEST_HOOKS
// Runs at the start of both commands' jobs with the command's name; a test makes the job end
// abnormally by throwing from it.
void set_username_command_fault(std::function<void(std::string_view command)> fault);
#endif

}  // namespace qp::commands
