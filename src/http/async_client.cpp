#include "http/async_client.hpp"

#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <list>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "http/curl_library.hpp"
#include "http/transfer.hpp"

namespace qp::http {

namespace {

std::expected<Response, Error> cancelled() {
    return std::unexpected(Error{ErrorKind::cancelled, "the request was cancelled"});
}

// Threads of clients released from inside one of their own callbacks. Such a thread cannot be joined where
// it is released, yet it must not outlive the process's exit: OpenSSL frees its per-thread state only when
// the thread ends, and its own clean-up at exit would then race with a thread still unwinding. At exit,
// callbacks still running are waited for (one of them may be about to release its client) and the released
// threads are joined, before OpenSSL's clean-up, which was registered earlier and so runs later.
struct Orphans {
    std::mutex mutex;
    std::condition_variable idle;
    int in_callbacks = 0;
    std::vector<std::thread> threads;
};

// Never destroyed: a thread released after the exit handler has run must not meet a destroyed list.
Orphans& orphans() {
    static auto* list = new Orphans;
    return *list;
}

thread_local bool running_callback = false;

// Marks the calling client thread as running a callback for as long as it lives.
class CallbackScope {
public:
    CallbackScope() {
        std::lock_guard lock(orphans().mutex);
        ++orphans().in_callbacks;
        running_callback = true;
    }
    ~CallbackScope() {
        running_callback = false;
        std::lock_guard lock(orphans().mutex);
        --orphans().in_callbacks;
        orphans().idle.notify_all();
    }
    CallbackScope(const CallbackScope&) = delete;
    CallbackScope& operator=(const CallbackScope&) = delete;
};

// A callback that waits for the exiting thread would hold the exit forever; this bounds the wait.
constexpr auto kExitWaitLimit = std::chrono::seconds(5);

void join_orphans() {
    auto& list = orphans();
    std::vector<std::thread> ending;
    {
        std::unique_lock lock(list.mutex);
        const int own = running_callback ? 1 : 0;
        list.idle.wait_for(lock, kExitWaitLimit, [&] { return list.in_callbacks <= own; });
        ending.swap(list.threads);
    }
    for (auto& thread : ending) {
        if (thread.get_id() == std::this_thread::get_id()) {
            thread.detach();
        } else {
            thread.join();
        }
    }
}

void join_orphans_at_exit() {
    static std::once_flag registered;
    std::call_once(registered, [] { std::atexit(join_orphans); });
}

}  // namespace

struct AsyncClient::Impl {
    // One running request. The request lives here because its transfer points into it.
    struct Running {
        Request request;
        Done done;
        std::unique_ptr<detail::EasyTransfer> transfer;
        std::optional<CancelToken::Registration> wake;
    };

    CurlClientOptions options;
    // Made, and the thread started, by the first request that reaches the client; set under `mutex`.
    CURLM* multi = nullptr;
    // Read by every transfer's progress call: once set, each one aborts at its next call.
    std::atomic<bool> stopping{false};
    std::thread thread;
    std::mutex join_mutex;  // two stops at once would otherwise join one thread twice

    std::mutex mutex;  // guards `incoming`, `stopped` and the first start of `multi` and `thread`
    std::vector<std::unique_ptr<Running>> incoming;
    bool stopped = false;

    // Touched on the client's thread only.
    std::list<std::unique_ptr<Running>> running;

    ~Impl() {
        if (multi) detail::curl().multi_cleanup(multi);
    }

    void finish(std::list<std::unique_ptr<Running>>::iterator at, std::expected<Response, Error> result) {
        auto entry = std::move(*at);
        running.erase(at);
        entry->wake.reset();
        detail::curl().multi_remove_handle(multi, entry->transfer->easy());
        entry->transfer.reset();
        if (!result) detail::log_failure(options, entry->request, result.error());
        // The scope outlives the callback and its captures: dropping them may release this client.
        CallbackScope scope;
        auto done = std::move(entry->done);
        entry.reset();
        done(std::move(result));
    }

    void adopt_incoming() {
        std::vector<std::unique_ptr<Running>> taken;
        {
            std::lock_guard lock(mutex);
            taken.swap(incoming);
        }
        for (auto& entry : taken) {
            if (detail::curl().multi_add_handle(multi, entry->transfer->easy()) != CURLM_OK) {
                entry->transfer.reset();
                CallbackScope scope;
                auto done = std::move(entry->done);
                done(std::unexpected(Error{ErrorKind::other, "libcurl could not start the transfer"}));
                continue;
            }
            entry->wake.emplace(entry->request.cancel.on_cancel([m = multi] { detail::curl().multi_wakeup(m); }));
            running.push_back(std::move(entry));
        }
    }

