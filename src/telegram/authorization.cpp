// TDLib's authorization states as stored on the account row, the QR link kept in memory, the profile
// request once signed in, and the release of a client that TDLib has closed.
#include <system_error>

#include "secrets/secret_store.hpp"
#include "telegram/account_secrets.hpp"
#include "telegram/inner.hpp"
#include "telegram/td_values.hpp"

namespace qp::telegram {

namespace {

using Hint = Change<std::optional<std::string>>;

// The outer optional is empty, so update_state skips the column.
const Hint kUnchanged = std::nullopt;
// The outer optional is filled and the inner one empty, so update_state stores NULL. Writing
// std::nullopt here would turn it into kUnchanged.
const Hint kCleared = std::optional<std::string>();

// Takes a string out of the state object to show with the state. A missing or non-string value
// gives kCleared rather than kUnchanged, so a hint from an earlier sign-in step does not remain
// beside the new state. With masked set, the text goes through mask_phone first, so the full
// number is not stored.
Hint text_hint(const Json& state_object, const char* pointer, bool masked = false) {
    const auto* value = at_pointer(state_object, pointer);
    if (value == nullptr || !value->is_string()) return kCleared;
    auto text = value->get<std::string>();
    return std::optional<std::string>(masked ? mask_phone(text) : text);
}

// What one authorization state writes to the row. It is filled by position below, so the order of
// the fields matters; an absent field leaves its column as it is.
struct Store {
    Change<std::string> authorization;
    Change<std::string> connection;
    Hint hint;
    Hint last_error;
};

// A failure while answering the parameters is shown on the row; the handling itself succeeds.
Status store_error(TelegramInner& state, std::int64_t account_id, const std::string& message) {
    // The hint stays unchanged. If this write fails, the error goes to the caller and nothing is
    // announced.
    QP_CHECK(AccountStore(state.database)
                 .update_state(account_id, std::string("error"), std::string("disconnected"), std::nullopt,
                               std::optional<std::string>(message)));
    emit_account(state, account_id);
    return ok();
}

// Collects all that TDLib needs to open the account's database. The account, its API id and both
// secrets are read before any directory is made, so a locked keyring ends the attempt without
// touching the disk.
Result<Json> tdlib_parameters(TelegramInner& state, std::int64_t account_id) {
    const auto account = QP_TRY(AccountStore(state.database).find(account_id));
    // Refuses 0, the record's default, as well as negative values.
    if (account.api_id < 1) return fail("Telegram API ID is not configured for this account.");
    const auto session = QP_TRY(session_directory(state.data_directory, account.account_uuid));
    const auto api_hash = QP_TRY(secrets::get(secrets::kTelegramService, api_hash_item(account.account_uuid)));
    const auto key = QP_TRY(secrets::get(secrets::kTelegramService, database_key_item(account.account_uuid)));
    // The outer directory comes first: make_private_directory gives missing parents the default
    // mode, so starting with "database" would leave the session directory open to others until it
    // was tightened.
    for (const auto& directory : {session, session / "database"}) {
        if (auto made = make_private_directory(directory); !made) {
            return fail("Unable to create the TDLib database directory: " + made.error());
        }
    }
    if (auto made = make_private_directory(session / "files"); !made) {
        return fail("Unable to create the TDLib files directory: " + made.error());
    }
    // TDLib returns "@extra" unchanged with its answer, which lets the answer be matched to this
    // request.
    return Json{{"@type", "setTdlibParameters"},
                {"use_test_dc", false},
                {"database_directory", sanitize_utf8((session / "database").string())},
                {"files_directory", sanitize_utf8((session / "files").string())},
                {"database_encryption_key", key},
                {"use_file_database", true},
                {"use_chat_info_database", true},
                {"use_message_database", true},
                {"use_secret_chats", false},
                {"api_id", account.api_id},
                {"api_hash", api_hash},
                {"system_language_code", "en"},
                {"device_model", "QuillPoster Desktop"},
                {"system_version", "Linux"},
                {"application_version", "1.1.0"},
                {"@extra", {{"action", "parameters"}}}};
}

// Returns true when the parameters went out; otherwise the error has been stored on the row.
Result<bool> send_parameters(TelegramInner& state, std::int64_t account_id) {
    // There are three outcomes: true when both requests were sent, false when a failure was stored
    // and announced by store_error, and an error when even storing it failed.
    auto parameters = tdlib_parameters(state, account_id);
    // A failure to build the parameters becomes the same kind of status as a failure to send them,
    // so both end in the store_error call below.
    Status sent = parameters ? send_for_account(state, account_id, *parameters) : fail(parameters.error());
    if (sent) {
        sent = send_for_account(state, account_id,
                                Json{{"@type", "setNetworkType"}, {"type", {{"@type", "networkTypeOther"}}}});
    }
    if (!sent) {
        QP_CHECK(store_error(state, account_id, sent.error()));
        return false;
    }
    return true;
}

// True when an earlier client of the account is still closing: the parameters wait for it.
bool defer_parameters(TelegramInner& state, std::int64_t account_id) {
    // The search and the deferral share one lock, so a change to the retiring clients made under
    // that lock cannot fall between them.
    std::lock_guard lock(state.retiring.mutex);
    auto& retiring = state.retiring.map;
    for (const auto& [client, account] : retiring.clients) {
        if (account == account_id) {
            retiring.deferred.insert(account_id);
            return true;
        }
    }
    return false;
}

}  // namespace

void send_deferred_parameters(TelegramInner& state, std::int64_t account_id) {
    // The account may have lost its new client meanwhile (removed, or stopped by a restore).
    if (!client_of(state, account_id)) return;
    // There is no caller to hand an error to, so it is logged. On false, store_error has already
    // announced the account, hence the announcement on true alone.
    auto sent = send_parameters(state, account_id);
    if (!sent) {
        log_line(state, "ERROR", "tdlib_message_failed", sent.error());
    } else if (*sent) {
        emit_account(state, account_id);
    }
}

void recover_from_unavailable_store(TelegramInner& state, const TelegramAccount& account) {
    // Acts only on an account whose row shows the keyring failure and which still has a client.
    // The failure is recognised by the text in last_error, so that text must be stored just as the
    // secret store gave it.
    if (account.authorization_state != "error" || !account.last_error ||
        !secrets::is_store_unavailable(*account.last_error) || !client_of(state, account.id)) {
        return;
    }
    // Read before anything changes: while the keyring stays locked, the row and the client stay as they
    // are and nothing is announced again. A different answer (the item is missing after all) replaces
    // the text and ends the retries.
    for (const auto& item : {api_hash_item(account.account_uuid), database_key_item(account.account_uuid)}) {
        // Both items must be readable to go on. The first one that is not ends the attempt,
        // whether or not its message is stored.
        auto secret = secrets::get(secrets::kTelegramService, item);
        if (secret) continue;
        if (secret.error() != *account.last_error) {
            if (auto stored = store_error(state, account.id, secret.error()); !stored) {
                log_line(state, "ERROR", "tdlib_message_failed", stored.error());
            }
        }
        return;
    }
    // TDLib asks a client for its parameters only once, so the account starts afresh with a new client,
    // as a reconnect would start it; the watchdog's next nudge makes that client ask.
    retire_client(state, account.id);
    // The old client is already retired at this point, so a failure here replaces the keyring
    // message on the row with the reason there is no new client.
    if (auto created = create_client(state, account.id); !created) {
        if (auto stored = store_error(state, account.id, created.error()); !stored) {
            log_line(state, "ERROR", "tdlib_message_failed", stored.error());
        }
        return;
    }
    emit_account(state, account.id);
}

// Turns one state update into a row change, then does what that state calls for, then announces
// the account. The row is written first so that a failure in the follow-up step can overwrite it
// with the error state. An error returned from here skips the final announcement.
Status handle_authorization_state(TelegramInner& state, std::int64_t account_id, const Json& update) {
    const auto* object = member(update, "authorization_state");
    const auto* type_value = object != nullptr ? member(*object, "@type") : nullptr;
    // A malformed update gives an empty type. It matches no state below, so the row is not
    // written, but the QR link is dropped and the account is announced.
    const std::string type = type_value != nullptr && type_value->is_string() ? type_value->get<std::string>() : "";
    const Json empty = Json::object();
    const Json& auth = object != nullptr ? *object : empty;

    // A link is of use only while TDLib waits for the other device, so any other state, even an
    // unknown one, removes it.
    if (type != "authorizationStateWaitOtherDeviceConfirmation") {
        std::lock_guard lock(state.qr_links.mutex);
        state.qr_links.map.erase(account_id);
    }

    std::optional<Store> store;
    if (type == "authorizationStateWaitTdlibParameters") {
        // Clears the error of an earlier attempt before send_parameters runs below; clearing it
        // afterwards would wipe out an error that call had just stored.
        store = Store{"initializing", "connecting", kUnchanged, kCleared};
    } else if (type == "authorizationStateWaitPhoneNumber") {
        store = Store{"wait_phone_number", std::nullopt, kCleared, kCleared};
    } else if (type == "authorizationStateWaitEmailAddress") {
        store = Store{"wait_email_address", std::nullopt, kCleared, kCleared};
    } else if (type == "authorizationStateWaitEmailCode") {
        store = Store{"wait_email_code", std::nullopt, text_hint(auth, "/code_info/email_address_pattern"), kCleared};
    } else if (type == "authorizationStateWaitCode") {
        store = Store{"wait_code", std::nullopt, text_hint(auth, "/code_info/phone_number", true), kCleared};
    } else if (type == "authorizationStateWaitOtherDeviceConfirmation") {
        // The link goes into memory and the row gets only "wait_qr". Without a string link the map
        // keeps the link it had.
        if (const auto* link = member(auth, "link"); link != nullptr && link->is_string()) {
            std::lock_guard lock(state.qr_links.mutex);
            state.qr_links.map[account_id] = link->get<std::string>();
        }
        store = Store{"wait_qr", std::nullopt, kCleared, kCleared};
    } else if (type == "authorizationStateWaitRegistration") {
        store = Store{"wait_registration", std::nullopt, kCleared, kCleared};
    } else if (type == "authorizationStateWaitPassword") {
        store = Store{"wait_password", std::nullopt, text_hint(auth, "/password_hint"), kCleared};
    } else if (type == "authorizationStateWaitPremiumPurchase") {
        store = Store{"premium_required", std::nullopt, kCleared,
                      std::optional<std::string>(
                          "Telegram requires a Premium purchase before this account can sign in.")};
    } else if (type == "authorizationStateReady") {
        store = Store{"ready", std::nullopt, kCleared, kCleared};
    } else if (type == "authorizationStateLoggingOut") {
        store = Store{"logging_out", "disconnecting", kUnchanged, kCleared};
    } else if (type == "authorizationStateClosing") {
        // last_error is kept here and in the closed state, so the reason for a shutdown can still
        // be read on the row afterwards.
        store = Store{"closing", "disconnecting", kUnchanged, kUnchanged};
    } else if (type == "authorizationStateClosed") {
        store = Store{"closed", "disconnected", kCleared, kUnchanged};
    }

    if (store) {
        // Held for this write alone and released before the follow-up steps, which send requests
        // and may write the row again through store_error.
        std::lock_guard writes(state.state_writes);
        QP_CHECK(
            AccountStore(state.database)
                .update_state(account_id, store->authorization, store->connection, store->hint, store->last_error));
    }
    if (type == "authorizationStateWaitTdlibParameters") {
        // The row already says "initializing", which is announced now; send_deferred_parameters
        // does the sending later.
        if (defer_parameters(state, account_id)) {
            emit_account(state, account_id);
            return ok();
        }
        // A failure has already been stored and announced with the error state.
        if (!QP_TRY(send_parameters(state, account_id))) return ok();
    } else if (type == "authorizationStateReady") {
        // Asks for the signed-in user's own profile; the "get_me" action comes back with the
        // answer and identifies it.
        QP_CHECK(send_for_account(state, account_id, Json{{"@type", "getMe"}, {"@extra", {{"action", "get_me"}}}}));
    } else if (type == "authorizationStateClosed") {
        // Released only after "closed" has been stored: if that write fails, the function returns
        // earlier and the client is not released here.
        release_client(state, account_id);
    }
    emit_account(state, account_id);
    return ok();
}

}  // namespace qp::telegram
