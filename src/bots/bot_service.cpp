#include "bots/bot_service.hpp"

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>

#include "common/utf8.hpp"
#include "secrets/secret_store.hpp"

namespace qp::bots {

namespace {

constexpr std::size_t kMaxLocalNameBytes = 100;
constexpr std::size_t kMaxErrorCharacters = 80;

// The single-value stop signal of one worker. The registry holds the sending side; stop or close wakes
// the worker's waiter once, and a worker that looks after either has been sent treats it as stop.
class StopChannel {
public:
    void stop() { finish(); }
    void close() { finish(); }
    bool stopped() const {
        std::lock_guard lock(mutex_);
        return done_;
    }
    // Runs `waiter` once the channel is stopped or closed, at once if it already is.
    void on_stop(std::function<void()> waiter) {
        {
            std::lock_guard lock(mutex_);
            if (!done_) {
                waiters_.push_back(std::move(waiter));
                return;
            }
        }
        waiter();
    }

private:
    void finish() {
        std::vector<std::function<void()>> waiters;
        {
            std::lock_guard lock(mutex_);
            if (done_) return;
            done_ = true;
            waiters.swap(waiters_);
        }
        for (auto& waiter : waiters) waiter();
    }
    mutable std::mutex mutex_;
    bool done_ = false;
    std::vector<std::function<void()>> waiters_;
};

struct Entry {
    std::uint64_t generation = 0;
    std::shared_ptr<StopChannel> channel;
};

std::string error_code(const std::string& error) {
    const auto code = error.substr(0, error.find(':'));
    return first_characters(code, kMaxErrorCharacters);
}

}  // namespace

struct BotService::Inner {
    platform::Shell* shell;
    db::Database database;
    logging::DiagnosticLogger logger;
    ai::AiService ai;
    update::UpdateRuntime update;
    std::shared_ptr<http::AsyncClient> client;
    std::string base_url;
    std::chrono::milliseconds timeout;
    std::function<void(std::function<void()>)> post;
    std::shared_ptr<Random> random;

    mutable std::mutex registry_mutex;
    std::map<std::int64_t, Entry> registry;
    std::uint64_t next_generation = 0;
    std::atomic<std::size_t> waiting_workers{0};

    Inner(platform::Shell& shell_, db::Database database_, logging::DiagnosticLogger logger_, ai::AiService ai_,
          update::UpdateRuntime update_, std::shared_ptr<http::AsyncClient> client_, BotOptions options)
        : shell(&shell_),
          database(std::move(database_)),
          logger(std::move(logger_)),
          ai(std::move(ai_)),
          update(std::move(update_)),
          client(std::move(client_)),
          base_url(std::move(options.base_url)),
          timeout(options.timeout),
          post(std::move(options.post)),
          random(options.random ? std::move(options.random) : Random::system()) {}

    ~Inner() {
        std::vector<std::shared_ptr<StopChannel>> channels;
        {
            std::lock_guard lock(registry_mutex);
            for (auto& [id, entry] : registry) channels.push_back(entry.channel);
            registry.clear();
        }
        for (auto& channel : channels) channel->stop();
    }

    void run(std::function<void()> job) const {
        if (post) post(std::move(job));
        else job();
    }
};

namespace {

// The worker leaves its entry only while the entry is still its own: after a stop and a new start the
// entry belongs to the new worker, which must keep running alone.
void leave_registry(BotService::Inner& inner, std::int64_t id, std::uint64_t generation) {
    std::lock_guard lock(inner.registry_mutex);
    const auto found = inner.registry.find(id);
    if (found != inner.registry.end() && found->second.generation == generation) inner.registry.erase(found);
}

}  // namespace

Result<BotService> BotService::initialize(platform::Shell& shell, const db::Database& database,
                                          const logging::DiagnosticLogger& logger, const ai::AiService& ai,
                                          const update::UpdateRuntime& update, BotOptions options) {
    // The token travels in the request path, so plain HTTP is never an option.
    if (!options.base_url.starts_with("https://")) return fail("BOT_CLIENT_UNAVAILABLE");
    http::CurlClientOptions client_options;
    client_options.ca_bundle = options.ca_bundle;
    client_options.user_agent = kBotUserAgent;
    auto client = options.make_client ? options.make_client(std::move(client_options))
                                      : http::AsyncClient::create(std::move(client_options));
    if (!client || !*client) return fail("BOT_CLIENT_UNAVAILABLE");
    BotService service(
        std::make_shared<Inner>(shell, database, logger, ai, update, std::move(*client), std::move(options)));
    for (const auto& bot : QP_TRY(service.list_bots())) {
        if (bot.enabled) service.start_worker(bot.id);
    }
    return service;
}

void BotService::api(const std::string& token, const std::string& method, const Json& parameters,
                     std::function<void(ApiResult)> done, http::CancelToken cancel) const {
    auto request = api_request(inner_->base_url, token, method, parameters, inner_->timeout);
    request.cancel = std::move(cancel);
    inner_->client->start(std::move(request), [done = std::move(done)](std::expected<http::Response, http::Error> answer) {
        done(api_result(answer));
    });
}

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
            if (id == nullptr || !id->is_number_integer() ||
                (id->is_number_unsigned() && id->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX))) {
                done(fail("BOT_RESPONSE_INVALID"));
                return;
            }
            const auto telegram_id = std::to_string(id->get<std::int64_t>());
            const auto username = me.contains("username") && me["username"].is_string()
                                      ? me["username"].get<std::string>()
                                      : std::string();
            const auto display_name = me.contains("first_name") && me["first_name"].is_string()
                                          ? me["first_name"].get<std::string>()
                                          : input.local_name;
            auto& inner = *service.inner_;
            const auto reference = uuid_v4(*inner.random);
            if (auto stored = secrets::set(secrets::kBotService, reference, token); !stored) {
                done(fail(std::move(stored).error()));
                return;
            }
            bool opened = false;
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
                return connection.query_int("SELECT last_insert_rowid()");
            }();
            if (!inserted) {
                // A failure of this removal leaves an orphaned item, which is still better than a row
                // without its token; the answer is the store's failure either way.
                (void)secrets::remove(secrets::kBotService, reference);
                done(fail(opened ? "BOT_SAVE_FAILED:" + inserted.error() : inserted.error()));
                return;
            }
            service.start_worker(*inserted);
            done(service.get_bot(*inserted));
        });
    });
}

