#include <algorithm>
#include <expected>
#include <thread>

#include "bots/bot_inner.hpp"
#include "bots/update_intake.hpp"
#include "common/utf8.hpp"
#include "db/failure.hpp"
#include "db/sqlite.hpp"
#include "secrets/secret_store.hpp"

namespace qp::bots {

namespace {

constexpr std::int64_t kPollTimeoutSeconds = 25;
constexpr std::chrono::seconds kFailurePause{3};
constexpr std::chrono::seconds kLongestFloodWait{3600};

Json poll_parameters(std::int64_t offset) {
    // The members go out in this order; Json keeps the order they are added in.
    Json parameters = Json::object();
    parameters["allowed_updates"] =
        Json::array({"message", "edited_message", "callback_query", "my_chat_member", "chat_member"});
    parameters["offset"] = offset;
    parameters["timeout"] = kPollTimeoutSeconds;
    return parameters;
}

// Telegram's flood wait is honoured, never shorter than the pause after any other failure and never
// longer than an hour, whatever the answer asks.
Duration pause_after(const ApiError& error) {
    if (error.code != "BOT_RATE_LIMIT" || !error.retry_after) return kFailurePause;
    const auto asked = std::chrono::seconds(std::clamp<std::int64_t>(*error.retry_after, 0, kLongestFloodWait.count()));
    return std::max<Duration>(asked, kFailurePause);
}

// Pauses on the service's clock; false when a stop ended the pause.
bool pause(const BotService::Inner& inner, Worker& worker, Duration length) {
    std::unique_lock lock(worker.mutex);
    inner.clock->wait_for(lock, worker.changed, length, [&] { return worker.stop; });
    return !worker.stop;
}

// One getUpdates, raced against the stop: a stop aborts the transfer and waits for its end, so that the
// bot's next worker never finds this poll still open. Nothing when the stop won.
std::optional<ApiResult> poll(const BotService& service, Worker& worker, const std::string& token,
                              std::int64_t offset) {
    auto answer = std::make_shared<std::optional<ApiResult>>();
    http::CancelToken cancel;
    {
        std::lock_guard lock(worker.mutex);
        if (worker.stop) return std::nullopt;
        worker.transfer = cancel;
    }
    // The callback may run on the client's thread after this worker has gone; it only touches what it holds.
    auto done = [answer, worker_mutex = &worker.mutex, changed = &worker.changed](ApiResult result) {
        std::lock_guard lock(*worker_mutex);
        *answer = std::move(result);
        changed->notify_all();
    };
    service.api(token, "getUpdates", poll_parameters(offset), std::move(done), cancel);
    std::unique_lock lock(worker.mutex);
    worker.changed.wait(lock, [&] { return answer->has_value() || worker.stop; });
    if (!answer->has_value()) {
        lock.unlock();
        cancel.cancel();
        lock.lock();
    }
    // The client answers a cancelled transfer at once, so this wait is short.
    worker.changed.wait(lock, [&] { return answer->has_value(); });
    worker.transfer.reset();
    if (worker.stop) return std::nullopt;
    return std::move(*answer);
}

void log_failed_update(const BotService::Inner& inner, const std::string& error) {
    (void)inner.logger.write("WARN", "bot_update_failed", error_code(error));
}

Status commit_offset(const BotService::Inner& inner, std::int64_t bot_id, std::int64_t offset) {
    auto connection = QP_TRY(inner.database.connect());
    return write_offset(connection, bot_id, offset);
}

// The message's rows and the offset past its update, in one transaction that is durable before the
// message is announced or answered. On failure, poisoned tells an update that can never be stored (it
// cannot be decoded, or the store refuses its rows) from the store's own failure (busy, locked, an I/O
// error, a full disk, not even open), which passes: such an update must wait for it, not be passed over.
Result<IncomingMessage> store_message(BotService::Inner& inner, std::int64_t bot_id, const Json& update,
                                      const Json& message, std::optional<std::int64_t> offset, bool& poisoned) {
    poisoned = false;
    auto incoming = read_message(update, message, *inner.random);
    if (!incoming) {
        poisoned = true;
        return incoming;
    }
    auto connection = QP_TRY(inner.database.connect());
    auto transaction = QP_TRY(db::write_transaction(connection));
    auto written = write_message(connection, bot_id, *incoming);
    if (written && offset) written = write_offset(connection, bot_id, *offset);
    if (!written) {
        poisoned = db::last_failure_refused_rows();
        return fail(written.error());
    }
    QP_CHECK(transaction.commit());
    return incoming;
}

}  // namespace

void Worker::request_stop() {
    std::optional<http::CancelToken> running;
    {
        std::lock_guard lock(mutex);
        stop = true;
        running = transfer;
    }
    if (running) running->cancel();
    changed.notify_all();
}

bool Worker::stopped() const {
    std::lock_guard lock(mutex);
    return stop;
}

void Worker::mark_left() {
    {
        std::lock_guard lock(mutex);
        left = true;
    }
    changed.notify_all();
}

void Worker::wait_until_left() const {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return left; });
}

