// Native notifications: campaign and connection notices filtered by the master switch and their
// category, the update notice filtered by the master switch only, and the new-message notice whose
// click brings the window forward and asks the page to open the chat. Nothing here reports an error:
// an unreadable settings row suppresses the notice, and notification errors are ignored.
// A notice's text is never logged; it can hold private message text.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "common/clock.hpp"
#include "common/json.hpp"
#include "db/database.hpp"
#include "notifications/catalog.hpp"
#include "platform/shell.hpp"

namespace qp::notifications {

inline constexpr const char* kChatOpenEvent = "telegram-chat-open";

// telegram is false for campaign notices and true for Telegram notices.
void show(platform::Shell& shell, const db::Database& database, bool telegram, std::string_view title_key,
          std::string_view body_key, const Parameters& parameters);

void show_general(platform::Shell& shell, const db::Database& database, std::string_view title_key,
                  std::string_view body_key, const Parameters& parameters);

// Checks the settings and translates on the caller's thread, hands the notice to the notifier and
// returns at once; the click is handled by the notifier's own event loop, no thread waits for it. The
// click's moment is read from the clock.
void show_chat(platform::Shell& shell, const db::Database& database, std::int64_t account_id,
               const std::string& account_label, const std::string& chat_id, const std::string& chat_title,
               const std::string& preview, std::shared_ptr<const Clock> clock = Clock::real());

// The payload of "telegram-chat-open" for a click at the given moment.
Json chat_open_payload(std::int64_t account_id, const std::string& chat_id, const std::string& chat_title,
                       std::chrono::system_clock::time_point clicked_at);

}  // namespace qp::notifications
