// Internal to src/bots: the state behind every BotService handle, and the control block of one running
// bot worker. The poller and the service's own operations share it; nothing outside the folder includes it.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "bots/bot_service.hpp"
#include "bots/broadcast_run.hpp"

namespace qp::bots {

// One worker of one bot. The registry and the worker's thread share it; stop can come from any thread.
struct Worker {
    std::int64_t bot_id = 0;
    std::uint64_t generation = 0;
    // The bot's worker before this one, which must have left before this one polls: two open polls of
    // one token make Telegram answer both with a conflict.
    std::shared_ptr<Worker> previous;

    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    bool stop = false;
    bool left = false;
    // Whether the worker still counts among those waiting for their stop (running_workers).
    bool counted = false;
    // The transfer in flight, so that a stop aborts it at once rather than at its 25-second hold.
    std::optional<http::CancelToken> transfer;

    // Idempotent; wakes every wait of the worker and aborts its transfer.
    void request_stop();
    bool stopped() const;
    void mark_left();
    void wait_until_left() const;
};

// Counts the worker threads that have not finished. Shared with the threads themselves, so that a
// thread reports its end after it has let go of everything else.
struct WorkerThreads {
    std::mutex mutex;
    std::condition_variable changed;
    std::size_t running = 0;
};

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
    std::shared_ptr<Clock> clock;

    mutable std::mutex registry_mutex;
    struct Entry {
        std::uint64_t generation = 0;
        std::shared_ptr<Worker> worker;
    };
    std::map<std::int64_t, Entry> registry;
    // The newest worker ever started per bot, running or not: the one a new worker waits for.
    std::map<std::int64_t, std::shared_ptr<Worker>> newest;
    std::uint64_t next_generation = 0;
    // Set by shutdown and by a restore of the database: from then on no worker starts.
    bool closed = false;
    std::atomic<std::size_t> waiting_workers{0};
    std::shared_ptr<WorkerThreads> threads = std::make_shared<WorkerThreads>();
    std::shared_ptr<BroadcastRuns> broadcasts = std::make_shared<BroadcastRuns>();

    Inner(platform::Shell& shell_, db::Database database_, logging::DiagnosticLogger logger_, ai::AiService ai_,
          update::UpdateRuntime update_, std::shared_ptr<http::AsyncClient> client_, BotOptions options);

    void run(std::function<void()> job) const {
        if (post) post(std::move(job));
        else job();
    }
    // Takes the worker's entry out of the registry while it is still its own: after a stop and a new
    // start the entry belongs to the new worker, which must keep running alone.
    void leave_registry(const Worker& worker);
    // Stops every registered worker and starts none from now on.
    void close_registry();
    // Takes the worker out of running_workers' count, once.
    void uncount(Worker& worker);
};

// What the bot row and the log keep of an error: the part before the first ":", at most 80 characters.
std::string error_code(const std::string& error);

// The worker's loop: polls, hands each update to the intake, pauses after failures, until it is told to
// stop or its bot can no longer run.
void poll_updates(const std::shared_ptr<BotService::Inner>& inner, Worker& worker);

}  // namespace qp::bots
