/*
 * Decides from the saved settings whether a desktop notice may appear, builds its title and body
 * in the user's language and passes it to the platform's notifier. The settings are read anew for
 * every notice, so a changed switch applies from the next one. A chat notice also carries a click
 * handler, which runs later and therefore owns copies of the chat's details and a share of the
 * clock.
 */
#include "notifications/notifications.hpp"

#include "settings/store.hpp"

namespace qp::notifications {
namespace {

void deliver(platform::Shell& shell, std::string title, std::string body, std::function<void()> on_click = {}) {
    // Without a notifier the notice is dropped silently.
    if (shell.notifier == nullptr) return;
    platform::NotificationRequest request;
    request.title = std::move(title);
    request.body = std::move(body);
    request.sound = false;
    request.on_click = std::move(on_click);
    shell.notifier->show(std::move(request));
}

}  // namespace

void show(platform::Shell& shell, const db::Database& database, bool telegram, std::string_view title_key,
          std::string_view body_key, const Parameters& parameters) {
    auto settings = settings::Store(database).load();
    // The switches are tested before translating, so a suppressed notice does no catalog work.
    if (!settings || !settings->notifications_enabled) return;
    // The flag selects which category switch counts; the other one has no influence.
    if (telegram ? !settings->telegram_notifications : !settings->campaign_notifications) return;
    deliver(shell, translate(database, title_key, parameters), translate(database, body_key, parameters));
}

void show_general(platform::Shell& shell, const db::Database& database, std::string_view title_key,
                  std::string_view body_key, const Parameters& parameters) {
    auto settings = settings::Store(database).load();
    if (!settings || !settings->notifications_enabled) return;
    deliver(shell, translate(database, title_key, parameters), translate(database, body_key, parameters));
}

void show_chat(platform::Shell& shell, const db::Database& database, std::int64_t account_id,
               const std::string& account_label, const std::string& chat_id, const std::string& chat_title,
               const std::string& preview, std::shared_ptr<const Clock> clock) {
    auto settings = settings::Store(database).load();
    if (!settings || !settings->notifications_enabled || !settings->telegram_notifications) return;
    // Title and body get the same parameters, so either text may use any of the three names.
    const Parameters parameters{{"account", account_label}, {"chat", chat_title}, {"preview", preview}};
    std::string title = translate(database, "notifications.newMessageTitle", parameters);
    std::string body = translate(database, "notifications.newMessageBody", parameters);
    // The shell outlives every notice, so the click may hold a reference to it.
    auto on_click = [&shell, account_id, chat_id, chat_title, clock = std::move(clock)] {
        // Tested at the click, not when the notice is made, as the window may have closed in
        // between.
        if (shell.window != nullptr && shell.window->exists()) {
            shell.window->unminimize();
            shell.window->show();
            shell.window->focus();
        }
        // Independent of the window check: the event is emitted even when no window could be
        // raised.
        if (shell.events != nullptr) {
            shell.events->emit(kChatOpenEvent, chat_open_payload(account_id, chat_id, chat_title, clock->system_now()));
        }
    };
    deliver(shell, std::move(title), std::move(body), std::move(on_click));
}

Json chat_open_payload(std::int64_t account_id, const std::string& chat_id, const std::string& chat_title,
                       std::chrono::system_clock::time_point clicked_at) {
    const auto since_epoch =
        std::chrono::duration_cast<std::chrono::milliseconds>(clicked_at.time_since_epoch()).count();
    // A clock set before 1970 would give a negative count; it becomes 0, so the id keeps its
    // single hyphen before the time.
    const std::int64_t millis = since_epoch > 0 ? since_epoch : 0;
    Json payload = Json::object();
    // Account 7 clicked 1.5 seconds after the epoch gives "7-1500"; a later millisecond gives a
    // new id for the same chat.
    payload["requestId"] = std::to_string(account_id) + "-" + std::to_string(millis);
    payload["accountId"] = account_id;
    payload["chatId"] = chat_id;
    payload["title"] = chat_title;
    return payload;
}

}  // namespace qp::notifications