Result<TelegramBot> BotService::update_bot(std::int64_t id, const std::string& local_name, bool enabled,
                                           std::optional<std::int64_t> ai_agent_id, const std::string& ai_mode) const {
    const auto name = trim_white_space(local_name);
    if (name.empty() || !valid_ai_mode(ai_mode)) return fail("BOT_SETTINGS_INVALID");
    {
        auto connection = QP_TRY(inner_->database.connect());
        auto statement = QP_TRY(connection.prepare(
            "UPDATE telegram_bots SET local_name=?1,enabled=?2,ai_agent_id=?3,ai_mode=?4,updated_at=CURRENT_TIMESTAMP,"
            "status=CASE WHEN ?2=0 THEN 'disabled' ELSE status END WHERE id=?5"));
        statement.bind(1, name).bind(2, enabled).bind(3, ai_agent_id).bind(4, ai_mode).bind(5, id);
        QP_CHECK(statement.run());
    }
    if (enabled) start_worker(id);
    else stop_worker(id);
    return get_bot(id);
}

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

void BotService::start_worker(std::int64_t id) const {
    auto channel = std::make_shared<StopChannel>();
    std::uint64_t generation = 0;
    {
        std::lock_guard lock(inner_->registry_mutex);
        if (inner_->registry.contains(id)) return;
        generation = ++inner_->next_generation;
        inner_->registry[id] = Entry{generation, channel};
    }
    std::weak_ptr<Inner> weak = inner_;
    inner_->run([weak, id, generation, channel] {
        auto inner = weak.lock();
        if (!inner || channel->stopped()) {
            if (inner) leave_registry(*inner, id, generation);
            return;
        }
        const BotService service(inner);
        const auto runtime = service.bot_runtime(id);
        if (!runtime || !runtime->enabled) {
            leave_registry(*inner, id, generation);
            return;
        }
        // The poll cycle takes this place; until then the worker holds no thread while it waits.
        ++inner->waiting_workers;
        channel->on_stop([weak, id, generation] {
            auto inner = weak.lock();
            if (!inner) return;
            --inner->waiting_workers;
            leave_registry(*inner, id, generation);
        });
    });
}

void BotService::stop_worker(std::int64_t id) const {
    std::shared_ptr<StopChannel> channel;
    {
        std::lock_guard lock(inner_->registry_mutex);
        const auto found = inner_->registry.find(id);
        if (found == inner_->registry.end()) return;
        channel = found->second.channel;
        inner_->registry.erase(found);
    }
    channel->stop();
}

Result<BotRuntime> BotService::bot_runtime(std::int64_t id) const {
    auto connection = QP_TRY(inner_->database.connect());
    auto statement =
        QP_TRY(connection.prepare("SELECT token_reference,update_offset,enabled FROM telegram_bots WHERE id=?1"));
    statement.bind(1, id);
    if (!QP_TRY(statement.step())) return fail("Query returned no rows");
    return BotRuntime{statement.text(0), statement.int64(1), statement.boolean(2)};
}

void BotService::set_error(std::int64_t id, const std::string& error) const {
    auto connection = inner_->database.connect();
    if (!connection) return;
    auto statement = connection->prepare("UPDATE telegram_bots SET status='error',last_error=?1 WHERE id=?2");
    if (!statement) return;
    statement->bind(1, error_code(error)).bind(2, id);
    (void)statement->run();
}

std::vector<std::int64_t> BotService::registered_workers() const {
    std::lock_guard lock(inner_->registry_mutex);
    std::vector<std::int64_t> ids;
    for (const auto& [id, entry] : inner_->registry) ids.push_back(id);
    return ids;
}

std::size_t BotService::running_workers() const { return inner_->waiting_workers.load(); }

}  // namespace qp::bots
