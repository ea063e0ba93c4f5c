#include "app/runtime.hpp"

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include "app/blocking_pool.hpp"
#include "common/fault.hpp"
#include "platform/thread_name.hpp"

namespace qp::app {

namespace net = boost::asio;

struct Runtime::Impl {
    // One io_context served by a fixed set of named threads. A context with one thread is a serial queue.
    class Lane {
    public:
        Lane(std::string name, unsigned threads) : name_(name), guard_(net::make_work_guard(context_)) {
            for (unsigned i = 0; i < threads; ++i) {
                std::string full = threads == 1 ? name : name + "-" + std::to_string(i + 1);
                threads_.emplace_back([this, full] {
                    platform::set_thread_name(full);
                    context_.run();
                });
            }
        }
        ~Lane() { stop(); }

        net::io_context& context() { return context_; }

        void post(std::function<void()> job) {
            if (stopped_.load()) return;
            net::post(context_, [this, job = std::move(job)] {
                // A job must not take the lane down with it; handlers report their own failures, and what
                // escapes them is logged.
                try {
                    job();
                } catch (...) {
                    report_current_exception("A job on " + name_);
                }
            });
        }

        // Lets queued work finish, then joins the threads.
        void stop() {
            std::lock_guard lock(stop_mutex_);
            if (stopped_.exchange(true)) return;
            guard_.reset();
            // Jobs already queued still run; a delayed job whose time comes later is dropped by post().
            net::post(context_, [this] { context_.stop(); });
            for (auto& thread : threads_) {
                if (thread.get_id() == std::this_thread::get_id()) {
                    thread.detach();
                } else if (thread.joinable()) {
                    thread.join();
                }
            }
        }

    private:
        const std::string name_;
        net::io_context context_;
        net::executor_work_guard<net::io_context::executor_type> guard_;
        std::vector<std::thread> threads_;
        std::atomic<bool> stopped_{false};
        std::mutex stop_mutex_;
    };

    Impl(unsigned blocking_cap, std::chrono::milliseconds blocking_idle, unsigned async)
        : serial(std::in_place, "quillposter-commands", 1),
          blocking("quillposter-blocking", blocking_cap, blocking_idle),
          async("quillposter-async", async) {}
    // The runtime's own serial thread, until the serial jobs move to another loop.
    std::optional<Lane> serial;
    SerialExecutor serial_elsewhere;
    SerialExecutor serial_reads_elsewhere;
    std::atomic<bool> serial_stopped{false};
    BlockingPool blocking;
    Lane async;
};

Runtime::Runtime(unsigned blocking_cap, unsigned async_threads, std::shared_ptr<Clock> clock,
                 std::chrono::milliseconds blocking_idle)
    : impl_(std::make_shared<Impl>(blocking_cap, blocking_idle, async_threads == 0 ? 1 : async_threads)),
      clock_(clock ? std::move(clock) : Clock::real()) {}

Runtime::~Runtime() { stop(); }

void Runtime::post_serial(std::function<void()> job) { hand_serial(impl_->serial_elsewhere, std::move(job)); }

void Runtime::post_serial_read(std::function<void()> job) {
    hand_serial(impl_->serial_reads_elsewhere ? impl_->serial_reads_elsewhere : impl_->serial_elsewhere, std::move(job));
}

void Runtime::hand_serial(const SerialExecutor& elsewhere, std::function<void()> job) {
    if (!elsewhere) return impl_->serial->post(std::move(job));
    if (impl_->serial_stopped.load()) return;
    elsewhere([job = std::move(job)] {
        // A job must not take the loop down with it; handlers report their own failures, and what
        // escapes them is logged.
        try {
            job();
        } catch (...) {
            report_current_exception("A job on quillposter-commands");
        }
    });
}

void Runtime::run_serial_on(SerialExecutor executor, SerialExecutor reads) {
    if (!executor || impl_->serial_elsewhere) return;
    impl_->serial->stop();
    impl_->serial_elsewhere = std::move(executor);
    impl_->serial_reads_elsewhere = std::move(reads);
    impl_->serial.reset();
}
void Runtime::post_blocking(std::function<void()> job) { impl_->blocking.post(std::move(job)); }
std::size_t Runtime::blocking_threads() const { return impl_->blocking.threads(); }
void Runtime::post_async(std::function<void()> job) { impl_->async.post(std::move(job)); }

std::shared_ptr<Runtime::TimerHandle> Runtime::after(std::chrono::milliseconds delay, std::function<void()> job) {
    // The clock's thread only hands the job over; it runs on the async lane like any other async work.
    return clock_->schedule_after(delay, [weak = std::weak_ptr<Impl>(impl_), job = std::move(job)]() mutable {
        if (auto impl = weak.lock()) impl->async.post(std::move(job));
    });
}

void Runtime::stop() {
    // Commands first, so that nothing they post afterwards lands on a stopped lane unnoticed.
    impl_->serial_stopped.store(true);
    if (impl_->serial) impl_->serial->stop();
    impl_->async.stop();
    impl_->blocking.stop();
}

}  // namespace qp::app
