// The service's shared state and the functions the receiver, watchdog and routing run on it.
// Internal to the telegram module: other modules go through TelegramService.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "common/clock.hpp"
#include "telegram/account_lanes.hpp"
#include "telegram/send_outcomes.hpp"
#include "telegram/td_api.hpp"
#include "telegram/work_queue.hpp"
#include "telegram/telegram_service.hpp"

namespace qp::telegram {

// Texts kept for one client id that is not registered yet. TDLib only talks to ids it handed out,
// but a flood of texts before registration must not grow memory without bound.
inline constexpr std::size_t kPendingTextLimit = 10'000;

// Rule and AI replies for a burst of messages wait on their account's lane; a full lane drops the newest
// hand-off. A lane's thread ends after this long without work.
inline constexpr std::size_t kAutomationQueueLimit = 10'000;
inline constexpr std::chrono::milliseconds kAutomationLinger{10'000};
inline constexpr std::size_t kNoticeThreads = 2;
inline constexpr std::size_t kNoticeQueueLimit = 1'000;

struct ClientRecord {
    std::int64_t account_id = 0;
};

// How a request or a send that waits for TDLib is settled: called once, on the thread that settled it (the
// receiver, a timer of the service's clock, or the caller's own when nothing could be sent). It only hands
// the result on: heavy work or a blocking request there would hold up every account's answers.
using Completion = std::function<void(Result<Json>)>;

// One request waiting for TDLib's answer. The answer, the time-out and the service's end race for it;
// whichever claims it first completes it, and the others leave it alone.
struct AnswerSlot {
    // A sendMessage: the receiver registers a pending answer as a send awaiting Telegram's verdict.
    bool awaits_send_outcome = false;
    Completion complete;

    bool claim() { return !claimed_.exchange(true); }
    // The time-out's timer, set once the slot is registered and cancelled by whoever settles it first.
    void arm(std::shared_ptr<Timer> timeout) {
        std::lock_guard lock(mutex_);
        timeout_ = std::move(timeout);
    }
    void disarm() {
        std::lock_guard lock(mutex_);
        if (timeout_) timeout_->cancel();
    }

private:
    std::atomic<bool> claimed_{false};
    std::mutex mutex_;
    std::shared_ptr<Timer> timeout_;
};

template <class Map>
struct Registry {
    std::mutex mutex;
    Map map;
};

struct PendingTexts {
    std::unordered_map<std::int32_t, std::deque<std::string>> texts;
    // Ids whose client TDLib has closed: their late texts are dropped instead of kept.
    std::unordered_set<std::int32_t> released;
    // Ids whose overflow has been logged once already.
    std::unordered_set<std::int32_t> overflow_logged;
};

// Clients taken out of service while TDLib still holds them open: one replaced by a reconnect, or all
// of them after a database restore. Their texts are dropped, except the report that one has closed.
struct RetiringClients {
    std::unordered_map<std::int32_t, std::int64_t> clients;
    // Accounts whose new client asked for its parameters while the old one still held the session
    // directory; TDLib cannot open the same database twice, so they are sent once the old one closes.
    std::unordered_set<std::int64_t> deferred;
};

inline constexpr const char* kNotConnectedText = "The Telegram account is not connected to TDLib. Reconnect it first.";

inline constexpr const char* kRestartAfterRestore =
    "The database was restored. Restart QuillPoster to reconnect Telegram accounts.";

// Opened once TDLib has loaded (or failed to) and the stored accounts have their clients. The library loads
// on a thread of its own, off the path to the bridge's first answer; whatever needs TDLib or the accounts'
// clients waits here first, so nobody sees TDLib as unavailable while it is still loading.
class LoadLatch {
public:
    void open();
    // Returns at once on the loading thread itself, which starts the accounts behind the load.
    void wait() const;

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable opened_;
    bool open_ = false;
};

struct TelegramService::Inner : std::enable_shared_from_this<TelegramService::Inner> {
    platform::Shell* shell = nullptr;
    db::Database database;
    logging::DiagnosticLogger logger;
    std::filesystem::path data_directory;
    ServiceOptions options;

    // Written once by the loading thread before `loaded` opens; read only after it.
    std::shared_ptr<const TdApi> td;
    std::optional<std::filesystem::path> library_path;
    std::optional<std::string> load_error;
    LoadLatch loaded;
    // Where the library is looked for, and whether its load has been started (once).
    std::vector<std::filesystem::path> candidates;
    std::once_flag load_once;
    std::atomic<bool> load_begun{false};

    Registry<std::unordered_map<std::int32_t, ClientRecord>> clients;
    Registry<std::unordered_map<std::int64_t, std::int32_t>> accounts;
    Registry<PendingTexts> pending;
    Registry<std::unordered_map<std::string, std::shared_ptr<AnswerSlot>>> requests;
    Registry<std::unordered_map<std::int64_t, std::string>> qr_links;
    Registry<std::unordered_map<std::int64_t, std::int64_t>> connected_since;
    // Sends whose message TDLib holds as pending, by (account, chat, temporary id).
    Registry<SendExpectations> sends;
    Registry<RetiringClients> retiring;

    // Held while an operation sends a request and stores the state it leads to, and while the receiver
    // stores a state TDLib reported: TDLib may answer before the operation has stored its own state, and
    // that answer is the newer one.
    std::mutex state_writes;

    // The Telegram user ids of the stored accounts, refreshed whenever an account changes. The receiver
    // reads it for every incoming message, so it is kept here rather than read from the store.
    Registry<std::unordered_set<std::string>> own_users;
    // The automatic responders' work, one account after another on each account's lane, and the
    // new-message notifications on a few threads of their own.
    AccountLanes automation{"qp-auto", kAutomationQueueLimit, kAutomationLinger};
    WorkQueue notices{"qp-notices", kNoticeThreads, kNoticeQueueLimit};

    std::atomic<bool> shutdown{false};
    // Wakes the watchdog from its pause when the service goes away. Shared with the watchdog's thread,
    // which holds the state itself only weakly.
    std::shared_ptr<StopSignal> watchdog_stop = std::make_shared<StopSignal>();
    // Set once a database restore has replaced the file: the account ids held here belong to the old
    // data, so every client is closed and none is started until the application restarts.
    std::atomic<bool> stopped_by_restore{false};

    Inner(platform::Shell* shell, db::Database database, logging::DiagnosticLogger logger,
          std::filesystem::path data_directory, ServiceOptions options)
        : shell(shell), database(std::move(database)), logger(std::move(logger)),
          data_directory(std::move(data_directory)), options(std::move(options)) {}
    // Sets the shutdown flag, stops the watchdog and asks TDLib to close every registered client.
    ~Inner();
};

using TelegramInner = TelegramService::Inner;

// The state behind a handle: for the runtime's own files and its white-box tests, never for other modules,
// which use the narrow interfaces.
inline const std::shared_ptr<TelegramInner>& state_of(const TelegramService& service) { return service.inner_; }

// The receiving end of TDLib: answers, buffered texts and routing by type.
Status handle_tdlib_message(TelegramInner& state, const std::string& text);
Status route_update(TelegramInner& state, std::int64_t account_id, const Json& message);

Status send_for_account(TelegramInner& state, std::int64_t account_id, const Json& request);
// A request made on behalf of a caller: its refusals carry the texts the caller shows.
Status send_from_service(TelegramInner& state, std::int64_t account_id, const Json& request);
// Sends the request and returns at once; done follows with TDLib's answer ("error" answers as their error
// text), the time-out, or the sending error. A send marked as awaiting its outcome lets the receiver record
// the pending message before the answer is handed over.
void start_request(TelegramInner& state, std::int64_t account_id, Json request, bool awaits_send_outcome,
                   Completion done);
// The blocking form: waits for start_request's completion.
Result<Json> await_answer(TelegramInner& state, std::int64_t account_id, Json request, bool awaits_send_outcome);
// Runs start with a completion that wakes the calling thread, and waits for it. The work's own time-outs
// end every wait, so this one has none.
Result<Json> wait_for(const std::function<void(Completion)>& start);
// wait_for in two steps: start runs now, and the function returned waits for its result. Called once.
std::function<Result<Json>()> start_waiting(const std::function<void(Completion)>& start);
// A caller's callback as a completion: the result is handed to the service's continuation executor, never
// run on the thread that settled it.
Completion continue_on_executor(const TelegramInner& state, std::function<void(Result<Json>)> reply);
// TDLib's answer to a request: an "error" object becomes its error text.
Result<Json> answer_result(Json answer);
// One of the few requests TDLib answers at once on the calling thread, with no client and no round trip
// through the receiver; answered like a request.
Result<Json> execute_now(const TelegramInner& state, const Json& request);
// The service's end: every request still waiting answers the time-out (no answer came) and every send
// still waiting for its verdict answers that the account is not connected (its client is gone).
void settle_waits_at_end(TelegramInner& state);
std::optional<std::int32_t> client_of(TelegramInner& state, std::int64_t account_id);
Result<std::int32_t> create_client(TelegramInner& state, std::int64_t account_id);
// Drops both registry entries of an account whose client TDLib has closed.
void release_client(TelegramInner& state, std::int64_t account_id);
// Takes the account's client out of service and asks TDLib to close it; nothing waits for that.
void retire_client(TelegramInner& state, std::int64_t account_id);
// A text of a retired client: dropped, unless it reports the client closed.
void handle_retired_text(TelegramInner& state, std::int32_t client, const Json& message);
// Closes every client for good after a database restore.
void stop_after_restore(TelegramInner& state);
// Sends the parameters that a new client asked for while its predecessor was still closing.
void send_deferred_parameters(TelegramInner& state, std::int64_t account_id);
// Gives an account whose parameters failed only because the credential store was locked or unreachable
// a new client once its secrets read again; any other account is left alone. Run by the watchdog.
void recover_from_unavailable_store(TelegramInner& state, const TelegramAccount& account);

void emit_event(TelegramInner& state, std::string_view event, const Json& payload);
void emit_account(TelegramInner& state, std::int64_t account_id);
// Reads the stored accounts' Telegram user ids into own_users; a failed read keeps the ids known before.
void refresh_own_users(TelegramInner& state);
void emit_chat_update(TelegramInner& state, std::int64_t account_id, const Json& update);
Status handle_user(TelegramInner& state, std::int64_t account_id, const Json& user);
Status handle_error(TelegramInner& state, std::int64_t account_id, const Json& error);
Status handle_connection_state(TelegramInner& state, std::int64_t account_id, const Json& update);
Status handle_authorization_state(TelegramInner& state, std::int64_t account_id, const Json& update);
Status handle_new_message(TelegramInner& state, std::int64_t account_id, const Json& update);

void restore_accounts(TelegramInner& state);
void log_line(TelegramInner& state, std::string_view level, std::string_view event, std::string_view message);

// Background threads. Each holds only a weak reference to the state.
void start_receiver(const std::shared_ptr<TelegramInner>& state);
void start_watchdog(const std::shared_ptr<TelegramInner>& state);
// One watchdog pass: nudges accounts that are signed in but offline, and those still initializing, and
// lets accounts that waited for a locked or unreachable credential store recover.
void watchdog_pass(TelegramInner& state);

// Threads of the runtime still running; lets a test wait until a dropped service has let go of TDLib.
int running_threads();
// Counts a thread of the runtime from its start to its end.
void thread_started();
void thread_ended();

}  // namespace qp::telegram