namespace {

// What became of one update of a batch when it was not taken in.
struct NotTaken {
    std::string error;
    // The store failed for now, with nothing of the update done: the same update is tried again.
    // Otherwise not even the offset past a poisoned update or one without a message could be written.
    bool try_again = false;
};

// Back-off between attempts at an update the store could not take: 1, 2, 4 ... seconds, at most 30.
constexpr std::chrono::seconds kFirstRetry{1};
constexpr std::chrono::seconds kLongestRetry{30};

std::expected<void, NotTaken> take_in(const BotService& service, BotService::Inner& inner, std::int64_t bot_id,
                                      const std::string& token, const Json& update) {
    const auto offset = next_offset(update);
    const auto* press = member(update, "callback_query");
    const auto* message = press == nullptr ? message_of(update) : nullptr;
    if (message == nullptr) {
        // A press is acted on only once its offset is durable: one cut off by a crash is never run twice.
        if (offset) {
            if (auto committed = commit_offset(inner, bot_id, *offset); !committed) {
                return std::unexpected(NotTaken{committed.error()});
            }
        }
        if (press != nullptr) {
            if (auto handled = service.handle_callback_action(bot_id, token, *press); !handled) {
                log_failed_update(inner, handled.error());
            }
        }
        return {};
    }
    bool poisoned = false;
    auto stored = store_message(inner, bot_id, update, *message, offset, poisoned);
    if (!stored && !poisoned) return std::unexpected(NotTaken{stored.error(), true});
    if (!stored) {
        // A poisoned update must not stop the bot: it is passed over, and said so in the log. Only when
        // not even that can be recorded does the batch stop, with nothing of this update done.
        if (offset) {
            if (auto committed = commit_offset(inner, bot_id, *offset); !committed) {
                return std::unexpected(NotTaken{committed.error()});
            }
        }
        log_failed_update(inner, stored.error());
        return {};
    }
    if (inner.shell != nullptr && inner.shell->events != nullptr) {
        Json payload = Json::object();
        payload["botId"] = bot_id;
        payload["chatId"] = stored->chat_id;
        payload["kind"] = "message";
        inner.shell->events->emit(kBotUpdateEvent, payload);
    }
    if (!trim_white_space(stored->text).empty()) {
        if (auto answered = service.automatic_response(bot_id, token, stored->chat_id, stored->text); !answered) {
            log_failed_update(inner, answered.error());
        }
    }
    return {};
}

// How the batch goes on after an update: with the next update, with a fresh poll, or not at all.
enum class Outcome { taken, poll_again, leave };

// One update, tried again with growing pauses while the store fails; the bot shows the store's error
// meanwhile and turns "connected" again with the offset written beside the stored update. No poll is
// made in between: the batch in hand goes on from this update.
Outcome take_in_until_stored(const BotService& service, BotService::Inner& inner, Worker& worker,
                             const std::string& token, const Json& update) {
    Duration retry = kFirstRetry;
    while (true) {
        auto taken = take_in(service, inner, worker.bot_id, token, update);
        if (taken) return Outcome::taken;
        if (!taken.error().try_again) {
            // The store refused even the offset: poll again from the stored one after the pause.
            return pause(inner, worker, kFailurePause) ? Outcome::poll_again : Outcome::leave;
        }
        service.set_error(worker.bot_id, taken.error().error);
        if (!pause(inner, worker, retry)) return Outcome::leave;
        retry = std::min<Duration>(retry * 2, kLongestRetry);
    }
}

}  // namespace

Status BotService::handle_update(std::int64_t bot_id, const std::string& token, const Json& update) const {
    auto taken = take_in(*this, *inner_, bot_id, token, update);
    if (!taken) return fail(taken.error().error);
    return ok();
}

void poll_updates(const std::shared_ptr<BotService::Inner>& inner, Worker& worker) {
    const BotService service(inner);
    const auto id = worker.bot_id;
    while (!worker.stopped()) {
        // After a restore the row ids may name other data; the bots stay still until the next start.
        if (inner->database.restored()) return;
        const auto runtime = service.bot_runtime(id);
        if (!runtime || !runtime->enabled) return;
        const auto token = secrets::get(secrets::kBotService, runtime->token_reference);
        if (!token) {
            service.set_error(id, token.error());
            return;
        }
        auto answer = poll(service, worker, *token, runtime->update_offset);
        if (!answer) return;
        if (!*answer) {
            service.set_error(id, answer->error().code);
            if (!pause(*inner, worker, pause_after(answer->error()))) return;
            continue;
        }
        if (!(*answer)->is_array()) continue;
        for (const auto& update : **answer) {
            // The rest of the batch stays at Telegram: none of its offsets has been committed.
            if (worker.stopped()) return;
            const auto outcome = take_in_until_stored(service, *inner, worker, *token, update);
            if (outcome == Outcome::leave) return;
            if (outcome == Outcome::poll_again) break;
        }
    }
}

}  // namespace qp::bots
