// Routing of TDLib texts that nobody waits for, by their "@type", and the runtime's events.
#include <ctime>
#include <limits>
#include <unordered_set>

#include <fmt/format.h>

#include "common/fault.hpp"
#include "telegram/incoming.hpp"
#include "telegram/inner.hpp"
#include "telegram/td_values.hpp"

namespace qp::telegram {

namespace {

// The types passed on as plain chat updates. route_update consults the set last, after the types
// that have handlers of their own, and drops what is not in it. Adding a type here is enough to
// have it forwarded.
const std::unordered_set<std::string>& chat_update_types() {
    static const std::unordered_set<std::string> types = {
        "updateChatTitle",           "updateChatPhoto",
        "updateChatAction",          "updateChatPosition",
        "updateChatReadInbox",       "updateChatReadOutbox",
        "updateChatLastMessage",     "updateChatDraftMessage",
        "updateChatIsMarkedAsUnread", "updateChatNotificationSettings",
        "updateMessageEdited",       "updateMessageContent",
        "updateMessageReaction",     "updateMessageIsPinned",
        "updateMessageReactions",    "updateMessageInteractionInfo",
        "updateMessageUnreadReactions", "updateMessageSendAcknowledged",
        "updateDeleteMessages",
    };
    return types;
}

// A missing field and one that is not a string both read as empty text.
std::string text_of(const Json* value) {
    return value != nullptr && value->is_string() ? value->get<std::string>() : std::string();
}

}  // namespace

void emit_event(TelegramInner& state, std::string_view event, const Json& payload) {
    // Without a shell or an event sink the runtime goes on and the event is dropped.
    if (state.shell == nullptr || state.shell->events == nullptr) return;
    try {
        state.shell->events->emit(event, payload);
    } catch (...) {
        // An event that cannot be delivered changes nothing for the runtime, but the log keeps the fault.
        report_current_exception("The event " + std::string(event));
    }
}

// Rebuilds the whole set from the rows, so the user id of a removed account disappears as well. If
// the rows cannot be read, the previous set stays in use.
void refresh_own_users(TelegramInner& state) {
    const auto accounts = AccountStore(state.database).list();
    if (!accounts) return;
    std::unordered_set<std::string> users;
    for (const auto& account : *accounts) {
        // An account that has not finished signing in may have no user id yet.
        if (account.telegram_user_id && !account.telegram_user_id->empty()) users.insert(*account.telegram_user_id);
    }
    // The database is read before the lock is taken, so threads that use the set wait only for the
    // move.
    std::lock_guard lock(state.own_users.mutex);
    state.own_users.map = std::move(users);
}

void emit_account(TelegramInner& state, std::int64_t account_id) {
    // Every change of an account passes here, a new user id after sign-in included.
    refresh_own_users(state);
    // Read from the store at this point, so callers must store their change before they emit. An
    // account without a row sends no event.
    auto row = AccountStore(state.database).find(account_id);
    if (!row) return;
    {
        // The QR link is kept in memory apart from the row, so it is laid over the hint just for
        // this event. The lock ends with this block, before the event is delivered.
        std::lock_guard lock(state.qr_links.mutex);
        if (auto it = state.qr_links.map.find(account_id); it != state.qr_links.map.end()) {
            row->authorization_hint = it->second;
        }
    }
    emit_event(state, "telegram-account-status", to_json(*row));
}

// Looks for the chat id inside a carried message first and then on the update itself; with
// neither, the event says chat "0". The update goes along unchanged.
void emit_chat_update(TelegramInner& state, std::int64_t account_id, const Json& update) {
    const Json* chat = at_pointer(update, "/message/chat_id");
    if (chat == nullptr) chat = member(update, "chat_id");
    const std::int64_t chat_id = chat != nullptr ? json_int64(*chat).value_or(0) : 0;
    const auto* type = member(update, "@type");
    const std::string kind = type != nullptr && type->is_string() ? type->get<std::string>() : "telegramUpdate";
    emit_event(state, "telegram-chat-update",
               Json{{"accountId", account_id}, {"chatId", std::to_string(chat_id)}, {"kind", kind}, {"update", update}});
}

// Stores the account's own profile from the answer to get_me. The editable username is preferred,
// then the first active one; with neither, no username is passed to the store.
Status handle_user(TelegramInner& state, std::int64_t account_id, const Json& user) {
    const auto display_name = joined_name(user);
    std::optional<std::string> username;
    if (const auto* editable = at_pointer(user, "/usernames/editable_username");
        editable != nullptr && editable->is_string() && !editable->get_ref<const std::string&>().empty()) {
        username = editable->get<std::string>();
    } else if (const auto* active = at_pointer(user, "/usernames/active_usernames/0");
               active != nullptr && active->is_string()) {
        username = active->get<std::string>();
    }
    std::optional<std::string> masked_phone;
    // Masked before it is stored, so the full number reaches neither the row nor the event made
    // from it. An empty number counts as none.
    if (const auto phone = text_of(member(user, "phone_number")); !phone.empty()) masked_phone = mask_phone(phone);
    const auto* id = member(user, "id");
    const auto user_id = std::to_string(id != nullptr ? json_int64(*id).value_or(0) : 0);
    QP_CHECK(AccountStore(state.database).update_profile(account_id, user_id, display_name, username, masked_phone));
    emit_account(state, account_id);
    return ok();
}

// Handles errors that no request waits for. Only a rate limit names a new connection state; other
// errors pass just their text to the store.
Status handle_error(TelegramInner& state, std::int64_t account_id, const Json& error) {
    std::optional<std::string> connection;
    if (is_rate_limit_error(error)) connection = "rate_limited";
    QP_CHECK(AccountStore(state.database)
                 .update_state(account_id, std::nullopt, connection, std::nullopt,
                               std::optional<std::string>(unsolicited_error_text(error))));
    emit_account(state, account_id);
    return ok();
}

Status handle_new_message(TelegramInner& state, std::int64_t account_id, const Json& update) {
    // The hand-off to the automatic responders decides first: a message it refuses is not shown either.
    QP_CHECK(queue_auto_reply(state, account_id, update));
    emit_chat_update(state, account_id, update);
    // Comes last, so a message that the hand-off refused raises no notification. The result
    // returned here depends on that hand-off alone.
    queue_chat_notification(state, account_id, update);
    return ok();
}

// Compares the type with each handler in turn and stops at the first match. Objects without a
// string "@type" and types nobody handles are ignored and count as success.
Status route_update(TelegramInner& state, std::int64_t account_id, const Json& message) {
    const auto* type_value = member(message, "@type");
    if (type_value == nullptr || !type_value->is_string()) return ok();
    const auto& type = type_value->get_ref<const std::string&>();
    if (type == "user") {
        // Other requests can return user objects too. Without this test, somebody else's profile
        // would be written over the account's own.
        if (extra_action(message) == "get_me") return handle_user(state, account_id, message);
        return ok();
    }
    if (type == "error") return handle_error(state, account_id, message);
    if (type == "updateFile") {
        // Noted before the event goes out, so that upload progress puts off the give-up of a
        // followed send.
        note_upload_progress(state, account_id, message);
        const auto* file = member(message, "file");
        emit_event(state, "telegram-chat-file-update",
                   Json{{"accountId", account_id}, {"file", file != nullptr ? *file : Json(nullptr)}});
        return ok();
    }
    if (type == "updateNewMessage") return handle_new_message(state, account_id, message);
    if (type == "updateMessageSendSucceeded" || type == "updateMessageSendFailed") {
        // Ends here, so a send outcome does not go out as a chat update.
        return note_send_outcome(state, account_id, message);
    }
    if (type == "updateConnectionState") return handle_connection_state(state, account_id, message);
    if (type == "updateAuthorizationState") return handle_authorization_state(state, account_id, message);
    if (type == "updates") {
        // TDLib answers getCurrentState with all current updates in one object. The watchdog and
        // reconnect ask for it to learn the connection state, so that state is routed from it; the
        // rest (authorization states among them) already arrived as updates of their own, and
        // answering them twice would send the TDLib parameters twice.
        const auto* list = member(message, "updates");
        if (list == nullptr || !list->is_array()) return ok();
        Status result = ok();
        for (const auto& update : *list) {
            const auto* kind = member(update, "@type");
            // Comparing the JSON value with the text is also false for a "@type" that is not a
            // string, so such entries are skipped.
            if (kind == nullptr || *kind != "updateConnectionState") continue;
            auto routed = handle_connection_state(state, account_id, update);
            // Keeps the first failure and still handles the rest: if the first of two connection
            // states fails, the second is applied and the first error is returned.
            if (!routed && result) result = std::move(routed);
        }
        return result;
    }
    if (chat_update_types().contains(type)) emit_chat_update(state, account_id, message);
    return ok();
}

}  // namespace qp::telegram
