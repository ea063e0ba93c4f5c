// Sends waiting for Telegram's verdict. TDLib answers sendMessage at once with the message under a
// temporary id, still pending; whether Telegram took it follows later as updateMessageSendSucceeded or
// updateMessageSendFailed. A send is only reported once that verdict is in, so a refused message is
// never counted as sent.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>

#include "common/clock.hpp"
#include "common/json.hpp"
#include "common/result.hpp"
#include "telegram/telegram_service.hpp"

namespace qp::telegram {

// Temporary message ids are only unique within a chat.
struct SendKey {
    std::int64_t account_id = 0;
    std::int64_t chat_id = 0;
    std::int64_t message_id = 0;
    bool operator==(const SendKey&) const = default;
};

struct SendKeyHash {
    std::size_t operator()(const SendKey& key) const noexcept;
};

// A pending message. The receiver registers it as TDLib answers the send; the sender then follows it, and
// exactly one of the verdict, the client's release, the time-out or the service's end settles it.
struct SendExpectation {
    std::mutex mutex;
    // updateMessageSendSucceeded or updateMessageSendFailed.
    std::optional<Json> outcome;
    // The account's client went away: no verdict can come any more.
    bool client_released = false;
    // Bytes uploaded so far per file of the message; growth shows the send is still alive.
    std::unordered_map<std::int64_t, std::int64_t> uploaded;
    // Set once the sender follows the message; emptied when the follower is answered.
    std::function<void(Result<Json>)> follower;
    // The give-up of the wait, restarted by upload progress; a timer of an older round finds its round
    // passed and does nothing.
    std::shared_ptr<Timer> timeout;
    std::uint64_t round = 0;
};
using SendExpectations = std::unordered_map<SendKey, std::shared_ptr<SendExpectation>, SendKeyHash>;

// Receiver thread, before a send's answer is handed to its requester: a pending message is registered
// here first, so a verdict routed right behind the answer finds its sender.
void expect_send_outcome(TelegramService::Inner& state, std::int64_t account_id, const Json& answer);
// Routing of updateMessageSendSucceeded / updateMessageSendFailed. A verdict nobody waits for is dropped.
Status note_send_outcome(TelegramService::Inner& state, std::int64_t account_id, const Json& update);
// Routing of updateFile: upload growth of a waiting message's file restarts its wait.
void note_upload_progress(TelegramService::Inner& state, std::int64_t account_id, const Json& update);
// The account's client is released: its waiting sends end at once.
void abandon_sends(TelegramService::Inner& state, std::int64_t account_id);
// The service's end: every waiting send of every account ends as if its client were released.
void abandon_all_sends(TelegramService::Inner& state);
// Follows the pending message registered under key to Telegram's verdict: done gets the confirmed message
// under its final id, or the refusal's error text. Without a verdict for the send wait (restarted by each
// upload progress of one of its files) the message is taken back and done gets the time-out; a released
// client answers that the account is not connected.
void follow_send_outcome(TelegramService::Inner& state, const SendKey& key,
                         std::function<void(Result<Json>)> done);

}  // namespace qp::telegram
