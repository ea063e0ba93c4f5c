/*
 * Loads TDLib once, normally on a thread of its own, and keeps track of which client serves which
 * stored account. Service calls that need the library go through ready(), which starts the load if
 * nothing has and waits on a latch opened after the receiver, the accounts' clients and the
 * watchdog have started. A request is registered under a random id before it is sent; its answer,
 * its time-out, a failed send and the end of the state then compete to complete it. Closing
 * clients move from the active maps to a retiring map until TDLib reports them closed. Shared maps
 * have a mutex each, released before messages are handled or callbacks run.
 */
#include "telegram/telegram_service.hpp"

#include <algorithm>
#include <cstdio>
#include <condition_variable>
#include <cstdlib>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "common/clock.hpp"
#include "common/fault.hpp"
#include "common/random.hpp"
#include "db/audit_log.hpp"
#include "platform/thread_name.hpp"
#include "telegram/account_secrets.hpp"
#include "telegram/inner.hpp"
#include "telegram/td_values.hpp"
#include "update/update_runtime.hpp"

namespace qp::telegram {

namespace {

constexpr const char* kUnavailable = "TDLib is unavailable.";

std::string unavailable_text(const TelegramInner& state) { return state.load_error.value_or(kUnavailable); }

// Set on the thread that loads TDLib and starts the accounts: what it calls must not wait for itself.
thread_local bool t_loading = false;

void begin_load(const std::shared_ptr<TelegramInner>& state);

// Ends the whole process with exit code 1. It can be reached from the loader thread, where there
// is no caller to hand an error to.
[[noreturn]] void fatal_startup(const char* text) {
    std::fprintf(stderr, "QuillPoster encountered a fatal startup error: %s\n", text);
    std::exit(1);
}

}  // namespace

// An empty optional becomes a JSON null, so all four keys are present whatever the state of the
// library.
Json to_json(const RuntimeStatus& status) {
    auto optional = [](const std::optional<std::string>& value) { return value ? Json(*value) : Json(nullptr); };
    return Json{{"available", status.available},
                {"libraryPath", optional(status.library_path)},
                {"version", optional(status.version)},
                {"error", optional(status.error)}};
}

// Runs when the last shared owner lets go. Waiters are settled before the clients are told to
// close, and they are settled even when TDLib never loaded, because the early return comes after
// that step.
TelegramService::Inner::~Inner() {
    shutdown = true;
    watchdog_stop->request_stop();
    settle_waits_at_end(*this);
    if (!td) return;
    std::lock_guard lock(accounts.mutex);
    for (const auto& [account, client] : accounts.map) {
        (void)td->send(client, Json{{"@type", "close"}});
    }
}

// The result of the write is dropped on purpose: a log that cannot be written does not stop the
// step being logged.
void log_line(TelegramInner& state, std::string_view level, std::string_view event, std::string_view message) {
    (void)state.logger.write(level, event, message);
}

void LoadLatch::open() {
    {
        // The flag changes under the mutex so that a waiter which has just found it false cannot
        // miss the notification before it goes to sleep. The notification itself needs no lock.
        std::lock_guard lock(mutex_);
        open_ = true;
    }
    opened_.notify_all();
}

void LoadLatch::wait() const {
    // The latch opens after load_and_start returns, so a wait on the loading thread would never
    // end. Code called from there therefore sees the state while it is still being built.
    if (t_loading) return;
    std::unique_lock lock(mutex_);
    opened_.wait(lock, [this] { return open_; });
}

TelegramService::Inner& TelegramService::ready() const {
    // Whatever needs TDLib before the start-up asked for it starts the load itself.
    if (!inner_->load_begun.load()) begin_load(inner_);
    // On the loading thread load_begun is already true and wait() returns at once, so a nested
    // call neither re-enters call_once nor blocks. Other threads stay here until the load has
    // finished, whether it succeeded or failed.
    inner_->loaded.wait();
    return *inner_;
}

namespace {

// Loads TDLib and starts what runs on it: the receiver, the stored accounts' clients and the watchdog.
// The load runs at the priority of the start-up: binding holds the dynamic loader's locks, which every
// thread start in the process waits for, so a lowered priority would make those starts wait longer.
void load_and_start(const std::shared_ptr<TelegramInner>& state, const std::vector<std::filesystem::path>& candidates) {
    if (auto loaded = TdApi::load(candidates)) {
        // Before any client exists: TDLib's default verbosity writes secrets to standard error.
        loaded->first->quiet_logging();
        state->td = std::move(loaded->first);
        state->library_path = std::move(loaded->second);
    } else {
        // Logged before the next line moves the text away. A failed load is not fatal: td stays
        // null and load_error later explains why operations are refused.
        log_line(*state, "ERROR", "telegram_connection_unavailable", loaded.error());
        state->load_error = std::move(loaded.error());
    }
    // The receiver starts before the accounts are restored, so it is already running when the
    // first client is created. Without a library there is nothing to receive from.
    if (state->td) {
        try {
            start_receiver(state);
        } catch (const std::exception&) {
            fatal_startup("unable to start the TDLib receiver thread");
        }
    }
    // Takes the state directly instead of going through ready(). With no library it returns at
    // once and the stored accounts keep their rows unchanged.
    telegram::restore_accounts(*state);
    try {
        start_watchdog(state);
    } catch (const std::exception&) {
        fatal_startup("unable to start Telegram reconnect watchdog");
    }
}

// Binding TDLib's symbols takes the dynamic loader up to a few hundred milliseconds, so it happens on a
// thread of its own while the application goes on to answer the page.
void begin_load(const std::shared_ptr<TelegramInner>& state) {
    // Concurrent callers wait here until the loader thread has been launched, not until the load
    // is done; that second wait belongs to the latch. In the fallback without a thread, the whole
    // load runs inside this call.
    std::call_once(state->load_once, [&state] {
        // Set first: the fallback below loads on this thread, and what it calls must not start it again.
        state->load_begun = true;
        // Counted before the thread exists, so there is no moment at which it runs uncounted. The
        // catch block takes the count back if the launch fails.
        thread_started();
        try {
            // The thread owns a share of the state, which keeps it alive through the load even if
            // every service handle is dropped meanwhile.
            std::thread([loading = state, candidates = state->candidates]() mutable {
                platform::set_thread_name("quillposter-tdlib-loader");
                t_loading = true;
                load_and_start(loading, candidates);
                loading->loaded.open();
                // A service dropped meanwhile ends here, before the thread counts as gone.
                loading.reset();
                thread_ended();
            }).detach();
        } catch (const std::exception&) {
            thread_ended();
            // This thread belongs to the caller, so the flag is set for the duration of the load
            // and cleared afterwards. Left set, it would make later latch waits on this thread
            // return without waiting.
            t_loading = true;
            load_and_start(state, state->candidates);
            t_loading = false;
            state->loaded.open();
        }
    });
}

}  // namespace

void TelegramService::begin_loading() const { begin_load(inner_); }

bool TelegramService::loading_begun() const { return inner_->load_begun.load(); }

TelegramService TelegramService::initialize(platform::Shell& shell, const db::Database& database,
                                            const logging::DiagnosticLogger& logger,
                                            const std::filesystem::path& data_directory, ServiceOptions options) {
    // Read before options is moved into the state further down. A path given by the caller wins
    // over the one TdApi finds.
    auto executable = options.executable_path ? options.executable_path : TdApi::executable_path();
    if (!options.clock) options.clock = Clock::real();
    if (!options.random) options.random = Random::system();
    auto state = std::make_shared<Inner>(&shell, database, logger, data_directory, std::move(options));

    // A restore started before this point (none does, today) leaves the service stopped from the start.
    if (state->database.restored()) state->stopped_by_restore = true;
    // The clients to close are those the load starts, so a restore during the load waits for it.
    state->database.on_restored([weak = std::weak_ptr<Inner>(state)] {
        // The callback holds a weak pointer, so being registered with the database does not keep
        // the service alive. If the load was deferred and never asked for, it is started here,
        // since otherwise nothing would open the latch waited for next.
        if (auto strong = weak.lock()) {
            begin_load(strong);
            strong->loaded.wait();
            stop_after_restore(*strong);
        }
    });

    // Must be filled in before any load begins, because begin_load hands the loader a copy of this
    // list.
    state->candidates = TdApi::candidates(executable);
    if (!state->options.defer_load) begin_load(state);
    return TelegramService(std::move(state));
}

// Copies the id out under the lock, so callers can send to the client without holding the accounts
// mutex. Empty means the account has no active client.
std::optional<std::int32_t> client_of(TelegramInner& state, std::int64_t account_id) {
    std::lock_guard lock(state.accounts.mutex);
    const auto it = state.accounts.map.find(account_id);
    if (it == state.accounts.map.end()) return std::nullopt;
    return it->second;
}

// Returns the existing client if there is one, which lets restore_accounts run repeatedly without
// creating duplicates. A missing library or a restored database refuses a new client before any id
// is taken from TDLib.
Result<std::int32_t> create_client(TelegramInner& state, std::int64_t account_id) {
    if (auto existing = client_of(state, account_id)) return *existing;
    if (!state.td) return fail(unavailable_text(state));
    if (state.stopped_by_restore) return fail(kRestartAfterRestore);

    const std::int32_t client = state.td->create_client_id();
    {
        // The client-to-account entry goes in before the account-to-client one, so a client that
        // can be found by its account can already be traced back to it.
        std::lock_guard lock(state.clients.mutex);
        state.clients.map[client] = ClientRecord{account_id};
    }
    {
        std::lock_guard lock(state.accounts.mutex);
        state.accounts.map[account_id] = client;
    }
    QP_CHECK(AccountStore(state.database)
                 .update_state(account_id, std::string("initializing"), std::string("connecting"), std::nullopt,
                               std::optional<std::string>()));

    // Texts may already be held under this client id from before it was tied to an account. They
    // are moved out under the lock together with the id's other pending marks, then handled in
    // arrival order with the lock released.
    std::deque<std::string> buffered;
    {
        std::lock_guard lock(state.pending.mutex);
        auto it = state.pending.map.texts.find(client);
        if (it != state.pending.map.texts.end()) {
            buffered = std::move(it->second);
            state.pending.map.texts.erase(it);
        }
        state.pending.map.released.erase(client);
        state.pending.map.overflow_logged.erase(client);
    }
    for (const auto& text : buffered) {
        // One text that fails is logged and the rest are still handled; the client is kept either
        // way.
        if (auto handled = handle_tdlib_message(state, text); !handled) {
            log_line(state, "ERROR", "tdlib_message_failed", handled.error());
        }
    }
    emit_account(state, account_id);
    return client;
}

// Takes the account out of both maps and marks its client ids as released. The mutexes are taken
// one after another, never nested, so this adds no lock order for other code to respect.
void release_client(TelegramInner& state, std::int64_t account_id) {
    std::vector<std::int32_t> released;
    {
        std::lock_guard lock(state.clients.mutex);
        // Scans by account rather than looking up one id, so every client recorded for the account
        // goes. The iterator moves on through the result of erase, because the erased one is no
        // longer valid.
        for (auto it = state.clients.map.begin(); it != state.clients.map.end();) {
            if (it->second.account_id == account_id) {
                released.push_back(it->first);
                it = state.clients.map.erase(it);
            } else {
                ++it;
            }
        }
    }
    {
        std::lock_guard lock(state.accounts.mutex);
        state.accounts.map.erase(account_id);
    }
    {
        std::lock_guard lock(state.pending.mutex);
        for (auto client : released) state.pending.map.released.insert(client);
    }
    // Sends still waiting for a verdict from the closed client will never get one.
    abandon_sends(state, account_id);
}

// Closes an account's client in three steps: note it as retiring, release it, ask TDLib to close
// it. An account without a client is left alone.
void retire_client(TelegramInner& state, std::int64_t account_id) {
    const auto client = client_of(state, account_id);
    if (!client) return;
    // Known as retiring before it leaves the registries, so that its report of being closed is
    // recognised however soon it comes.
    {
        std::lock_guard lock(state.retiring.mutex);
        state.retiring.map.clients[*client] = account_id;
    }
    release_client(state, account_id);
    // If the close request could not be sent, no closed report will follow it. The entry is
    // removed because handle_retired_text would otherwise count this client as still closing and
    // hold back the account's deferred parameters.
    if (!state.td || !state.td->send(*client, Json{{"@type", "close"}})) {
        std::lock_guard lock(state.retiring.mutex);
        state.retiring.map.clients.erase(*client);
    }
}

// Looks for a single message from a retired client, the authorization state that says it is
// closed. Other texts from it are ignored.
void handle_retired_text(TelegramInner& state, std::int32_t client, const Json& message) {
    const auto* type = member(message, "@type");
    const auto* auth = at_pointer(message, "/authorization_state/@type");
    if (type == nullptr || *type != "updateAuthorizationState" || auth == nullptr || *auth != "authorizationStateClosed") {
        return;
    }
    std::optional<std::int64_t> resume;
    {
        std::lock_guard lock(state.retiring.mutex);
        auto& retiring = state.retiring.map;
        const auto it = retiring.clients.find(client);
        if (it == retiring.clients.end()) return;
        const auto account = it->second;
        retiring.clients.erase(it);
        // An account can have several clients closing. Say clients 3 and 5 both belong to account
        // 7: the report for 3 still finds 5 and resumes nothing, and the report for 5 finds none
        // left and resumes account 7 if it was deferred. Erasing the deferral in the same step
        // makes it resume once.
        const bool still_closing = std::any_of(retiring.clients.begin(), retiring.clients.end(),
                                               [&](const auto& entry) { return entry.second == account; });
        if (!still_closing && retiring.deferred.erase(account) > 0) resume = account;
    }
    // Called after the retiring mutex is released, so sending does not happen under the lock.
    if (resume) send_deferred_parameters(state, *resume);
}

void stop_after_restore(TelegramInner& state) {
    // Set before the clients are listed, so that create_client refuses new ones while the present
    // ones are being retired.
    state.stopped_by_restore = true;
    std::vector<std::int64_t> accounts;
    {
        std::lock_guard lock(state.accounts.mutex);
        // The ids are copied because retire_client takes the same mutex and erases from the same
        // map; calling it inside this loop would lock twice and invalidate the iterator.
        for (const auto& [account, client] : state.accounts.map) accounts.push_back(account);
    }
    for (const auto account : accounts) retire_client(state, account);
    log_line(state, "WARN", "telegram_stopped_after_restore",
             "The database was restored; Telegram clients stay closed until the application restarts.");
}

Status send_for_account(TelegramInner& state, std::int64_t account_id, const Json& request) {
    const auto client = client_of(state, account_id);
    if (!client) return fail("Telegram account is not connected to TDLib.");
    if (!state.td) return fail(kUnavailable);
    return state.td->send(*client, request);
}

namespace {

}  // namespace

// Success means the request was handed to TDLib, not that it was carried out. A caller that needs
// the answer uses start_request, which tags the request so that its answer can be recognised.
Status send_from_service(TelegramInner& state, std::int64_t account_id, const Json& request) {
    const auto client = client_of(state, account_id);
    if (!client) return fail(kNotConnectedText);
    if (!state.td) return fail(unavailable_text(state));
    return state.td->send(*client, request);
}

Result<std::int32_t> TelegramService::create_client(std::int64_t account_id) const {
    return telegram::create_client(ready(), account_id);
}

std::optional<std::int32_t> TelegramService::client_id(std::int64_t account_id) const {
    return client_of(ready(), account_id);
}

Result<std::vector<TelegramAccount>> TelegramService::accounts() const {
    auto rows = QP_TRY(AccountStore(ready().database).list());
    // The stored rows are read before this lock is taken. The link overwrites the hint in the
    // returned copy alone; nothing is written back to the database.
    std::lock_guard lock(ready().qr_links.mutex);
    for (auto& row : rows) {
        if (auto it = ready().qr_links.map.find(row.id); it != ready().qr_links.map.end()) {
            row.authorization_hint = it->second;
        }
    }
    return rows;
}

// Reads the state without ready(), so it neither starts the load nor waits for it.
db::Database TelegramService::database() const { return inner_->database; }

// Waits for the load to finish, so the page is not told that the library is unavailable merely
// because it is still loading.
RuntimeStatus TelegramService::runtime_status() const {
    RuntimeStatus status;
    status.available = ready().td != nullptr;
    // A file path can hold bytes that are not valid UTF-8, which JSON text cannot carry.
    if (ready().library_path) status.library_path = sanitize_utf8(ready().library_path->string());
    if (ready().td) status.version = ready().td->version();
    status.error = ready().load_error;
    return status;
}

Status TelegramService::send(std::int64_t account_id, Json request) const {
    return send_from_service(ready(), account_id, request);
}

// Runs a request synchronously, without a client or an account, and so without the id, slot and
// time-out that start_request needs.
Result<Json> execute_now(const TelegramInner& state, const Json& request) {
    if (!state.td) return fail(unavailable_text(state));
    auto answer = state.td->execute(request);
    if (!answer) return fail("TDLib gave no answer to " + request.value("@type", std::string("a request")) + ".");
    return answer_result(std::move(*answer));
}

Result<Json> answer_result(Json answer) {
    const auto* type = member(answer, "@type");
    // The string check comes first because get_ref throws when the value has another type. An
    // answer without a usable type is passed on as a success.
    if (type != nullptr && type->is_string() && type->get_ref<const std::string&>() == "error") {
        return fail(tdlib_request_error(answer));
    }
    return answer;
}

// Sends a request and arranges for done to be called with the answer or an error. Whichever path
// claims the slot first completes it and the others return without doing anything. If sending
// fails, done runs on the calling thread before this function returns.
void start_request(TelegramInner& state, std::int64_t account_id, Json request, bool awaits_send_outcome,
                   Completion done) {
    const auto id = uuid_v4(*state.options.random);
    // TDLib copies "@extra" from a request into its answer, which is how the two are matched. A
    // value the caller had put there is replaced.
    request["@extra"] = Json{{"request_id", id}};
    auto slot = std::make_shared<AnswerSlot>();
    slot->awaits_send_outcome = awaits_send_outcome;
    slot->complete = std::move(done);
    // Holds the state weakly because the timer keeps this function; a strong reference would keep
    // a dropped service alive until the time-out.
    auto forget = [weak = state.weak_from_this(), id] {
        if (auto strong = weak.lock()) {
            std::lock_guard lock(strong->requests.mutex);
            strong->requests.map.erase(id);
        }
    };
    // Registered before the time-out is armed, so that a time-out always finds the entry to remove, and
    // armed before sending, so that an answer always finds the timer to cancel. The timer holds the slot,
    // not the service: a service gone meanwhile still lets its waiter hear.
    {
        std::lock_guard lock(state.requests.mutex);
        state.requests.map[id] = slot;
    }
    slot->arm(state.options.clock->schedule_after(state.options.request_timeout, [slot, forget] {
        if (!slot->claim()) return;
        forget();
        slot->complete(fail(kRequestTimeout));
    }));
    if (auto sent = send_from_service(state, account_id, request); !sent) {
        // The time-out may have fired while the send was failing. In that case the waiter has its
        // answer already and the send error is dropped.
        if (!slot->claim()) return;
        slot->disarm();
        forget();
        slot->complete(fail(sent.error()));
    }
}

// Separates starting from waiting, so a caller can start several operations and then collect each
// result. The returned function is meant for one call, since it moves the result out.
std::function<Result<Json>()> start_waiting(const std::function<void(Completion)>& start) {
    struct Waiter {
        std::mutex mutex;
        std::condition_variable ready;
        std::optional<Result<Json>> result;
    };
    // Shared between the completion and the returned function, so a result that comes after the
    // caller has given up waiting still has somewhere to go.
    auto waiter = std::make_shared<Waiter>();
    start([waiter](Result<Json> result) {
        {
            std::lock_guard lock(waiter->mutex);
            waiter->result = std::move(result);
        }
        waiter->ready.notify_all();
    });
    return [waiter] {
        std::unique_lock lock(waiter->mutex);
        // There is no time limit here: start has to make sure its completion is called.
        // start_request does so through its time-out, and settle_waits_at_end covers requests
        // still open when the state ends.
        waiter->ready.wait(lock, [&] { return waiter->result.has_value(); });
        return std::move(*waiter->result);
    };
}

Result<Json> wait_for(const std::function<void(Completion)>& start) { return start_waiting(start)(); }

Result<Json> await_answer(TelegramInner& state, std::int64_t account_id, Json request, bool awaits_send_outcome) {
    // Capturing by reference and moving request out works because wait_for runs this function
    // before it returns, on the same thread.
    return wait_for([&](Completion done) {
        start_request(state, account_id, std::move(request), awaits_send_outcome, std::move(done));
    });
}

namespace {

// Without an executor of the application's, each continuation gets a thread of its own, counted among the
// runtime's threads so that a dropped service is seen to have let go.
void run_on_own_thread(std::function<void()> job) {
    thread_started();
    try {
        std::thread([job = std::move(job)] {
            platform::set_thread_name("quillposter-tdlib-reply");
            // An exception leaving a thread's function would terminate the process, so it is
            // reported here and the thread still signs off below.
            try {
                job();
            } catch (...) {
                report_current_exception("A job on quillposter-tdlib-reply");
            }
            thread_ended();
        }).detach();
    } catch (const std::system_error&) {
        thread_ended();
    }
}

}  // namespace

// Wraps a reply so that it runs away from the thread that delivers the answer, which stays free to
// go on. The executor is copied out of the options, so the completion does not refer to the state.
// It serves one call, as it moves the reply out.
Completion continue_on_executor(const TelegramInner& state, std::function<void(Result<Json>)> reply) {
    auto executor = state.options.continuations;
    return [executor = std::move(executor), reply = std::move(reply)](Result<Json> result) mutable {
        auto job = [reply = std::move(reply), result = std::move(result)]() mutable { reply(std::move(result)); };
        if (executor) {
            executor(std::move(job));
        } else {
            run_on_own_thread(std::move(job));
        }
    };
}

// Answers all open requests with the time-out error when the state ends. The slots are taken out
// under the lock and completed after it is released, so a callback does not run with the requests
// mutex held.
void settle_waits_at_end(TelegramInner& state) {
    std::vector<std::shared_ptr<AnswerSlot>> waiting;
    {
        std::lock_guard lock(state.requests.mutex);
        for (auto& [id, slot] : state.requests.map) waiting.push_back(std::move(slot));
        state.requests.map.clear();
    }
    for (const auto& slot : waiting) {
        // An answer or a time-out may have claimed this slot already; completing it again would
        // answer its waiter twice.
        if (!slot->claim()) continue;
        slot->disarm();
        slot->complete(fail(kRequestTimeout));
    }
    abandon_all_sends(state);
}

Result<Json> TelegramService::request(std::int64_t account_id, Json request) const {
    return await_answer(ready(), account_id, std::move(request), false);
}

// Asynchronous as far as the answer goes: ready() can still block the caller while TDLib loads.
void TelegramService::request_async(std::int64_t account_id, Json request, Reply reply) const {
    auto& state = ready();
    start_request(state, account_id, std::move(request), false, continue_on_executor(state, std::move(reply)));
}

void restore_accounts(TelegramInner& state) {
    if (!state.td || state.stopped_by_restore) return;
    auto rows = AccountStore(state.database).list();
    if (!rows) {
        log_line(state, "ERROR", "telegram_restore_failed", rows.error());
        return;
    }
    for (const auto& row : *rows) {
        // One account that cannot start does not hold up the others. Its row is marked as an error
        // with the reason, the interface is told, and the loop goes on.
        if (auto created = create_client(state, row.id); !created) {
            ignore_logged(AccountStore(state.database)
                              .update_state(row.id, std::string("error"), std::string("disconnected"), std::nullopt,
                                            std::optional<std::string>(created.error())),
                          "Marking an account whose Telegram client did not start");
            emit_account(state, row.id);
        }
    }
}

// The load behind ready() has already restored the accounts once, so this second pass gives
// clients to those still without one, such as accounts whose first attempt failed.
void TelegramService::restore_accounts() const { telegram::restore_accounts(ready()); }

void TelegramService::emit(std::int64_t account_id) const { emit_account(ready(), account_id); }

void TelegramService::audit(const std::string& event_type, std::int64_t account_id) const {
    // The account step this records goes on either way; a refused audit write is only seen in the log.
    if (auto written = db::AuditLog(ready().database).write(event_type, Json{{"accountId", account_id}}.dump());
        !written) {
        log_line(ready(), "ERROR", "audit_write_failed",
                 fmt::format("{} of Telegram account {}: {}", event_type, account_id, written.error()));
    }
    log_line(ready(), "INFO", event_type, fmt::format("Telegram account {}", account_id));
}

}  // namespace qp::telegram
