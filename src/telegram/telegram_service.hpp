// The Telegram account runtime: TDLib loading, one client per stored account, the request router,
// update routing and the watchdog. A cheap handle over shared inner state; the receiver and watchdog
// threads hold only weak references, so dropping the last handle stops them and closes every client.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/json.hpp"
#include "common/result.hpp"
#include "db/database.hpp"
#include "logging/diagnostic_logger.hpp"
#include "platform/shell.hpp"
#include "telegram/account_store.hpp"
#include "telegram/interfaces.hpp"
#include "username_validation/username_rules.hpp"

namespace qp {
class Clock;
class Random;
}
namespace qp::update {
class UpdateRuntime;
}

namespace qp::telegram {

// What the accounts page shows about the loaded library.
struct RuntimeStatus {
    bool available = false;
    std::optional<std::string> library_path;
    std::optional<std::string> version;
    std::optional<std::string> error;
};

Json to_json(const RuntimeStatus& status);

// What the operator gives to add an account: a label and the API credentials Telegram issued.
struct BeginTelegramLoginInput {
    std::string label;
    std::int32_t api_id = 0;
    std::string api_hash;
};

struct ServiceOptions {
    std::chrono::milliseconds request_timeout{20'000};
    std::chrono::milliseconds watchdog_period{5'000};
    std::chrono::milliseconds removal_deadline{10'000};
    // Null: the operating system's clock. Every wait and time-out of the service, and the watchdog's
    // period, run on it.
    std::shared_ptr<Clock> clock;
    // Null: the operating system's entropy. Account uuids and request ids are drawn from it.
    std::shared_ptr<Random> random;
    // Null: the running executable; the library is looked for beside it.
    std::optional<std::filesystem::path> executable_path;
    // How long a send waits for Telegram's verdict on its message without any upload progress.
    std::chrono::milliseconds send_outcome_timeout{90'000};
    // The mandatory-update flag that delivery reads before sending; null: never set.
    std::shared_ptr<const update::UpdateRuntime> update;
    // The automatic responders, each handed every qualifying incoming text on a task of its own.
    std::vector<std::shared_ptr<const IncomingHandler>> incoming_handlers;
    // Where the callbacks of the asynchronous requests run (the application's blocking pool), so that a
    // callback may do heavy work or make blocking requests. Null: a thread of its own for each.
    std::function<void(std::function<void()>)> continuations;
    // The one-line text of a message in a new-message notification; empty: the notice shows none.
    std::function<std::string(const Json& message)> message_preview;
    // Binding TDLib holds the dynamic loader's locks for tens of milliseconds, and every thread start in
    // the process needs them. False: the library starts loading as the service is made. True: it waits for
    // begin_loading(), or for the first operation that needs it, so a start-up can start its own threads
    // first.
    bool defer_load = false;
};

class TelegramService final : public MessageSender,
                              public CampaignTextSender,
                              public RecipientResolver,
                              public ChatReader,
                              public Requests,
                              public ChatFiles {
public:
    // Never fails: a TDLib that cannot be loaded is recorded inside the service. Returns before the library
    // has loaded; every operation below waits for the load and the accounts' start behind it.
    static TelegramService initialize(platform::Shell& shell, const db::Database& database,
                                      const logging::DiagnosticLogger& logger,
                                      const std::filesystem::path& data_directory, ServiceOptions options);

    // Idempotent: an account that has a client keeps it.
    Result<std::int32_t> create_client(std::int64_t account_id) const;
    std::optional<std::int32_t> client_id(std::int64_t account_id) const;
    // The rows as the interface sees them: a pending QR link shows as the authorization hint.
    Result<std::vector<TelegramAccount>> accounts() const;
    db::Database database() const;
    RuntimeStatus runtime_status() const;
    // Starts loading TDLib unless it has begun already; returns at once.
    void begin_loading() const;
    bool loading_begun() const;

    // Fire-and-forget; the answer is routed by its type.
    Status send(std::int64_t account_id, Json request) const;
    // Awaits TDLib's answer; an "error" answer becomes the shared error text.
    Result<Json> request(std::int64_t account_id, Json request) const override;
    // A sendMessage answered only once Telegram has confirmed the message: the message under its final id.
    // A verdict that does not come within the send wait withdraws the message and answers the time-out.
    Result<Json> send_confirmed(std::int64_t account_id, Json send_message) const override;
    Result<Json> forward_confirmed(std::int64_t account_id, Json forward_messages) const override;
    // The same three without a waiting thread: each returns once its request is sent, and reply follows
    // on the continuation executor (ServiceOptions::continuations).
    void request_async(std::int64_t account_id, Json request, Reply reply) const override;
    void send_confirmed_async(std::int64_t account_id, Json send_message, Reply reply) const override;
    void forward_confirmed_async(std::int64_t account_id, Json forward_messages, Reply reply) const override;

    // Gives every stored account without a client a new one.
    void restore_accounts() const;
    // Emits "telegram-account-status" with the account's record.
    void emit(std::int64_t account_id) const;
    // Writes the account's audit row and its INFO line; a refused audit write leaves an ERROR line
    // naming the event instead of stopping the step.
    void audit(const std::string& event_type, std::int64_t account_id) const;

    // Sign-in: creating an account, then the operator's answers. Each answer checks its input and
    // sends one request; TDLib's reaction arrives as an authorization update or a last error.
    Result<TelegramAccount> begin_login(const BeginTelegramLoginInput& input) const;
    Status submit_phone(std::int64_t account_id, const std::string& phone) const;
    Status request_qr(std::int64_t account_id) const;
    Status submit_code(std::int64_t account_id, const std::string& code) const;
    Status resend_code(std::int64_t account_id) const;
    Status submit_password(std::int64_t account_id, const std::string& password) const;
    Status submit_email(std::int64_t account_id, const std::string& email) const;
    Status submit_email_code(std::int64_t account_id, const std::string& code) const;
    Status register_user(std::int64_t account_id, const std::string& first_name, const std::string& last_name) const;

    // Lifecycle.
    Result<std::vector<TelegramAccount>> set_active(std::int64_t account_id) const;
    Result<TelegramAccount> rename(std::int64_t account_id, const std::string& label) const;
    Status logout(std::int64_t account_id) const;
    // Waits (up to the removal deadline) for TDLib to close the client before deleting anything.
    Status remove(std::int64_t account_id) const;
    Status reconnect(std::int64_t account_id) const;

    // The application's stop: asks TDLib to close every client and waits, up to bound, until each has
    // reported itself closed, so that TDLib's threads are idle before the process ends. Then the receiver
    // and the watchdog stop. Answers false when some client did not close in time (logged).
    bool shut_down(std::chrono::milliseconds bound) const;

    // Campaign delivery: one text (Markdown, falling back to plain text) or one local file with a plain
    // caption. Answers the message id only once Telegram has confirmed the message.
    Result<std::string> send_campaign_text(std::int64_t account_id, const std::string& chat_id,
                                           const std::string& text) const override;
    Result<std::string> send_campaign_attachment(std::int64_t account_id, const std::string& chat_id,
                                                 const std::string& path, const std::string& caption,
                                                 const std::string& media_type) const override;
    Status cancel_message(std::int64_t account_id, const std::string& chat_id,
                          const std::string& message_id) const override;
    Result<Json> parse_campaign_markdown(std::int64_t account_id, const std::string& text) const override;
    Result<std::string> send_campaign_formatted(std::int64_t account_id, const std::string& chat_id,
                                                const Json& formatted) const override;

    Result<username_validation::UsernameResolution> resolve_username(std::int64_t account_id,
                                                                     const std::string& username) const override;
    Result<std::string> resolve_campaign_chat(std::int64_t account_id, const std::string& recipient_type,
                                              const std::string& value) const override;
    ChatLookup start_campaign_chat_lookup(std::int64_t account_id, const std::string& recipient_type,
                                          const std::string& value) const override;

    Result<Json> chat(std::int64_t account_id, std::int64_t chat_id) const override;
    Result<Json> user(std::int64_t account_id, std::int64_t user_id) const override;
    using AutoReplyChatContext = ChatContext;
    Result<ChatContext> auto_reply_chat_context(std::int64_t account_id, const std::string& chat_id) const override;

    Result<std::string> download_chat_file(std::int64_t account_id, std::int64_t file_id) const override;

    // Queues work on the account's automation lane, where the automatic responders' hand-offs of that
    // account run one after another, for a responder that continues later (after a wait or an answer from
    // elsewhere). False when the lane is full or stopping; the job is then dropped without running.
    bool post_automation(std::int64_t account_id, std::function<void()> job) const;

    struct Inner;
    // A handle for tasks started from the runtime's own threads, which hold the state itself.
    static TelegramService from_state(std::shared_ptr<Inner> inner) { return TelegramService(std::move(inner)); }

private:
    // The runtime's own files reach the state through state_of() (telegram/inner.hpp).
    friend const std::shared_ptr<Inner>& state_of(const TelegramService& service);
    explicit TelegramService(std::shared_ptr<Inner> inner) : inner_(std::move(inner)) {}
    // The state once TDLib has loaded and the stored accounts have their clients.
    Inner& ready() const;
    std::shared_ptr<Inner> inner_;
};

}  // namespace qp::telegram
