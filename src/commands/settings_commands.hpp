// The start-up data, the settings, the page's own log lines and the exit: bootstrap_app, save_settings,
// log_client_event and exit_application, all UI-thread commands.
#pragma once

#include "commands/args.hpp"
#include "commands/dispatcher.hpp"
#include "settings/app_settings.hpp"

namespace qp::commands {

void register_settings_commands(Dispatcher& dispatcher);

// The `settings` record: thirteen required keys, `defaultExportDirectory` may be missing or null.
Result<settings::AppSettings> decode_settings(const Json& value);

}  // namespace qp::commands
