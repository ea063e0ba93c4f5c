// The bot runtime's long-lived handle: the Bot API client every bot call shares, the registry of running
// bot workers, and the bot records. Each enabled bot has one worker thread that long-polls the Bot API
// (poller.cpp) and hands every update to the intake, which stores it together with the offset past it.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ai/ai_service.hpp"
#include "bots/bot_answers.hpp"
#include "bots/bot_api.hpp"
#include "bots/bot_records.hpp"
#include "bots/conversations.hpp"
#include "bots/slash_commands.hpp"
#include "common/clock.hpp"
#include "common/random.hpp"
#include "common/result.hpp"
#include "db/database.hpp"
#include "http/async_client.hpp"
#include "http/cancel_token.hpp"
#include "logging/diagnostic_logger.hpp"
#include "platform/shell.hpp"
#include "update/update_runtime.hpp"

namespace qp::bots {

// Fixed at construction. Only the test build changes the address and the trusted certificates.
struct BotOptions {
    std::string base_url = kBotApiBaseUrl;
    std::optional<std::filesystem::path> ca_bundle;
    std::chrono::milliseconds timeout = kBotApiTimeout;
    // Builds the client; the default is the asynchronous libcurl client. A failure ends the start-up.
    std::function<Result<std::shared_ptr<http::AsyncClient>>(http::CurlClientOptions)> make_client;
    // Where follow-up work runs (a connect's keychain and store work, a new worker's first look at its
    // row before it gets a thread of its own); without one it runs on the calling thread.
    std::function<void(std::function<void()>)> post;
    std::shared_ptr<Random> random;
    // Pauses after failed polls and the bound of the shutdown run on it.
    std::shared_ptr<Clock> clock;
};

struct Worker;

// What a worker needs of its bot's row.
struct BotRuntime {
    std::string token_reference;
    std::int64_t update_offset = 0;
    bool enabled = false;
};

class BotService {
public:
    static Result<BotService> initialize(platform::Shell& shell, const db::Database& database,
                                         const logging::DiagnosticLogger& logger, const ai::AiService& ai,
                                         const update::UpdateRuntime& update, BotOptions options = {});

    // One Bot API call. `done` runs once, on the client's thread, with the answer's result or the code.
    void api(const std::string& token, const std::string& method, const Json& parameters,
             std::function<void(ApiResult)> done, http::CancelToken cancel = {}) const;

    void connect(const BotConnectInput& input, std::function<void(Result<TelegramBot>)> done) const;
    void test_token(const std::string& token, std::function<void(Status)> done) const;
    Result<TelegramBot> update_bot(std::int64_t id, const std::string& local_name, bool enabled,
                                   std::optional<std::int64_t> ai_agent_id, const std::string& ai_mode) const;
    Status remove_bot(std::int64_t id) const;
    Result<TelegramBot> get_bot(std::int64_t id) const;
    Result<std::vector<TelegramBot>> list_bots() const;
    Result<std::string> bot_token(std::int64_t id) const;

    Result<std::vector<BotMessage>> list_messages(std::int64_t bot_id, const std::string& chat_id,
                                                  std::uint32_t limit) const;
    Result<std::vector<BotConversation>> list_conversations(std::optional<std::int64_t> bot_id,
                                                            const std::string& search) const;
    Result<std::vector<BotSubscriber>> list_subscribers(std::optional<std::int64_t> bot_id,
                                                        const std::string& search) const;
    Status update_subscriber(std::int64_t bot_id, const std::string& user_id, const std::vector<std::string>& tags,
                             bool opted_out) const;
    Status set_conversation_state(std::int64_t bot_id, const std::string& chat_id, bool ai_paused,
                                  bool needs_human) const;
    Result<std::vector<std::string>> active_chat_ids(std::int64_t bot_id) const;

    // One update as the worker received it, its offset committed with what it stored. Fails when the store
    // failed for now (busy, locked, an I/O error, a full disk) or not even the offset could be written;
    // nothing of the update was done then, and it comes again.
    Status handle_update(std::int64_t bot_id, const std::string& token, const Json& update) const;
    // The reaction to a stored incoming message with text, and to a button press. Both run after the
    // update's offset is durable, so at most once.
    Status automatic_response(std::int64_t bot_id, const std::string& token, const std::string& chat_id,
                              const std::string& text) const;
    Status handle_callback_action(std::int64_t bot_id, const std::string& token, const Json& query) const;
    // The reply of the first enabled keyword rule matching the text, most recently updated first.
    Result<std::optional<AnswerCandidate>> match_rule(std::int64_t bot_id, const std::string& text) const;
    // Replaces the bot's menu on Telegram with its enabled commands.
    void publish_commands(std::int64_t bot_id, std::function<void(Status)> done) const;
    // Saves a command, then republishes the menu of the bot that owns it; a refused publish is the
    // answer, though the row stays. With an id the row keeps its bot.
    void save_command(std::optional<std::int64_t> id, BotCommand command,
                      std::function<void(Result<BotCommand>)> done) const;
    void delete_command(std::int64_t id, std::function<void(Status)> done) const;
    // Runs one button action for one chat; `presser` is the Telegram user who pressed the button.
    Status execute_callback_step(std::int64_t bot_id, const std::string& token, const std::string& chat_id,
                                 const BotCallbackAction& action, const std::string& presser) const;
    // The operator's reply from the inbox, with its buttons; answers the stored message.
    void send_text(std::int64_t bot_id, const std::string& chat_id, const std::string& text, KeyboardRows rows,
                   std::function<void(Result<BotMessage>)> done) const;
    // The one writer of messages sent through a bot; `sent` is the send call's result.
    Result<BotMessage> store_outgoing(std::int64_t bot_id, const std::string& chat_id, const Json& sent,
                                      const std::string& sent_by) const;

    // Sends a broadcast to every active chat of its bot, claiming each before its send; `done` runs once,
    // on the run's own thread, when the run ends. A second start of a running broadcast is refused.
    void run_broadcast(std::int64_t id, std::function<void(Status)> done) const;
    // Looks for due broadcasts every 30 seconds until shutdown; the start-up calls it once.
    void start_scheduler() const;

    void start_worker(std::int64_t id) const;
    void stop_worker(std::int64_t id) const;
    Result<BotRuntime> bot_runtime(std::int64_t id) const;
    // Records a worker failure on the bot's row; never reports anything itself.
    void set_error(std::int64_t id, const std::string& error) const;

    // Stops every worker, aborts their transfers and waits up to 3 s for them to leave; no worker starts
    // afterwards. Every exit path calls it before the store closes; the last handle's release does too.
    void shutdown() const;

    // The ids with a registered worker, ascending; for tests and diagnostics.
    std::vector<std::int64_t> registered_workers() const;
    // How many worker tasks are still waiting for their stop.
    std::size_t running_workers() const;

    struct Inner;

private:
    // Held by the handles handed out, never by the workers: its end is the release of the last handle,
    // which the workers' own references would otherwise keep from ever coming.
    struct Owner;
    Status send_broadcast(std::int64_t id) const;
    friend void poll_updates(const std::shared_ptr<Inner>& inner, Worker& worker);
    explicit BotService(std::shared_ptr<Inner> inner, std::shared_ptr<Owner> owner = {})
        : inner_(std::move(inner)), owner_(std::move(owner)) {}
    std::shared_ptr<Inner> inner_;
    std::shared_ptr<Owner> owner_;
};

}  // namespace qp::bots
