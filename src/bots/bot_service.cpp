/*
 * Connects Telegram bots, keeps one polling worker per enabled bot and passes record queries on to
 * the store. initialize builds the shared Inner, starts the workers of enabled bots and then the
 * broadcast scheduler. start_worker registers a worker under registry_mutex, posts a first look at
 * its row and only then gives it a detached thread that runs poll_updates. stop_worker only asks a
 * worker to end, so a successor waits for its predecessor before it polls. shutdown closes the
 * registry, stops the client and waits a limited time for the threads.
 */
#include "bots/bot_service.hpp"

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <thread>

#include "bots/bot_inner.hpp"
#include "bots/update_intake.hpp"
#include "common/fault.hpp"
#include "common/utf8.hpp"
#include "logging/diagnostic_logger.hpp"
#include "platform/thread_name.hpp"
#include "secrets/secret_store.hpp"

namespace qp::bots {

namespace {

// Compared with the untrimmed name in bytes, so 51 two-byte letters (102 bytes) are already too
// long.
constexpr std::size_t kMaxLocalNameBytes = 100;
constexpr std::size_t kMaxErrorCharacters = 80;
constexpr std::chrono::seconds kShutdownWait{3};

// The first look of a new worker, made before it gets a thread, so that a disabled or removed bot costs none.
bool runtime_allows(const BotService& service, std::int64_t id) {
    // A failed read counts as not allowed, just like a missing row.
    const auto runtime = service.bot_runtime(id);
    return runtime && runtime->enabled;
}

}  // namespace

// Keeps what stands before the first colon: "BOT_SAVE_FAILED:disk full" becomes "BOT_SAVE_FAILED".
// Without a colon, find returns npos and substr takes the whole text, which is then cut to 80
// characters.
std::string error_code(const std::string& error) {
    const auto code = error.substr(0, error.find(':'));
    return first_characters(code, kMaxErrorCharacters);
}

// The temporary handle in the destructor has no owner of its own, so its end does not run this
// destructor a second time.
struct BotService::Owner {
    std::shared_ptr<Inner> inner;
    ~Owner() { BotService(inner).shutdown(); }
};

BotService::Inner::Inner(platform::Shell& shell_, db::Database database_, logging::DiagnosticLogger logger_,
                         ai::AiService ai_, update::UpdateRuntime update_, std::shared_ptr<http::AsyncClient> client_,
                         BotOptions options)
    : shell(&shell_),
      database(std::move(database_)),
      logger(std::move(logger_)),
      ai(std::move(ai_)),
      update(std::move(update_)),
      client(std::move(client_)),
      base_url(std::move(options.base_url)),
      timeout(options.timeout),
      post(std::move(options.post)),
      random(options.random ? std::move(options.random) : Random::system()),
      clock(options.clock ? std::move(options.clock) : Clock::real()) {}

// The generations are compared because a bot that was stopped and started again has a newer entry
// under the same id. If the worker of generation 4 leaves late while the registry holds generation
// 5, that entry stays.
void BotService::Inner::leave_registry(const Worker& worker) {
    std::lock_guard lock(registry_mutex);
    const auto found = registry.find(worker.bot_id);
    if (found != registry.end() && found->second.generation == worker.generation) registry.erase(found);
}

// May be called more than once for a worker. The flag is tested and cleared under the worker's
// mutex, so the first of stop_worker, close_registry and the worker's own thread lowers the count
// and the later ones return early.
void BotService::Inner::uncount(Worker& worker) {
    {
        std::lock_guard lock(worker.mutex);
        if (!worker.counted) return;
        worker.counted = false;
    }
    --waiting_workers;
}

void BotService::Inner::close_registry() {
    std::vector<std::shared_ptr<Worker>> workers;
    {
        std::lock_guard lock(registry_mutex);
        // Set under the lock that start_worker takes for its check: a new worker is either already
        // in newest and gets stopped below, or it sees closed and is not registered.
        closed = true;
        // Only the latest worker of each bot needs a stop here. An older one was replaced after it
        // had left the registry, either through stop_worker, which asked it to stop, or because it
        // was leaving by itself.
        for (auto& [id, worker] : newest) workers.push_back(worker);
        registry.clear();
    }
    // The registry lock is released by now, so no worker's mutex is taken while it is held.
    broadcasts->stop();
    for (auto& worker : workers) {
        worker->request_stop();
        uncount(*worker);
    }
}

Result<BotService> BotService::initialize(platform::Shell& shell, const db::Database& database,
                                          const logging::DiagnosticLogger& logger, const ai::AiService& ai,
                                          const update::UpdateRuntime& update, BotOptions options) {
    // The token travels in the request path, so plain HTTP is never an option.
    if (!options.base_url.starts_with("https://")) return fail("BOT_CLIENT_UNAVAILABLE");
    // The client is built before options is moved into Inner, since ca_bundle and make_client are
    // still needed here.
    http::CurlClientOptions client_options;
    client_options.ca_bundle = options.ca_bundle;
    client_options.user_agent = kBotUserAgent;
    auto client = options.make_client ? options.make_client(std::move(client_options))
                                      : http::AsyncClient::create(std::move(client_options));
    // An error and a successful result with a null pointer get the same answer; the cause is not
    // passed on.
    if (!client || !*client) return fail("BOT_CLIENT_UNAVAILABLE");
    auto inner = std::make_shared<Inner>(shell, database, logger, ai, update, std::move(*client), std::move(options));
    // From here on an early return, such as a failed list_bots below, destroys the handle and its
    // owner, and the owner's end shuts down what was already started.
    BotService service(inner, std::shared_ptr<Owner>(new Owner{inner}));
    // After a restore in this run the rows may name other data: every worker stops, none starts again
    // until the next start of the application.
    if (database.restored()) inner->closed = true;
    // The weak pointer keeps this callback from prolonging the life of Inner; once Inner is gone,
    // a restore does nothing here.
    database.on_restored([weak = std::weak_ptr<Inner>(inner)] {
        if (auto strong = weak.lock()) strong->close_registry();
    });
    if (!inner->closed) {
        // A chat claimed when the last run ended may have the message; nothing may claim it again first.
        if (auto recovered = recover_broadcasts(database); !recovered)
            (void)logger.write("WARN", "bot_broadcast_recovery_failed", recovered.error());
    } else {
        // Setting closed directly does not touch the broadcasts as close_registry would, so they
        // are stopped here.
        inner->broadcasts->stop();
    }
    // Needs no check for a closed registry: start_worker returns at once in that case.
    for (const auto& bot : QP_TRY(service.list_bots())) {
        if (bot.enabled) service.start_worker(bot.id);
    }
    service.start_scheduler();
    return service;
}

// Starts the transfer and returns without waiting. api_result folds a transport error and an HTTP
// response into the one ApiResult that done receives.
void BotService::api(const std::string& token, const std::string& method, const Json& parameters,
                     std::function<void(ApiResult)> done, http::CancelToken cancel) const {
    auto request = api_request(inner_->base_url, token, method, parameters, inner_->timeout);
    request.cancel = std::move(cancel);
    inner_->client->start(std::move(request), [done = std::move(done)](std::expected<http::Response, http::Error> answer) {
        done(api_result(answer));
    });
}

// A malformed token is answered at once on the calling thread, without a request. Otherwise getMe
// decides, and nothing is stored; of a failure only the code is passed on.
void BotService::test_token(const std::string& token, std::function<void(Status)> done) const {
    if (auto valid = validate_token(token); !valid) {
        done(std::move(valid));
        return;
    }
    api(trim_white_space(token), "getMe", Json::object(), [done = std::move(done)](ApiResult answer) {
        if (!answer) {
            done(fail(std::move(answer).error().code));
            return;
        }
        done(ok());
    });
}

// Checks the input, asks getMe whether the token works, then saves the token, inserts the row and
// starts the worker. Refused input calls done on the caller's thread, a failed getMe on the
// client's thread, and everything later from the work given to run.
void BotService::connect(const BotConnectInput& input, std::function<void(Result<TelegramBot>)> done) const {
    if (auto valid = validate_token(input.token); !valid) {
        done(fail(std::move(valid).error()));
        return;
    }
    if (input.local_name.size() > kMaxLocalNameBytes || trim_white_space(input.local_name).empty()) {
        done(fail("BOT_NAME_INVALID"));
        return;
    }
    auto token = trim_white_space(input.token);
    // The copy keeps this handle's references, the owner included, so the release of other handles
    // does not shut the service down while the answer is awaited.
    auto service = *this;
    api(token, "getMe", Json::object(), [service, token, input, done = std::move(done)](ApiResult answer) mutable {
        if (!answer) {
            done(fail(std::move(answer).error().code));
            return;
        }
        // The keychain and the store are slow next to the transfer thread; the rest runs elsewhere.
        service.inner_->run([service, token = std::move(token), input = std::move(input), me = std::move(*answer),
                             done = std::move(done)]() mutable {
            const Json* id = me.is_object() && me.contains("id") ? &me["id"] : nullptr;
            // is_number_integer also accepts unsigned values, hence the range test:
            // 9223372036854775808 is one above INT64_MAX and would turn negative in the conversion
            // below.
            if (id == nullptr || !id->is_number_integer() ||
                (id->is_number_unsigned() && id->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX))) {
                done(fail("BOT_RESPONSE_INVALID"));
                return;
            }
            const auto telegram_id = std::to_string(id->get<std::int64_t>());
            const auto username = me.contains("username") && me["username"].is_string()
                                      ? me["username"].get<std::string>()
                                      : std::string();
            // Without a first name the entered local name is shown instead, whereas a missing
            // username is stored as an empty string.
            const auto display_name = me.contains("first_name") && me["first_name"].is_string()
                                          ? me["first_name"].get<std::string>()
                                          : input.local_name;
            auto& inner = *service.inner_;
            // The token is stored before the insert yields a row id, so it needs a name of its
            // own, which the row then records.
            const auto reference = uuid_v4(*inner.random);
            if (auto stored = secrets::set(secrets::kBotService, reference, token); !stored) {
                done(fail(std::move(stored).error()));
                return;
            }
            // Separates a failed connect, whose error is passed on as it is, from a later failure,
            // which gets the BOT_SAVE_FAILED prefix.
            bool opened = false;
            // Called on the spot so that QP_TRY and QP_CHECK leave only this lambda; the removal
            // of the stored token below still runs after a failure.
            const auto inserted = [&]() -> Result<std::int64_t> {
                auto connection = QP_TRY(inner.database.connect());
                opened = true;
                auto statement = QP_TRY(connection.prepare(
                    "INSERT INTO telegram_bots (bot_uuid,token_reference,local_name,telegram_bot_id,display_name,"
                    "username,status,last_connected_at) VALUES (?1,?2,?3,?4,?5,?6,'connected',CURRENT_TIMESTAMP)"));
                statement.bind(1, uuid_v4(*inner.random))
                    .bind(2, reference)
                    .bind(3, trim_white_space(input.local_name))
                    .bind(4, telegram_id)
                    .bind(5, display_name)
                    .bind(6, username);
                QP_CHECK(statement.run());
                // SQLite keeps the last row id per connection, so it has to be asked on the one
                // that did the insert.
                return connection.query_int("SELECT last_insert_rowid()");
            }();
            if (!inserted) {
                // A failure of this removal leaves an orphaned item, which is still better than a row
                // without its token; the answer is the store's failure either way.
                ignore_logged(secrets::remove(secrets::kBotService, reference),
                              "Removing the token of a bot that was not saved");
                done(fail(opened ? "BOT_SAVE_FAILED:" + inserted.error() : inserted.error()));
                return;
            }
            service.start_worker(*inserted);
            done(service.get_bot(*inserted));
        });
    });
}

