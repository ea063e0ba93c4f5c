// Connection states from TDLib, the operator's notices about them, and the reconnect watchdog.
#include <chrono>
#include <thread>

#include "notifications/notifications.hpp"
#include "platform/thread_name.hpp"
#include "telegram/inner.hpp"
#include "telegram/td_values.hpp"

namespace qp::telegram {

namespace {

// Two transitions reach the operator: any other state to "connected", and "connected" to any other
// state. A step between two states that are both not "connected" returns silently, so one outage
// gives one disconnect notice however many stages the reconnect passes through.
void notify_connection_change(TelegramInner& state, const TelegramAccount& previous, const std::string& now) {
    if (previous.connection_state == now || state.shell == nullptr) return;
    const char* title = nullptr;
    const char* body = nullptr;
    if (now == "connected") {
        title = "notifications.telegramReconnectedTitle";
        body = "notifications.telegramReconnectedBody";
    } else if (previous.connection_state == "connected") {
        title = "notifications.telegramDisconnectedTitle";
        body = "notifications.telegramDisconnectedBody";
    } else {
        return;
    }
    // notifications::show reads the master and Telegram switches itself.
    notifications::show(*state.shell, state.database, true, title, body, {{"account", previous.local_label}});
}

}  // namespace

// The row is read before the new state is stored, because the notice compares the old state with
// the new one. A failed store update returns early, so the map, the notice and the account event
// follow only a state that was written.
Status handle_connection_state(TelegramInner& state, std::int64_t account_id, const Json& update) {
    auto previous = AccountStore(state.database).find(account_id);
    const auto value = connection_state_value(update);
    // Only a working connection clears the last error; other states leave it for the operator to see.
    if (value == "connected") {
        // The last argument tells two cases apart: an empty std::optional<std::string> clears the
        // stored error, while std::nullopt in the same place leaves it as it is.
        QP_CHECK(AccountStore(state.database)
                     .update_state(account_id, std::nullopt, value, std::nullopt, std::optional<std::string>()));
    } else {
        QP_CHECK(
            AccountStore(state.database).update_state(account_id, std::nullopt, value, std::nullopt, std::nullopt));
    }
    {
        std::lock_guard lock(state.connected_since.mutex);
        if (value == "connected") {
            const auto now = std::chrono::system_clock::to_time_t(state.options.clock->system_now());
            state.connected_since.map[account_id] = static_cast<std::int64_t>(now);
        } else {
            state.connected_since.map.erase(account_id);
        }
    }
    // Without a previous row there is nothing to compare, so only the notice is skipped; the
    // account event still goes out.
    if (previous) notify_connection_change(state, *previous, value);
    emit_account(state, account_id);
    return ok();
}

void watchdog_pass(TelegramInner& state) {
    if (state.stopped_by_restore) return;
    auto rows = AccountStore(state.database).list();
    if (!rows) return;
    for (const auto& row : *rows) {
        if (row.authorization_state == "error") {
            recover_from_unavailable_store(state, row);
            continue;
        }
        // A "ready" account that is not "connected" is nudged, and so is one still "initializing"
        // whatever its connection; a "ready" and "connected" account is left alone.
        const bool offline_ready = row.authorization_state == "ready" && row.connection_state != "connected";
        if (!offline_ready && row.authorization_state != "initializing") continue;
        (void)send_for_account(state, row.id,
                               Json{{"@type", "setNetworkType"},
                                    {"type", {{"@type", "networkTypeOther"}}},
                                    {"@extra", {{"action", "automatic_reconnect"}}}});
        (void)send_for_account(state, row.id,
                               Json{{"@type", "getCurrentState"}, {"@extra", {{"action", "automatic_current_state"}}}});
    }
}

void start_watchdog(const std::shared_ptr<TelegramInner>& state) {
    // A strong reference is taken for one pass at a time, after the pause, so the loop delays the
    // end of the state by one pass at most.
    std::weak_ptr<TelegramInner> weak = state;
    // The clock and the stop signal are held apart from the state, which the pause must not keep alive.
    std::thread thread([weak = std::move(weak), clock = state->options.clock, stop = state->watchdog_stop,
                        period = state->options.watchdog_period] {
        platform::set_thread_name("quillposter-telegram-reconnect");
        while (stop->pause(*clock, period)) {
            auto strong = weak.lock();
            if (!strong || strong->shutdown) break;
            watchdog_pass(*strong);
        }
    });
    // Nobody joins this thread; it ends when the pause returns false, the state is gone or
    // shutdown is set.
    thread.detach();
}

}  // namespace qp::telegram
