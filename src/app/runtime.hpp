// The execution contexts of the backend: one serial command strand (the "UI thread" of the commands,
// which is not the GTK main thread), a blocking pool for work that touches files, many rows or TDLib,
// and the async runtime that carries network waits, timers and the bridge. Asio stays inside runtime.cpp
// and the bridge's own files; everything else sees plain callbacks.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

namespace qp::app {

class Runtime {
public:
    explicit Runtime(unsigned blocking_threads = 8, unsigned async_threads = 2);
    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    // Runs one job after another, in the order posted.
    void post_serial(std::function<void()> job);
    void post_blocking(std::function<void()> job);
    void post_async(std::function<void()> job);
    // Runs job on the async runtime after the delay unless the returned handle was cancelled first.
    class TimerHandle {
    public:
        virtual ~TimerHandle() = default;
        virtual void cancel() = 0;
    };
    std::shared_ptr<TimerHandle> after(std::chrono::milliseconds delay, std::function<void()> job);

    // Stops accepting work and joins every thread. Idempotent.
    void stop();

    struct Impl;
    Impl& impl() { return *impl_; }

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace qp::app