// Writes the settings, then brings the worker in line with them. An unknown id changes no row and
// ends as the error of get_bot.
Result<TelegramBot> BotService::update_bot(std::int64_t id, const std::string& local_name, bool enabled,
                                           std::optional<std::int64_t> ai_agent_id, const std::string& ai_mode) const {
    const auto name = trim_white_space(local_name);
    if (name.empty() || !valid_ai_mode(ai_mode)) return fail("BOT_SETTINGS_INVALID");
    {
        // The block closes the statement and connection before the worker is started, whose first
        // look opens its own connection, possibly on this same thread.
        auto connection = QP_TRY(inner_->database.connect());
        // Disabling overwrites the status at once; enabling leaves the old text in place, so this
        // statement alone does not change a status of 'disabled'.
        auto statement = QP_TRY(connection.prepare(
            "UPDATE telegram_bots SET local_name=?1,enabled=?2,ai_agent_id=?3,ai_mode=?4,updated_at=CURRENT_TIMESTAMP,"
            "status=CASE WHEN ?2=0 THEN 'disabled' ELSE status END WHERE id=?5"));
        statement.bind(1, name).bind(2, enabled).bind(3, ai_agent_id).bind(4, ai_mode).bind(5, id);
        QP_CHECK(statement.run());
    }
    // Must follow the write, since the first look of a new worker reads enabled from the row. For
    // a bot that is already registered start_worker does nothing, so a mere renaming does not
    // interrupt polling.
    if (enabled) start_worker(id);
    else stop_worker(id);
    return get_bot(id);
}

