// TDLib's authorization states as stored on the account row, the QR link kept in memory, the profile
// request once signed in, and the release of a client that TDLib has closed.
#include "telegram/inner.hpp"
#include "telegram/td_values.hpp"

namespace qp::telegram {

namespace {

using Hint = db::Change<std::optional<std::string>>;

const Hint kUnchanged = std::nullopt;
const Hint kCleared = std::optional<std::string>();

Hint text_hint(const Json& state_object, const char* pointer, bool masked = false) {
    const auto* value = at_pointer(state_object, pointer);
    if (value == nullptr || !value->is_string()) return kCleared;
    auto text = value->get<std::string>();
    return std::optional<std::string>(masked ? mask_phone(text) : text);
}

struct Store {
    db::Change<std::string> authorization;
    db::Change<std::string> connection;
    Hint hint;
    Hint last_error;
};

}  // namespace

Status handle_authorization_state(TelegramInner& state, std::int64_t account_id, const Json& update) {
    const auto* object = member(update, "authorization_state");
    const auto* type_value = object != nullptr ? member(*object, "@type") : nullptr;
    const std::string type = type_value != nullptr && type_value->is_string() ? type_value->get<std::string>() : "";
    const Json empty = Json::object();
    const Json& auth = object != nullptr ? *object : empty;

    if (type != "authorizationStateWaitOtherDeviceConfirmation") {
        std::lock_guard lock(state.qr_links.mutex);
        state.qr_links.map.erase(account_id);
    }

    std::optional<Store> store;
    if (type == "authorizationStateWaitTdlibParameters") {
        // The parameters themselves are answered by the sign-in flow; until then the client waits here.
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
        store = Store{"closing", "disconnecting", kUnchanged, kUnchanged};
    } else if (type == "authorizationStateClosed") {
        store = Store{"closed", "disconnected", kCleared, kUnchanged};
    }

    if (store) {
        QP_CHECK(state.database.update_telegram_state(account_id, store->authorization, store->connection,
                                                      store->hint, store->last_error));
    }
    if (type == "authorizationStateReady") {
        QP_CHECK(send_for_account(state, account_id, Json{{"@type", "getMe"}, {"@extra", {{"action", "get_me"}}}}));
    } else if (type == "authorizationStateClosed") {
        release_client(state, account_id);
    }
    emit_account(state, account_id);
    return ok();
}

}  // namespace qp::telegram
