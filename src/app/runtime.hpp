// The execution contexts of the backend: one serial command strand (the "UI thread" of the commands,
// which is not the GTK main thread), a blocking pool for work that touches files, many rows or TDLib,
// and the async runtime that carries network waits, timers and the bridge. Asio stays inside runtime.cpp
// and the bridge's own files; everything else sees plain callbacks.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <memory>

#include "common/clock.hpp"

namespace qp::app {

class Runtime {
public:
    // Delays run on the given clock; the operating system's by default.
    explicit Runtime(unsigned blocking_threads = 8, unsigned async_threads = 2,
                     std::shared_ptr<Clock> clock = Clock::real());
    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    // Runs one job after another, in the order posted.
    void post_serial(std::function<void()> job);
    // From now on the serial jobs run on another event loop that keeps them in order (the bridge's
    // network thread), so that a command read from a connection runs and is answered on the thread
    // that read it; the runtime's own serial thread ends. Call before the first post_serial.
    using SerialExecutor = std::function<void(std::function<void()>)>;
    void run_serial_on(SerialExecutor executor);
    void post_blocking(std::function<void()> job);
    void post_async(std::function<void()> job);
    // Runs job on the async runtime after the delay unless the returned handle was cancelled first.
    // A job whose delay ends after stop() is dropped.
    using TimerHandle = Timer;
    std::shared_ptr<TimerHandle> after(std::chrono::milliseconds delay, std::function<void()> job);
    const std::shared_ptr<Clock>& clock() const { return clock_; }

    // Stops accepting work and joins every thread. Idempotent.
    void stop();

    struct Impl;
    Impl& impl() { return *impl_; }

private:
    // Shared so that a timer of the clock, which may fire after the runtime is gone, holds it weakly.
    std::shared_ptr<Impl> impl_;
    std::shared_ptr<Clock> clock_;
};

}  // namespace qp::app