// The reference is read before the delete because the row is what names the keychain item. The
// item goes last: if its removal fails, that is the answer, though the row is already gone. An
// unknown id fails at the reference, before anything is deleted.
Status BotService::remove_bot(std::int64_t id) const {
    stop_worker(id);
    std::string reference;
    {
        reference = QP_TRY(token_reference(inner_->database, id));
        auto connection = QP_TRY(inner_->database.connect());
        auto statement = QP_TRY(connection.prepare("DELETE FROM telegram_bots WHERE id=?1"));
        statement.bind(1, id);
        QP_CHECK(statement.run());
    }
    return secrets::remove(secrets::kBotService, reference);
}

Result<TelegramBot> BotService::get_bot(std::int64_t id) const { return bots::get_bot(inner_->database, id); }

Result<std::vector<TelegramBot>> BotService::list_bots() const { return bots::list_bots(inner_->database); }

Result<std::string> BotService::bot_token(std::int64_t id) const {
    const auto reference = QP_TRY(token_reference(inner_->database, id));
    return secrets::get(secrets::kBotService, reference);
}

Result<std::vector<BotMessage>> BotService::list_messages(std::int64_t bot_id, const std::string& chat_id,
                                                          std::uint32_t limit) const {
    return bots::list_messages(inner_->database, bot_id, chat_id, limit);
}

