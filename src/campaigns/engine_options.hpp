// What the campaign engine is built from besides the application's handles: time, the pacing random
// source, the Telegram doors it sends through, and where its scheduler runs. Tests hand in a manual
// clock, a seeded source and plain in-process fakes; production leaves the defaults.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include "common/clock.hpp"
#include "common/random.hpp"
#include "telegram/interfaces.hpp"

namespace qp::campaigns {

struct EngineTasks {
    // Runs a job on the async runtime after a delay (app::Runtime::after).
    std::function<void(std::chrono::milliseconds, std::function<void()>)> after;
    // Runs a job on the blocking pool (app::Runtime::post_blocking).
    std::function<void(std::function<void()>)> post_blocking;
    bool empty() const { return !after || !post_blocking; }
};

struct EngineOptions {
    // Null: the operating system's clock.
    std::shared_ptr<Clock> clock;
    // Draws the delays between recipients. Null: each worker seeds a generator of its own.
    std::shared_ptr<Random> pacing;
    // Null: the Telegram service itself. The objects must outlive the service.
    const telegram::MessageSender* sender = nullptr;
    const telegram::CampaignTextSender* text_sender = nullptr;
    const telegram::RecipientResolver* resolver = nullptr;
    // Empty: no scheduler task is started (process_due_schedules can still be called).
    EngineTasks tasks;
    // Starts a worker's thread, detached; may throw std::system_error as std::thread does. Null: std::thread.
    std::function<void(std::function<void()>)> start_thread;
};

}  // namespace qp::campaigns
