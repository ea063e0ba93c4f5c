// Choosing the active account, relabelling, logging out, removing and reconnecting.
#include <fmt/format.h>

#include <chrono>
#include <system_error>

#include "common/clock.hpp"
#include "secrets/secret_store.hpp"
#include "telegram/account_secrets.hpp"
#include "telegram/inner.hpp"
#include "telegram/td_values.hpp"

namespace qp::telegram {

namespace {

// The text the store gives when the row cannot go because a campaign still refers to it.
constexpr const char* kReferencedByCampaign = "Unable to remove the Telegram account: FOREIGN KEY constraint failed";

Result<bool> referenced_by_campaign(const db::Database& database, std::int64_t account_id) {
    auto connection = QP_TRY(database.connect());
    auto statement = connection.prepare("SELECT EXISTS(SELECT 1 FROM campaigns WHERE account_id = ?1)");
    if (!statement) return fail("Unable to remove the Telegram account: " + statement.error());
    statement->bind(1, account_id);
    auto row = statement->step();
    if (!row) return fail("Unable to remove the Telegram account: " + row.error());
    return *row && statement->int64(0) != 0;
}

}  // namespace

Result<std::vector<TelegramAccount>> TelegramService::set_active(std::int64_t account_id) const {
    QP_CHECK(AccountStore(ready().database).set_active(account_id));
    audit("telegram_active_account_changed", account_id);
    auto list = QP_TRY(accounts());
    for (const auto& account : list) emit_event(ready(), "telegram-account-status", to_json(account));
    return list;
}

Result<TelegramAccount> TelegramService::rename(std::int64_t account_id, const std::string& label) const {
    const auto trimmed = trim(label);
    const auto length = utf8_length(trimmed);
    if (length < 1 || length > 80) return fail("Enter an account label between 1 and 80 characters.");
    // Looked up first, so that an id without a row leaves no audit record of a rename that never was.
    QP_CHECK(AccountStore(ready().database).find(account_id));
    QP_CHECK(AccountStore(ready().database).rename(account_id, trimmed));
    audit("telegram_account_renamed", account_id);
    emit(account_id);
    return AccountStore(ready().database).find(account_id);
}

Status TelegramService::logout(std::int64_t account_id) const {
    {
        // The states TDLib reports for the logout are stored after this one, however fast they come.
        std::lock_guard writes(ready().state_writes);
        QP_CHECK(send(account_id, Json{{"@type", "logOut"}, {"@extra", {{"action", "logout"}}}}));
        QP_CHECK(AccountStore(ready().database)
                     .update_state(account_id, std::string("logging_out"), std::string("disconnecting"), std::nullopt,
                                   std::optional<std::string>()));
    }
    audit("telegram_account_logout_requested", account_id);
    emit(account_id);
    return ok();
}

Status TelegramService::remove(std::int64_t account_id) const {
    auto& state = ready();
    const auto account = QP_TRY(AccountStore(state.database).find(account_id));
    const auto session = QP_TRY(session_directory(state.data_directory, account.account_uuid));
    // Refused before anything is destroyed: deleting the row would fail at the end anyway, and would
    // leave a signed-out account with its session gone behind.
    if (QP_TRY(referenced_by_campaign(state.database, account_id))) return fail(kReferencedByCampaign);
    if (client_id(account_id)) {
        QP_CHECK(send(account_id, Json{{"@type", "destroy"}, {"@extra", {{"action", "remove"}}}}));
        // The receiver thread releases the client when TDLib reports it closed; nothing is locked here.
        const auto& clock = *state.options.clock;
        const bool closed = clock.poll_until(clock.steady_now() + state.options.removal_deadline,
                                             std::chrono::milliseconds(50), [&] { return !client_id(account_id); });
        if (!closed) return fail("TDLib did not close the account session in time. Try removing it again.");
    }
    std::error_code error;
    if (std::filesystem::exists(std::filesystem::symlink_status(session, error))) {
        std::filesystem::remove_all(session, error);
        if (error) {
            return fail("The account was removed, but its closed TDLib session directory could not be deleted: " +
                        error.message());
        }
    }
    QP_CHECK(AccountStore(state.database).remove(account_id));
    refresh_own_users(state);
    QP_CHECK(secrets::remove(secrets::kTelegramService, api_hash_item(account.account_uuid)));
    QP_CHECK(secrets::remove(secrets::kTelegramService, database_key_item(account.account_uuid)));
    audit("telegram_account_removed", account_id);
    emit_event(state, "telegram-account-status", Json{{"removedAccountId", account_id}});
    return ok();
}

Status TelegramService::reconnect(std::int64_t account_id) const {
    auto& state = ready();
    if (client_id(account_id) && QP_TRY(AccountStore(state.database).find(account_id)).authorization_state == "error") {
        // TDLib asks a client for its parameters only once, so a client whose parameters could not be
        // given (a locked keyring, say) never recovers: it is closed and replaced. The new client
        // waits for the old one to close before it gets its parameters; nothing waits here.
        retire_client(state, account_id);
        QP_CHECK(telegram::create_client(state, account_id));
    } else if (client_id(account_id)) {
        QP_CHECK(send(account_id, Json{{"@type", "setNetworkType"},
                                       {"type", {{"@type", "networkTypeOther"}}},
                                       {"@extra", {{"action", "reconnect"}}}}));
        QP_CHECK(send(account_id, Json{{"@type", "getCurrentState"}, {"@extra", {{"action", "current_state"}}}}));
    } else {
        QP_CHECK(AccountStore(state.database).find(account_id));
        QP_CHECK(telegram::create_client(state, account_id));
    }
    QP_CHECK(AccountStore(state.database)
                 .update_state(account_id, std::nullopt, std::string("connecting"), std::nullopt,
                               std::optional<std::string>()));
    emit(account_id);
    return ok();
}

bool TelegramService::shut_down(std::chrono::milliseconds bound) const {
    auto& state = ready();
    // Automatic replies and notices not started yet are dropped: nothing may send while the clients close.
    state.automation.stop();
    state.notices.stop();
    // No nudges while the clients close: a nudged client would only be closed again.
    state.watchdog_stop->request_stop();
    bool closed = true;
    if (state.td) {
        std::size_t asked = 0;
        {
            std::lock_guard lock(state.accounts.mutex);
            for (const auto& [account, client] : state.accounts.map) {
                (void)state.td->send(client, Json{{"@type", "close"}});
                ++asked;
            }
        }
        // The receiver keeps running meanwhile: it stores each "closed" and releases the client.
        const auto& clock = *state.options.clock;
        closed = clock.poll_until(clock.steady_now() + bound, std::chrono::milliseconds(20), [&] {
            std::lock_guard lock(state.accounts.mutex);
            return state.accounts.map.empty();
        });
        if (!closed) {
            std::size_t open = 0;
            {
                std::lock_guard lock(state.accounts.mutex);
                open = state.accounts.map.size();
            }
            log_line(state, "WARN", "tdlib_close_timeout",
                     fmt::format("{} of {} Telegram clients did not close in time; stopping anyway", open, asked));
        }
    }
    state.shutdown = true;
    // Nothing answers any more: whoever still waits for TDLib or for a verdict is answered now.
    settle_waits_at_end(state);
    // The receiver notices within one receive wait (half a second); the process must not tear down under it.
    const auto& clock = *state.options.clock;
    (void)clock.poll_until(clock.steady_now() + std::chrono::seconds(1), std::chrono::milliseconds(20),
                           [] { return running_threads() == 0; });
    return closed;
}

}  // namespace qp::telegram