Result<std::vector<BotConversation>> BotService::list_conversations(std::optional<std::int64_t> bot_id,
                                                                    const std::string& search) const {
    return bots::list_conversations(inner_->database, bot_id, search);
}

Result<std::vector<BotSubscriber>> BotService::list_subscribers(std::optional<std::int64_t> bot_id,
                                                                const std::string& search) const {
    return bots::list_subscribers(inner_->database, bot_id, search);
}

Status BotService::update_subscriber(std::int64_t bot_id, const std::string& user_id,
                                     const std::vector<std::string>& tags, bool opted_out) const {
    return bots::update_subscriber(inner_->database, bot_id, user_id, tags, opted_out);
}

Status BotService::set_conversation_state(std::int64_t bot_id, const std::string& chat_id, bool ai_paused,
                                          bool needs_human) const {
    return bots::set_conversation_state(inner_->database, bot_id, chat_id, ai_paused, needs_human);
}

Result<std::vector<std::string>> BotService::active_chat_ids(std::int64_t bot_id) const {
    return bots::active_chat_ids(inner_->database, bot_id);
}

// Returns before the worker polls, unless run works on the calling thread; the outcome of the
// first look is not reported to the caller.
void BotService::start_worker(std::int64_t id) const {
    auto worker = std::make_shared<Worker>();
    worker->bot_id = id;
    {
        std::lock_guard lock(inner_->registry_mutex);
        // Check and registration share one lock, so two simultaneous calls for a bot cannot both
        // register a worker.
        if (inner_->closed || inner_->registry.contains(id)) return;
        worker->generation = ++inner_->next_generation;
        auto& newest = inner_->newest[id];
        // Keeps the bot's last worker reachable even when it has left the registry, so that the
        // new thread can wait for its end before polling.
        worker->previous = std::move(newest);
        newest = worker;
        inner_->registry[id] = Inner::Entry{worker->generation, worker};
    }
    // Queued work holds only a weak reference and does nothing if the service is gone before it
    // runs.
    std::weak_ptr<Inner> weak = inner_;
    inner_->run([weak, worker] {
        auto inner = weak.lock();
        if (!inner) return;
        const BotService service(inner);
        // A worker that gets no thread must still mark itself as left, or a successor would wait
        // for it forever.
        if (worker->stopped() || !runtime_allows(service, worker->bot_id)) {
            inner->leave_registry(*worker);
            worker->previous.reset();
            worker->mark_left();
            return;
        }
        {
            std::lock_guard lock(worker->mutex);
            // A stop may have arrived since the check above, and its uncount then found nothing to
            // take back. Such a worker stays uncounted, but its thread still starts and leaves the
            // usual way.
            if (!worker->stop) {
                worker->counted = true;
                ++inner->waiting_workers;
            }
        }
        // Held apart from Inner because the thread reports its end here after it has given up
        // Inner.
        auto threads = inner->threads;
        {
            std::lock_guard lock(threads->mutex);
            // Raised before the thread exists; otherwise shutdown could read 0 while a thread is
            // about to start.
            ++threads->running;
        }
        std::thread([inner = std::move(inner), worker, threads]() mutable {
            platform::set_thread_name("qp-bot-" + std::to_string(worker->bot_id));
            {
                // Limits the thread's own reference to this block. It is released before mark_left
                // and before running drops, so a thread that shutdown no longer counts has already
                // let go of Inner.
                auto held = std::move(inner);
                if (worker->previous) worker->previous->wait_until_left();
                // Drops the finished predecessor, so that restarts do not build up an ever longer
                // chain of workers.
                worker->previous.reset();
                poll_updates(held, *worker);
                // Matters when polling ended without a stop. After stop_worker the entry is
                // already gone or belongs to a newer generation, and the worker is already
                // uncounted.
                held->leave_registry(*worker);
                held->uncount(*worker);
            }
            worker->mark_left();
            std::lock_guard lock(threads->mutex);
            --threads->running;
            threads->changed.notify_all();
        }).detach();
    });
}

