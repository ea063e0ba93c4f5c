#include "bots/broadcast_run.hpp"

#include <fmt/chrono.h>
#include <fmt/format.h>

#include <thread>

#include "bots/answer_sending.hpp"
#include "bots/bot_inner.hpp"
#include "bots/broadcast.hpp"
#include "bots/update_intake.hpp"
#include "platform/thread_name.hpp"

namespace qp::bots {

namespace {

constexpr int kScheduledPerLook = 10;

// The claim is committed before the send, so that a crash after it can never pass for "not sent".
constexpr const char* kRecipientUpsert =
    "INSERT INTO bot_broadcast_recipients(broadcast_id,chat_id,status,error,sent_at)"
    "VALUES(?1,?2,?3,?4,CASE WHEN ?3='sent' THEN CURRENT_TIMESTAMP ELSE NULL END)"
    "ON CONFLICT(broadcast_id,chat_id)DO UPDATE SET status=excluded.status,error=excluded.error,"
    "sent_at=excluded.sent_at";

Status write_recipient(const db::Database& database, std::int64_t id, const std::string& chat,
                       const std::string& status, const std::optional<std::string>& error) {
    auto connection = QP_TRY(database.connect());
    auto statement = QP_TRY(connection.prepare(kRecipientUpsert));
    statement.bind(1, id).bind(2, chat).bind(3, status).bind(4, error);
    return statement.run();
}

Status set_status(const db::Database& database, std::int64_t id, const char* sql) {
    auto connection = QP_TRY(database.connect());
    auto statement = QP_TRY(connection.prepare(sql));
    statement.bind(1, id);
    return statement.run();
}

// The chats a resumed run leaves alone: those that have the message or may have it.
Result<std::set<std::string>> reached_chats(const db::Database& database, std::int64_t id) {
    auto connection = QP_TRY(database.connect());
    auto statement = QP_TRY(connection.prepare(
        "SELECT chat_id FROM bot_broadcast_recipients WHERE broadcast_id=?1 "
        "AND status IN('sent','uncertain','processing')"));
    statement.bind(1, id);
    std::set<std::string> chats;
    while (QP_TRY(statement.step())) chats.insert(statement.text(0));
    return chats;
}

bool store_closed(const db::Database& database) { return database.restore_in_progress() || database.restored(); }

// An interrupted or stopped run goes on where it was; any other run sends to everyone again.
bool resumes(const BotBroadcast& broadcast) { return broadcast.status == "sending" || broadcast.status == "failed"; }

// A fresh run drops the rows of the run before it together with taking "sending", so that once it is
// cut off its resume skips only the chats this run reached, never those the old rows name.
Status begin_run(const db::Database& database, const BotBroadcast& broadcast) {
    auto connection = QP_TRY(database.connect());
    auto transaction = QP_TRY(db::write_transaction(connection));
    if (!resumes(broadcast)) {
        auto cleared = QP_TRY(connection.prepare("DELETE FROM bot_broadcast_recipients WHERE broadcast_id=?1"));
        cleared.bind(1, broadcast.id);
        QP_CHECK(cleared.run());
    }
    auto started = QP_TRY(
        connection.prepare("UPDATE bot_broadcasts SET status='sending',started_at=CURRENT_TIMESTAMP WHERE id=?1"));
    started.bind(1, broadcast.id);
    QP_CHECK(started.run());
    return transaction.commit();
}

}  // namespace

void BroadcastRuns::stop() {
    std::shared_ptr<Timer> timer;
    {
        std::lock_guard lock(mutex);
        stopped = true;
        timer = std::move(scheduler);
    }
    changed.notify_all();
    if (timer) timer->cancel();
}

bool BroadcastRuns::is_stopped() {
    std::lock_guard lock(mutex);
    return stopped;
}

bool BroadcastRuns::claim(std::int64_t id) {
    std::lock_guard lock(mutex);
    return !stopped && running.insert(id).second;
}

void BroadcastRuns::release(std::int64_t id) {
    std::lock_guard lock(mutex);
    running.erase(id);
}

bool BroadcastRuns::pause(const Clock& clock, Duration period) {
    std::unique_lock lock(mutex);
    return !clock.wait_for(lock, changed, period, [this] { return stopped; });
}

Status recover_broadcasts(const db::Database& database) {
    auto connection = QP_TRY(database.connect());
    auto statement = QP_TRY(connection.prepare(
        "UPDATE bot_broadcast_recipients SET status='uncertain',error=?1,sent_at=NULL WHERE status='processing'"));
    statement.bind(1, kBroadcastInterrupted);
    return statement.run();
}

Result<std::vector<std::int64_t>> due_broadcasts(const db::Database& database, SystemTime now) {
    auto connection = QP_TRY(database.connect());
    // The time is the clock's, not the store's, so that due-ness follows the same time as the ticks.
    auto statement = QP_TRY(connection.prepare(
        "SELECT id FROM bot_broadcasts WHERE status='scheduled' AND datetime(scheduled_at)<=datetime(?1) "
        "ORDER BY scheduled_at,id LIMIT ?2"));
    statement.bind(1, fmt::format("{:%Y-%m-%d %H:%M:%S}", std::chrono::floor<std::chrono::seconds>(now)))
        .bind(2, kScheduledPerLook);
    std::vector<std::int64_t> ids;
    while (QP_TRY(statement.step())) ids.push_back(statement.int64(0));
    return ids;
}

void BotService::run_broadcast(std::int64_t id, std::function<void(Status)> done) const {
    auto& inner = *inner_;
    if (inner.update.required()) return done(fail(update::kUpdateRequiredText));
    if (store_closed(inner.database)) return done(fail(kBroadcastRestoredText));
    if (!inner.broadcasts->claim(id)) {
        return done(fail(inner.broadcasts->is_stopped() ? kBroadcastStopped : kBroadcastRunning));
    }
    // A run waits on the Bot API and on its pauses for as long as the list takes; it gets a thread of its
    // own rather than holding one of the shared pools.
    std::thread([service = BotService(inner_), id, done = std::move(done)]() mutable {
        platform::set_thread_name("qp-broadcast");
        auto result = service.send_broadcast(id);
        service.inner_->broadcasts->release(id);
        done(std::move(result));
    }).detach();
}

Status deliver_broadcast(const BroadcastDelivery& delivery, const BotBroadcast& broadcast,
                         const std::vector<std::string>& chats) {
    const auto& database = delivery.database;
    const auto id = broadcast.id;
    // A completed broadcast is sent again to everyone; an interrupted or stopped one goes on where it was.
    const auto reached = resumes(broadcast) ? QP_TRY(reached_chats(database, id)) : std::set<std::string>();

    for (const auto& chat : chats) {
        if (delivery.update.required()) {
            QP_CHECK(set_status(database, id,
                                "UPDATE bot_broadcasts SET status='failed',completed_at=CURRENT_TIMESTAMP WHERE id=?1"));
            return fail(update::kUpdateRequiredText);
        }
        if (delivery.runs.is_stopped()) return fail(kBroadcastStopped);
        if (reached.contains(chat)) continue;
        const auto parameters = text_parameters(chat, broadcast.message, broadcast.buttons);
        std::optional<std::string> failure;
        for (int attempt = 1;; ++attempt) {
            QP_CHECK(write_recipient(database, id, chat, "processing", std::nullopt));
            // A stop while the send is in flight leaves the claim for the next start to judge.
            auto result = delivery.send(parameters);
            if (!result) return fail(kBroadcastStopped);
            if (*result) {
                failure.reset();
                break;
            }
            failure = error_code(result->error().code);
            // A flood wait holds for every chat alike: waiting it out beats failing the rest of the list.
            const auto retry_after = result->error().retry_after;
            if (*failure != "BOT_RATE_LIMIT" || !retry_after || attempt >= kFloodAttempts) break;
            const auto wait =
                std::min<Duration>(std::chrono::seconds(std::max<std::int64_t>(0, *retry_after)), kLongestFloodWait);
            // Telegram refused this attempt, so the chat has nothing yet: through the wait it holds no
            // claim, and a stop or a crash meanwhile leaves it for the resume to send.
            QP_CHECK(write_recipient(database, id, chat, "pending", failure));
            if (!delivery.runs.pause(delivery.clock, wait)) return fail(kBroadcastStopped);
        }
        QP_CHECK(write_recipient(database, id, chat, failure ? "failed" : "sent", failure));
        if (!delivery.runs.pause(delivery.clock, kBroadcastPause)) return fail(kBroadcastStopped);
    }
    return set_status(database, id,
                      "UPDATE bot_broadcasts SET status='completed',completed_at=CURRENT_TIMESTAMP WHERE id=?1");
}

Status BotService::send_broadcast(std::int64_t id) const {
    auto& inner = *inner_;
    const auto broadcast = QP_TRY(get_broadcast(inner.database, id));
    QP_CHECK(begin_run(inner.database, broadcast));
    const auto token = QP_TRY(bot_token(broadcast.bot_id));
    const auto chats = QP_TRY(active_chat_ids(broadcast.bot_id));
    const auto runs = inner.broadcasts;
    const auto send = [&](const Json& parameters) -> std::optional<ApiResult> {
        auto answer = std::make_shared<std::optional<ApiResult>>();
        api(token, "sendMessage", parameters, [answer, runs](ApiResult result) {
            {
                std::lock_guard lock(runs->mutex);
                *answer = std::move(result);
            }
            runs->changed.notify_all();
        });
        std::unique_lock lock(runs->mutex);
        runs->changed.wait(lock, [&] { return runs->stopped || answer->has_value(); });
        if (runs->stopped) return std::nullopt;
        return std::move(*answer);
    };
    QP_CHECK(deliver_broadcast(BroadcastDelivery{inner.database, inner.update, *inner.clock, *runs, send}, broadcast,
                               chats));
    if (inner.shell != nullptr && inner.shell->events != nullptr)
        inner.shell->events->emit(kBotUpdateEvent, Json{{"kind", "broadcast"}, {"id", id}});
    return ok();
}

void BotService::start_scheduler() const {
    std::weak_ptr<Inner> weak = inner_;
    auto& runs = *inner_->broadcasts;
    std::lock_guard lock(runs.mutex);
    if (runs.stopped) return;
    runs.scheduler = inner_->clock->schedule_after(kBroadcastSchedulerPeriod, [weak] {
        auto inner = weak.lock();
        if (!inner) return;
        const BotService service(inner);
        if (!store_closed(inner->database)) {
            // Errors of scheduled runs have nobody to go to; their rows tell what happened.
            const auto due = due_broadcasts(inner->database, inner->clock->system_now());
            for (const auto id : due.value_or(std::vector<std::int64_t>())) {
                service.run_broadcast(id, [](Status) {});
            }
        }
        service.start_scheduler();
    });
}

}  // namespace qp::bots