    void run() {
        const auto& api = detail::curl();
        while (!stopping.load()) {
            adopt_incoming();
            // A cancelled request ends now rather than at its next progress call.
            for (auto it = running.begin(); it != running.end();) {
                auto next = std::next(it);
                if ((*it)->request.cancel.cancelled()) finish(it, cancelled());
                it = next;
            }
            int active = 0;
            auto status = api.multi_perform(multi, &active);
            int left = 0;
            while (CURLMsg* message = api.multi_info_read(multi, &left)) {
                if (message->msg != CURLMSG_DONE) continue;
                for (auto it = running.begin(); it != running.end(); ++it) {
                    if ((*it)->transfer->easy() != message->easy_handle) continue;
                    const int code = message->data.result;
                    auto result = (*it)->transfer->finish(code);
                    finish(it, std::move(result));
                    break;
                }
            }
            if (status == CURLM_OK) status = api.multi_poll(multi, nullptr, 0, detail::kPollLimitMs, nullptr);
            if (status != CURLM_OK) {
                // The multi handle is unusable: every transfer on it fails rather than hanging.
                while (!running.empty()) {
                    finish(running.begin(), std::unexpected(Error{ErrorKind::other,
                                                                  fmt::format("libcurl failed: {}",
                                                                              api.multi_strerror(status))}));
                }
            }
        }
        {
            std::lock_guard lock(mutex);
            stopped = true;
        }
        adopt_incoming();
        while (!running.empty()) finish(running.begin(), cancelled());
    }
};

AsyncClient::AsyncClient(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

Result<std::shared_ptr<AsyncClient>> AsyncClient::create(CurlClientOptions options) {
    // The same checks as the blocking client; libcurl and the thread wait for the first request.
    QP_CHECK(CurlClient::create(options));
    auto impl = std::make_shared<Impl>();
    impl->options = std::move(options);
    return std::shared_ptr<AsyncClient>(new AsyncClient(std::move(impl)));
}

AsyncClient::~AsyncClient() { stop(); }

bool AsyncClient::stopped() const { return impl_->stopping.load(); }

void AsyncClient::start(Request request, Done done) {
    auto entry = std::make_unique<Impl::Running>();
    entry->request = std::move(request);
    entry->done = std::move(done);
    auto prepared = detail::EasyTransfer::prepare(entry->request, impl_->options, &impl_->stopping);
    if (!prepared) {
        detail::log_failure(impl_->options, entry->request, prepared.error());
        entry->done(std::unexpected(std::move(prepared).error()));
        return;
    }
    entry->transfer = std::move(*prepared);
    // Registered only now that libcurl has started the TLS library, whose own clean-up at exit must run
    // after this one (handlers run in the reverse order of registration).
    join_orphans_at_exit();
    {
        std::unique_lock lock(impl_->mutex);
        if (!impl_->stopped && !impl_->stopping.load()) {
            if (!impl_->multi) {
                impl_->multi = detail::curl().multi_init();
                if (!impl_->multi) {
                    lock.unlock();
                    entry->transfer.reset();
                    const Error error{ErrorKind::other, "libcurl could not make a multi handle"};
                    detail::log_failure(impl_->options, entry->request, error);
                    entry->done(std::unexpected(error));
                    return;
                }
                impl_->thread = std::thread([impl = impl_] { impl->run(); });
            }
            impl_->incoming.push_back(std::move(entry));
            CURLM* multi = impl_->multi;
            lock.unlock();
            detail::curl().multi_wakeup(multi);
            return;
        }
    }
    entry->transfer.reset();
    entry->done(cancelled());
}

void AsyncClient::stop() {
    impl_->stopping.store(true);
    CURLM* multi = nullptr;
    {
        // A first request racing with this either started the thread before, or sees `stopping` and is refused.
        std::lock_guard lock(impl_->mutex);
        multi = impl_->multi;
    }
    if (multi) detail::curl().multi_wakeup(multi);
    std::lock_guard lock(impl_->join_mutex);
    if (!impl_->thread.joinable()) return;
    // A callback that stops the client cannot wait for its own thread; that thread ends by itself and is
    // joined at exit.
    if (impl_->thread.get_id() == std::this_thread::get_id()) {
        std::lock_guard orphans_lock(orphans().mutex);
        orphans().threads.push_back(std::move(impl_->thread));
        return;
    }
    impl_->thread.join();
}

}  // namespace qp::http
