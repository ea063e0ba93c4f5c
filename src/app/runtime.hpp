// The execution contexts of the backend: one serial command strand (the "UI thread" of the commands,
// which is not the GTK main thread), a blocking pool for work that touches files, many rows or TDLib,
// and the async runtime that carries network waits, timers and the bridge. Asio stays inside runtime.cpp
// and the bridge's own files; everything else sees plain callbacks.
//
// The blocking pool starts empty and grows by one thread whenever work arrives and no thread is idle, up
// to its cap; past the cap work queues and is never refused. A thread idle for the idle time retires, so a
// burst leaves no crowd of threads behind.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <memory>

#include "common/clock.hpp"

namespace qp::app {

class Runtime {
public:
    static constexpr unsigned kBlockingCap = 32;
    static constexpr std::chrono::milliseconds kBlockingIdle{30'000};

    // Delays run on the given clock; the operating system's by default. The blocking pool's idle time is
    // measured in real time: it only decides when a spare thread goes, never what work does.
    explicit Runtime(unsigned blocking_cap = kBlockingCap, unsigned async_threads = 2,
                     std::shared_ptr<Clock> clock = Clock::real(),
                     std::chrono::milliseconds blocking_idle = kBlockingIdle);
    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    // Runs one job after another, in the order posted.
    void post_serial(std::function<void()> job);
    // A serial job that only reads the store: in order with the others, but beside the reads next to it
    // when the serial jobs run on an executor that has a way for reads (run_serial_on).
    void post_serial_read(std::function<void()> job);
    // From now on the serial jobs run on another executor that keeps them in order (the bridge's
    // serial executor, on its network threads), so that a command read from a connection runs and is
    // answered on the thread that read it; the runtime's own serial thread ends. `reads`, when given,
    // takes the reads (the bridge's serial read executor). Call before the first post_serial.
    using SerialExecutor = std::function<void(std::function<void()>)>;
    void run_serial_on(SerialExecutor executor, SerialExecutor reads = {});
    void post_blocking(std::function<void()> job);
    // Threads of the blocking pool alive right now, busy or idle.
    std::size_t blocking_threads() const;
    void post_async(std::function<void()> job);
    // Runs job on the async runtime after the delay unless the returned handle was cancelled first.
    // A job whose delay ends after stop() is dropped.
    using TimerHandle = Timer;
    std::shared_ptr<TimerHandle> after(std::chrono::milliseconds delay, std::function<void()> job);
    const std::shared_ptr<Clock>& clock() const { return clock_; }

    // Stops accepting work, lets the work already queued finish and joins every thread. Idempotent.
    void stop();

    struct Impl;
    Impl& impl() { return *impl_; }

private:
    void hand_serial(const SerialExecutor& elsewhere, std::function<void()> job);
    // Shared so that a timer of the clock, which may fire after the runtime is gone, holds it weakly.
    std::shared_ptr<Impl> impl_;
    std::shared_ptr<Clock> clock_;
};

}  // namespace qp::app
