#include "commands/telegram_commands.hpp"

#include "state/app_state.hpp"

namespace qp::commands {

void register_telegram_commands(Dispatcher& dispatcher) {
    // Opening the accounts page asks for the status; that is also when accounts whose client TDLib
    // closed (after a logout, say) get a new one.
    dispatcher.add("telegram_runtime_status", Mode::UiThread, [](const state::AppState& state, const Args&) -> Result<Json> {
        state.telegram.restore_accounts();
        return telegram::to_json(state.telegram.runtime_status());
    });
}

}  // namespace qp::commands
