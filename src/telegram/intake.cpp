// The receiving side: one thread drains td_receive and hands every text to the intake, which completes
// a waiting request, keeps texts of clients not registered yet, or routes an update by its type.
#include "platform/thread_name.hpp"

#include <thread>

#include <fmt/format.h>

#include "telegram/inner.hpp"
#include "telegram/td_values.hpp"

namespace qp::telegram {

namespace {

std::atomic<int> g_running_threads{0};

// Also bounds how long an idle receiver takes to notice a shutdown, since it checks for one only
// between calls.
constexpr double kReceiveTimeoutSeconds = 0.5;

// Texts are kept in arrival order for each client. Adding comes before trimming, so with the limit
// of 10,000 the 10,001st text pushes out the first and the newest ones survive.
void keep_pending(TelegramInner& state, std::int32_t client, const std::string& text) {
    bool overflowed = false;
    {
        std::lock_guard lock(state.pending.mutex);
        auto& pending = state.pending.map;
        if (pending.released.contains(client)) return;
        auto& list = pending.texts[client];
        list.push_back(text);
        if (list.size() > kPendingTextLimit) {
            list.pop_front();
            overflowed = pending.overflow_logged.insert(client).second;
        }
    }
    // Logged after the lock is released, and once per client, because insert reports true only the
    // first time an id is added.
    if (overflowed) {
        log_line(state, "WARN", "tdlib_pending_overflow",
                 fmt::format("More than {} TDLib texts arrived for unregistered client {}; the oldest are dropped.",
                             kPendingTextLimit, client));
    }
}

}  // namespace

int running_threads() { return g_running_threads.load(); }
void thread_started() { ++g_running_threads; }
void thread_ended() { --g_running_threads; }

// The client id decides the path: a registered client's text is matched to a request or routed, a
// retired client's goes to handle_retired_text, and any other is kept. The registry locks are
// taken one after another, never nested, and none is held while a text is handled.
Status handle_tdlib_message(TelegramInner& state, const std::string& text) {
    Json message;
    try {
        message = Json::parse(text);
    } catch (const Json::exception& error) {
        return fail(fmt::format("TDLib returned invalid JSON: {}", error.what()));
    }
    const auto* client_value = member(message, "@client_id");
    const auto client_id = client_value != nullptr ? json_int64(*client_value) : std::nullopt;
    // Checked before narrowing to 32 bits: 4294967297 would otherwise wrap to 1 and be credited to
    // another client.
    if (!client_id || *client_id < INT32_MIN || *client_id > INT32_MAX) {
        return fail("TDLib response did not identify a client.");
    }
    const auto client = static_cast<std::int32_t>(*client_id);

    std::optional<std::int64_t> account;
    {
        std::lock_guard lock(state.clients.mutex);
        if (auto it = state.clients.map.find(client); it != state.clients.map.end()) account = it->second.account_id;
    }
    if (!account) {
        bool retired = false;
        {
            std::lock_guard lock(state.retiring.mutex);
            retired = state.retiring.map.clients.contains(client);
        }
        if (retired) {
            handle_retired_text(state, client, message);
        } else {
            keep_pending(state, client, text);
        }
        return ok();
    }

    // TDLib echoes a request's @extra in its answer, which tells answers from updates. An id with
    // no waiting slot falls through to routing.
    if (const auto* request_id = at_pointer(message, "/@extra/request_id"); request_id && request_id->is_string()) {
        std::shared_ptr<AnswerSlot> slot;
        {
            std::lock_guard lock(state.requests.mutex);
            if (auto it = state.requests.map.find(request_id->get<std::string>()); it != state.requests.map.end()) {
                // Taking the slot out under the lock means a second answer with this id finds
                // nothing. The completion runs after the lock is gone, so it can use the registry
                // without deadlocking.
                slot = std::move(it->second);
                state.requests.map.erase(it);
            }
        }
        // A slot its time-out claimed a moment ago leaves the answer late: routed like an update.
        if (slot && slot->claim()) {
            slot->disarm();
            // Before the hand-over, so that a verdict routed right behind the answer finds its sender.
            if (slot->awaits_send_outcome) expect_send_outcome(state, *account, message);
            // The message is moved from here, so nothing may read it afterwards; the return keeps
            // it away from route_update.
            slot->complete(answer_result(std::move(message)));
            return ok();
        }
    }
    return route_update(state, *account, message);
}

// Requires state->td to be set. The thread shares ownership of it but holds the state weakly, so
// the service can be destroyed while a receive is in progress.
void start_receiver(const std::shared_ptr<TelegramInner>& state) {
    std::weak_ptr<TelegramInner> weak = state;
    std::shared_ptr<const TdApi> td = state->td;
    // Counted before the thread exists, so a caller never sees zero between the start and the
    // first instruction; the catch block takes the count back if creation fails.
    ++g_running_threads;
    std::thread thread;
    try {
        thread = std::thread([weak = std::move(weak), td = std::move(td)] {
        platform::set_thread_name("quillposter-tdlib-receiver");
        while (true) {
            {
                // This strong reference ends with the block, before the receive, or the waiting
                // thread would keep the service alive.
                auto strong = weak.lock();
                if (!strong || strong->shutdown) break;
            }
            auto text = td->receive(kReceiveTimeoutSeconds);
            if (!text) continue;
            // The state may have gone during the wait, in which case the text is discarded and the
            // loop ends.
            auto strong = weak.lock();
            if (!strong) break;
            if (auto handled = handle_tdlib_message(*strong, *text); !handled) {
                log_line(*strong, "ERROR", "tdlib_message_failed", handled.error());
            }
        }
        --g_running_threads;
    });
    } catch (...) {
        --g_running_threads;
        throw;
    }
    // Nobody joins this thread; it ends by itself once the state is gone or its shutdown flag is
    // set.
    thread.detach();
}

}  // namespace qp::telegram
