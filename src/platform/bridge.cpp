// The listener and the bridge's life: binding the loopback port, accepting connections, the threads
// that run them, and the orderly stop.
#include "platform/bridge.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>

#include "platform/bridge_internal.hpp"
#include "platform/thread_name.hpp"

namespace qp::platform {

namespace {

// The lane whose bridge thread this is, and the event loop the thread runs; null on any other thread.
thread_local const SerialLane* t_lane = nullptr;
thread_local net::io_context* t_loop = nullptr;
// What the job running on this thread keeps for after it; null while none runs.
thread_local std::vector<std::function<void()>>* t_after_job = nullptr;

// Whether a read of the lane runs on this thread: a read handed over inside it is posted, not nested.
thread_local bool t_in_read = false;

// Jobs one thread runs in a row before it hands the rest back to its event loop.
constexpr int kDrainBatch = 64;

}  // namespace

void SerialLane::enter(net::io_context& loop) {
    t_lane = this;
    t_loop = &loop;
}

bool SerialLane::after_job(const net::any_io_executor& executor, std::function<void()>& action) {
    if (t_lane != this || t_after_job == nullptr) return false;
    if (&net::query(executor, net::execution::context) != static_cast<net::execution_context*>(t_loop)) return false;
    t_after_job->push_back(std::move(action));
    return true;
}

void SerialLane::hand_over(std::function<void()> job, bool read) {
    {
        std::lock_guard lock(mutex_);
        if (!open_) return;
        net::io_context* own_loop = t_lane == this && !t_in_read ? t_loop : nullptr;
        // Whatever waits goes first; a job that is not a read also waits for the reads running.
        if (owned_ || !queue_.empty() || (!read && readers_ > 0)) {
            queue_.push_back({std::move(job), read, own_loop});
            return;
        }
        if (read) {
            ++readers_;
        } else {
            owned_ = true;
        }
        if (own_loop == nullptr) {
            if (read) {
                std::vector<Queued> reads;
                reads.push_back({std::move(job), true, nullptr});
                start_reads(std::move(reads));
            } else {
                queue_.push_back({std::move(job), false, nullptr});
                post_drain(*loops_.front());
            }
            return;
        }
    }
    if (read) {
        run_read(std::move(job));
    } else {
        run_from(std::move(job));
    }
}

void SerialLane::run_from(std::function<void()> job) {
    for (int ran = 1;; ++ran) {
        std::vector<std::function<void()>> kept;
        t_after_job = &kept;
        job();
        t_after_job = nullptr;
        job = nullptr;
        std::vector<Queued> reads;
        {
            std::lock_guard lock(mutex_);
            if (queue_.empty() || !open_) {
                owned_ = false;
            } else if (queue_.front().read) {
                owned_ = false;
                reads = take_reads();
            } else if (ran < kDrainBatch) {
                job = std::move(queue_.front().job);
                queue_.pop_front();
            } else {
                post_drain(*t_loop);
            }
        }
        if (!job) {
            start_reads(std::move(reads));
            for (auto& action : kept) action();
            return;
        }
        // Jobs of other connections wait: this thread's own writes come after their turn.
        for (auto& action : kept) net::post(*t_loop, std::move(action));
    }
}

void SerialLane::post_drain(net::io_context& loop) {
    net::post(loop, [weak = weak_from_this()] {
        auto lane = weak.lock();
        if (!lane) return;
        std::function<void()> job;
        std::vector<Queued> reads;
        {
            std::lock_guard lock(lane->mutex_);
            if (lane->queue_.empty() || !lane->open_) {
                lane->owned_ = false;
                return;
            }
            if (lane->queue_.front().read) {
                lane->owned_ = false;
                reads = lane->take_reads();
            } else {
                job = std::move(lane->queue_.front().job);
                lane->queue_.pop_front();
            }
        }
        if (job) {
            lane->run_from(std::move(job));
        } else {
            lane->start_reads(std::move(reads));
        }
    });
}

void SerialLane::run_read(std::function<void()> job) {
    t_in_read = true;
    job();
    t_in_read = false;
    job = nullptr;
    {
        std::lock_guard lock(mutex_);
        if (--readers_ > 0 || owned_ || queue_.empty() || !open_) return;
        // Only a job that is not a read waits with the lane free and no read running.
        owned_ = true;
        job = std::move(queue_.front().job);
        queue_.pop_front();
    }
    run_from(std::move(job));
}

std::vector<SerialLane::Queued> SerialLane::take_reads() {
    std::vector<Queued> reads;
    while (!queue_.empty() && queue_.front().read) {
        reads.push_back(std::move(queue_.front()));
        queue_.pop_front();
    }
    readers_ += static_cast<int>(reads.size());
    return reads;
}

void SerialLane::start_reads(std::vector<Queued> reads) {
    for (auto& read : reads) {
        net::post(read.loop != nullptr ? *read.loop : *loops_.front(),
                  [weak = weak_from_this(), job = std::move(read.job)]() mutable {
                      auto lane = weak.lock();
                      if (!lane) return;
                      {
                          std::lock_guard lock(lane->mutex_);
                          if (!lane->open_) {
                              --lane->readers_;
                              return;
                          }
                      }
                      lane->run_read(std::move(job));
                  });
    }
}

void SerialLane::close() {
    std::deque<Queued> dropped;
    std::lock_guard lock(mutex_);
    open_ = false;
    dropped.swap(queue_);
}

std::string Bridge::Impl::origin() const { return fmt::format("http://127.0.0.1:{}", port); }
std::string Bridge::Impl::host() const { return fmt::format("127.0.0.1:{}", port); }

void Bridge::Impl::accept() {
    // Connections go to the event loops in turn.
    auto& loop = *loops[next_loop];
    next_loop = (next_loop + 1) % loops.size();
    acceptor->async_accept(loop.get_executor(), [this](beast::error_code error, tcp::socket socket) {
        if (error) {
            if (stopping.load() || error == net::error::operation_aborted) return;
            return accept();
        }
        auto session = std::make_shared<HttpSession>(std::move(socket), *this);
        {
            std::lock_guard lock(sessions_mutex);
            std::erase_if(connections, [](const auto& weak) { return weak.expired(); });
            connections.push_back(session);
        }
        session->run();
        accept();
    });
}

Result<std::unique_ptr<Bridge>> Bridge::start(BridgeConfig config) {
    auto impl = std::make_unique<Impl>();
    impl->token = QP_TRY(bridge_detail::random_hex(32));
    impl->session = QP_TRY(bridge_detail::random_hex(32));
    // Weakly, so that a data directory made only after the start still keeps its files to the
    // media cache and the TDLib downloads instead of falling under the home directory's rule.
    for (auto* root : {&config.data_directory, &config.home_directory}) {
        if (root->empty()) continue;
        std::error_code error;
        auto canonical = std::filesystem::weakly_canonical(*root, error);
        root->clear();
        if (!error) *root = std::move(canonical);
    }
    impl->config = std::move(config);
    const unsigned threads = impl->config.threads != 0
                                 ? impl->config.threads
                                 : std::clamp(std::thread::hardware_concurrency(), 2u, 4u);
    for (unsigned i = 0; i < threads; ++i) {
        // Each loop is run by one thread only.
        impl->loops.push_back(std::make_shared<net::io_context>(1));
        impl->guards.push_back(net::make_work_guard(*impl->loops.back()));
    }
    impl->serial = std::make_shared<SerialLane>(impl->loops);
    try {
        tcp::endpoint endpoint(net::ip::address_v4::loopback(), 0);
        impl->acceptor.emplace(*impl->loops.front());
        impl->acceptor->open(endpoint.protocol());
        impl->acceptor->bind(endpoint);
        impl->acceptor->listen(net::socket_base::max_listen_connections);
        impl->port = impl->acceptor->local_endpoint().port();
    } catch (const std::exception& error) {
        return fail(fmt::format("Unable to start the local bridge: {}", error.what()));
    }
    impl->accept();
    auto* raw = impl.get();
    for (unsigned i = 0; i < threads; ++i) {
        raw->threads.emplace_back([raw, i, loop = raw->loops[i], lane = raw->serial] {
            set_thread_name(fmt::format("quillposter-bridge-{}", i + 1));
            lane->enter(*loop);
            loop->run();
        });
    }
    return std::unique_ptr<Bridge>(new Bridge(std::move(impl)));
}

Bridge::Bridge(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Bridge::~Bridge() { stop(); }

void Bridge::serve_commands(IpcHandler handler) {
    std::lock_guard lock(impl_->handler_mutex);
    impl_->handler = std::move(handler);
}

Bridge::SerialExecutor Bridge::serial_executor() {
    return [lane = impl_->serial](std::function<void()> job) { lane->submit(std::move(job)); };
}

Bridge::SerialExecutor Bridge::serial_read_executor() {
    return [lane = impl_->serial](std::function<void()> job) { lane->submit_read(std::move(job)); };
}

std::uint16_t Bridge::port() const { return impl_->port; }
std::string Bridge::origin() const { return impl_->origin(); }
std::string Bridge::launch_url() const { return impl_->origin() + "/launch?token=" + impl_->token; }

void Bridge::stop() {
    std::lock_guard stop_lock(impl_->stop_mutex);
    if (impl_->stopping.exchange(true)) return;
    net::post(*impl_->loops.front(), [impl = impl_.get()] {
        beast::error_code ignored;
        impl->acceptor->close(ignored);
    });
    {
        std::lock_guard lock(impl_->sessions_mutex);
        for (const auto& weak : impl_->connections)
            if (auto connection = weak.lock()) connection->close_when_idle();
        for (const auto& weak : impl_->sockets)
            if (auto socket = weak.lock()) socket->close();
    }
    impl_->guards.clear();
    // Answers already handed to a connection go out; a command that never answers must not keep the
    // process alive, so whatever is still open after a few seconds is dropped.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (std::chrono::steady_clock::now() < deadline) {
        bool open = false;
        {
            std::lock_guard lock(impl_->sessions_mutex);
            for (const auto& weak : impl_->connections)
                if (auto connection = weak.lock()) open = open || !connection->done();
            for (const auto& weak : impl_->sockets)
                if (auto socket = weak.lock()) open = open || !socket->done();
        }
        if (!open) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    impl_->serial->close();
    for (auto& loop : impl_->loops) loop->stop();
    for (auto& thread : impl_->threads)
        if (thread.joinable()) thread.join();
}

}  // namespace qp::platform
