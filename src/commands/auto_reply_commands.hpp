// The automatic-reply commands: the six rule commands, the activity list and the summary, all run inline
// on the command strand with their own short-lived connections.
#pragma once

#include "auto_reply/rules.hpp"
#include "commands/args.hpp"

namespace qp::commands {

class Dispatcher;

void register_auto_reply_commands(Dispatcher& dispatcher);

// The `input` of create and update: every key but `attachment` is required; other keys are ignored.
Result<auto_reply::AutoReplyRuleInput> read_auto_reply_rule_input(const Record& record, const Json& value);

}  // namespace qp::commands
