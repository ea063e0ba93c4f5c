#include "platform/single_instance.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

namespace qp::platform {
namespace {

constexpr const char* kActivate = "show\n";
constexpr const char* kAcknowledge = "ok\n";
// How long a second launch keeps trying to reach a first process that holds the lock but is still
// starting its listener, and how long either side waits for the other's line.
constexpr int kConnectAttempts = 50;
constexpr auto kConnectPause = std::chrono::milliseconds(100);
constexpr int kLineTimeoutMs = 5000;

std::uint64_t fnv1a(std::string_view text) {
    std::uint64_t hash = 1469598103934665603ULL;
    for (unsigned char c : text) {
        hash ^= c;
        hash *= 1099511628211ULL;
    }
    return hash;
}

// Two launches must derive the same name from the same directory however it was written ("a/./b",
// "a/b/", a symbolic link to it).
std::filesystem::path canonical_directory(const std::filesystem::path& directory) {
    std::filesystem::path normal = directory.lexically_normal();
    if (!normal.has_filename() && normal.has_parent_path()) normal = normal.parent_path();
    std::error_code error;
    auto canonical = std::filesystem::weakly_canonical(normal, error);
    return error ? normal : canonical;
}

sockaddr_un address_for(const std::string& name, socklen_t& length) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Abstract namespace: a leading NUL, then the name, not NUL-terminated.
    std::memcpy(address.sun_path + 1, name.data(), name.size());
    length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    return address;
}

// Reads up to a line feed, waiting at most the line time-out in total.
std::string read_line(int fd) {
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kLineTimeoutMs);
    while (line.size() < 64) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd entry{fd, POLLIN, 0};
        if (::poll(&entry, 1, static_cast<int>(left.count())) <= 0) break;
        char c = 0;
        const ssize_t got = ::read(fd, &c, 1);
        if (got <= 0) break;
        line += c;
        if (c == '\n') break;
    }
    return line;
}

void write_all(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t written = ::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
        if (written <= 0) return;
        text.remove_prefix(static_cast<std::size_t>(written));
    }
}

// Asks the process holding the lock to come forward. The answer is not needed to end this launch.
void ask_first_instance(const std::string& name) {
    socklen_t length = 0;
    const sockaddr_un address = address_for(name, length);
    for (int attempt = 0; attempt < kConnectAttempts; ++attempt) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return;
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), length) == 0) {
            write_all(fd, kActivate);
            read_line(fd);
            ::close(fd);
            return;
        }
        ::close(fd);
        std::this_thread::sleep_for(kConnectPause);
    }
}

}  // namespace

struct SingleInstance::Impl {
    int lock_fd = -1;
    int listen_fd = -1;
    int wake_pipe[2] = {-1, -1};
    std::thread listener;
    std::function<void()> on_second_launch;

    void serve() {
        pthread_setname_np(pthread_self(), "qp-instance");
        for (;;) {
            pollfd entries[2] = {{listen_fd, POLLIN, 0}, {wake_pipe[0], POLLIN, 0}};
            if (::poll(entries, 2, -1) < 0) {
                if (errno == EINTR) continue;
                return;
            }
            if (entries[1].revents != 0) return;
            if ((entries[0].revents & POLLIN) == 0) continue;
            const int client = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) continue;
            handle(client);
            ::close(client);
        }
    }

    void handle(int client) {
        // The abstract namespace is shared by every user of the machine: only a launch by the same user
        // may bring this window forward.
        ucred peer{};
        socklen_t size = sizeof(peer);
        if (::getsockopt(client, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || peer.uid != ::getuid()) return;
        if (read_line(client) != kActivate) return;
        if (on_second_launch) on_second_launch();
        write_all(client, kAcknowledge);
    }
};

std::string SingleInstance::socket_name(const std::filesystem::path& data_directory) {
    const std::string directory = canonical_directory(data_directory).string();
    return fmt::format("com.quillpost.desktop/{}/{:016x}", ::getuid(), fnv1a(directory));
}

Result<std::unique_ptr<SingleInstance>> SingleInstance::claim(const std::filesystem::path& data_directory,
                                                              std::function<void()> on_second_launch) {
    std::error_code error;
    std::filesystem::create_directories(data_directory, error);
    if (error) return fail("Unable to create the application data directory: " + error.message());

    const auto lock_path = data_directory / kInstanceLockFile;
    const int lock_fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lock_fd < 0) return fail(fmt::format("Unable to open {}: {}", lock_path.string(), std::strerror(errno)));
    if (::flock(lock_fd, LOCK_EX | LOCK_NB) != 0) {
        const int cause = errno;
        ::close(lock_fd);
        if (cause != EWOULDBLOCK) return fail(fmt::format("Unable to lock {}: {}", lock_path.string(), std::strerror(cause)));
        ask_first_instance(socket_name(data_directory));
        return std::unique_ptr<SingleInstance>();
    }

    auto impl = std::make_unique<Impl>();
    impl->lock_fd = lock_fd;
    impl->on_second_launch = std::move(on_second_launch);
    std::unique_ptr<SingleInstance> guard(new SingleInstance(std::move(impl)));
    Impl& state = *guard->impl_;

    const std::string name = socket_name(data_directory);
    socklen_t length = 0;
    const sockaddr_un address = address_for(name, length);
    state.listen_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (state.listen_fd < 0) return fail(fmt::format("Unable to create the instance socket: {}", std::strerror(errno)));
    // The lock proves no other process of this directory runs, so a name bound already belongs to a
    // stranger. The lock alone still keeps this the only instance; later launches just cannot bring the
    // window forward, which is not worth refusing to start over.
    if (::bind(state.listen_fd, reinterpret_cast<const sockaddr*>(&address), length) != 0 ||
        ::listen(state.listen_fd, 8) != 0 || ::pipe2(state.wake_pipe, O_CLOEXEC) != 0) {
        ::close(state.listen_fd);
        state.listen_fd = -1;
        return guard;
    }
    state.listener = std::thread([&state] { state.serve(); });
    return guard;
}

SingleInstance::SingleInstance(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

SingleInstance::~SingleInstance() { release(); }

void SingleInstance::release() {
    if (!impl_) return;
    if (impl_->listener.joinable()) {
        const char wake = 1;
        (void)!::write(impl_->wake_pipe[1], &wake, 1);
        impl_->listener.join();
    }
    for (int* fd : {&impl_->listen_fd, &impl_->wake_pipe[0], &impl_->wake_pipe[1], &impl_->lock_fd}) {
        if (*fd >= 0) ::close(*fd);
        *fd = -1;
    }
}

}  // namespace qp::platform