// Does not wait for the thread. The entry is removed first, so a start_worker right afterwards can
// register a successor; a bot without an entry is left alone.
void BotService::stop_worker(std::int64_t id) const {
    std::shared_ptr<Worker> worker;
    {
        std::lock_guard lock(inner_->registry_mutex);
        const auto found = inner_->registry.find(id);
        if (found == inner_->registry.end()) return;
        worker = found->second.worker;
        inner_->registry.erase(found);
    }
    worker->request_stop();
    inner_->uncount(*worker);
}

void BotService::shutdown() const {
    inner_->close_registry();
    // Transfers of commands still running end too: the application is going away.
    inner_->client->stop();
    auto& threads = *inner_->threads;
    std::unique_lock lock(threads.mutex);
    // Returns after 3 s even if threads are still running; each of those keeps Inner alive through
    // its own reference until it leaves.
    inner_->clock->wait_for(lock, threads.changed, kShutdownWait, [&] { return threads.running == 0; });
}

// Reads the row afresh on each call, so a worker's first look sees what update_bot has just
// written.
Result<BotRuntime> BotService::bot_runtime(std::int64_t id) const {
    auto connection = QP_TRY(inner_->database.connect());
    auto statement =
        QP_TRY(connection.prepare("SELECT token_reference,update_offset,enabled FROM telegram_bots WHERE id=?1"));
    statement.bind(1, id);
    if (!QP_TRY(statement.step())) return fail("Query returned no rows");
    return BotRuntime{statement.text(0), statement.int64(1), statement.boolean(2)};
}

// Makes one attempt: without a connection or statement it returns silently, and a failed write is
// only logged. error_code drops the detail after the colon before the text reaches the row.
void BotService::set_error(std::int64_t id, const std::string& error) const {
    auto connection = inner_->database.connect();
    if (!connection) return;
    auto statement = connection->prepare("UPDATE telegram_bots SET status='error',last_error=?1 WHERE id=?2");
    if (!statement) return;
    statement->bind(1, error_code(error)).bind(2, id);
    ignore_logged(statement->run(), "Marking a bot as failed");
}

Result<BotMessage> BotService::store_outgoing(std::int64_t bot_id, const std::string& chat_id, const Json& sent,
                                              const std::string& sent_by) const {
    const auto now = std::chrono::duration_cast<std::chrono::nanoseconds>(
        inner_->clock->system_now().time_since_epoch());
    // Splits the time into whole seconds and a rest: 1.25 s gives 1 and 250000000 ns. floor rounds
    // down even before 1970, so the rest stays between 0 and 999999999 and fits 32 bits.
    const auto seconds = std::chrono::floor<std::chrono::seconds>(now);
    const auto created_at = logging::format_utc_time(seconds.count(),
                                                     static_cast<std::uint32_t>((now - seconds).count()));
    return bots::store_outgoing(inner_->database, bot_id, chat_id, sent, sent_by, *inner_->random, created_at);
}

std::vector<std::int64_t> BotService::registered_workers() const {
    std::lock_guard lock(inner_->registry_mutex);
    std::vector<std::int64_t> ids;
    for (const auto& [id, entry] : inner_->registry) ids.push_back(id);
    return ids;
}

// Counts workers not yet asked to stop, so it can read 0 while threads are still leaving; shutdown
// waits for threads->running instead.
std::size_t BotService::running_workers() const { return inner_->waiting_workers.load(); }

}  // namespace qp::bots
