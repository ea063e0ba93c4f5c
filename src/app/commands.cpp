/*
 * Ties the dispatcher to the application at both ends: the modules' commands go into it, and the
 * jobs it posts go out to the runtime's threads. The executor keeps no queue or state beyond its
 * reference to the runtime, so order, stopping and the logging of escaped exceptions are all
 * settled there.
 */
#include "app/commands.hpp"

#include "app/runtime.hpp"
#include "commands/ai_agent_commands.hpp"
#include "commands/ai_assistant_commands.hpp"
#include "commands/ai_commands.hpp"
#include "commands/audience_commands.hpp"
#include "commands/auto_reply_commands.hpp"
#include "commands/bot_commands.hpp"
#include "commands/bot_answer_commands.hpp"
#include "commands/bot_keyboard_commands.hpp"
#include "commands/bot_broadcast_commands.hpp"
#include "commands/campaign_commands.hpp"
#include "commands/chat_action_commands.hpp"
#include "commands/chat_commands.hpp"
#include "commands/chat_file_commands.hpp"
#include "commands/contact_commands.hpp"
#include "commands/contact_file_commands.hpp"
#include "commands/data_commands.hpp"
#include "commands/dialog_commands.hpp"
#include "commands/group_commands.hpp"
#include "commands/report_commands.hpp"
#include "commands/settings_commands.hpp"
#include "commands/shell_commands.hpp"
#include "commands/telegram_commands.hpp"
#include "commands/template_commands.hpp"
#include "commands/update_commands.hpp"
#include "commands/username_commands.hpp"

namespace qp::app {

// One line per module that has commands. A command that no module registers answers
// "Command {} not found", so a module's commands appear exactly when its line is here.
void register_all_commands(commands::Dispatcher& dispatcher) {
    commands::register_settings_commands(dispatcher);
    commands::register_shell_commands(dispatcher);
    commands::register_update_commands(dispatcher);
    commands::register_dialog_commands(dispatcher);
    commands::register_telegram_commands(dispatcher);
    commands::register_data_commands(dispatcher);
    commands::register_contact_commands(dispatcher);
    commands::register_template_commands(dispatcher);
    commands::register_group_commands(dispatcher);
    commands::register_username_commands(dispatcher);
    commands::register_audience_commands(dispatcher);
    commands::register_campaign_commands(dispatcher);
    commands::register_contact_file_commands(dispatcher);
    commands::register_chat_commands(dispatcher);
    commands::register_chat_file_commands(dispatcher);
    commands::register_ai_commands(dispatcher);
    commands::register_ai_agent_commands(dispatcher);
    commands::register_ai_assistant_commands(dispatcher);
    commands::register_report_commands(dispatcher);
    commands::register_chat_action_commands(dispatcher);
    commands::register_auto_reply_commands(dispatcher);
    commands::register_bot_commands(dispatcher);
    commands::register_bot_keyboard_commands(dispatcher);
    commands::register_bot_broadcast_commands(dispatcher);
    commands::register_bot_answer_commands(dispatcher);
}

// Serial jobs run on the runtime's single command thread until run_serial_on moves them to another
// loop. Once the runtime has stopped, a posted job is dropped without an error, so a caller must
// not count on it having run.
void RuntimeExecutor::post_serial(std::function<void()> job) { runtime_.post_serial(std::move(job)); }
// Reads go to their own executor if run_serial_on was given one, and otherwise share the place of
// the other serial jobs. With a separate one, the runtime keeps no order between a read and a
// serial job posted before it.
void RuntimeExecutor::post_serial_read(std::function<void()> job) { runtime_.post_serial_read(std::move(job)); }
// The async lane has a fixed number of threads, so a job that blocks here holds up the others.
void RuntimeExecutor::post_async(std::function<void()> job) { runtime_.post_async(std::move(job)); }
// Slow work belongs here: the pool adds threads up to its cap, and beyond that jobs wait in
// arrival order.
void RuntimeExecutor::post_blocking(std::function<void()> job) { runtime_.post_blocking(std::move(job)); }

}  // namespace qp::app
