// Commands per second through the bridge (cookie check, dispatcher, command strand, JSON answer) with a
// cheap command, beside a bare loopback HTTP server answering a fixed body, measured in the same run
// with the same keep-alive client. Prints both rates and their ratio.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

#include "app/commands.hpp"
#include "app/runtime.hpp"
#include "app/setup.hpp"
#include "commands/args.hpp"
#include "commands/dispatcher.hpp"
#include "platform/bridge.hpp"
#include "platform/headless.hpp"
#include "platform/headless_desktop.hpp"

namespace {

int connect_to(std::uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return -1;
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

// Reads one response with a Content-Length body from a keep-alive connection.
bool read_response(int fd, std::string& buffer) {
    while (true) {
        auto head_end = buffer.find("\r\n\r\n");
        if (head_end != std::string::npos) {
            auto at = buffer.find("Content-Length: ");
            if (at == std::string::npos || at > head_end) at = buffer.find("content-length: ");
            std::size_t length = at < head_end ? std::stoul(buffer.substr(at + 16)) : 0;
            if (buffer.size() >= head_end + 4 + length) {
                buffer.erase(0, head_end + 4 + length);
                return true;
            }
        }
        char chunk[16384];
        auto n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0) return false;
        buffer.append(chunk, static_cast<std::size_t>(n));
    }
}

double requests_per_second(std::uint16_t port, const std::string& request, int count) {
    int fd = connect_to(port);
    std::string buffer;
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < count; ++i) {
        ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
        if (!read_response(fd, buffer)) {
            std::fprintf(stderr, "connection lost after %d requests\n", i);
            return 0;
        }
    }
    auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ::close(fd);
    return count / seconds;
}

// A bare keep-alive HTTP server: reads a request head and answers "null".
class RawServer {
public:
    RawServer() {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(listener_, 16);
        socklen_t size = sizeof address;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size);
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~RawServer() {
        ::shutdown(listener_, SHUT_RDWR);
        ::close(listener_);
        thread_.join();
    }
    std::uint16_t port() const { return port_; }

private:
    void serve() {
        int fd = ::accept(listener_, nullptr, nullptr);
        if (fd < 0) return;
        int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        std::string buffer;
        const std::string answer = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 4\r\n\r\nnull";
        char chunk[16384];
        while (true) {
            auto head_end = buffer.find("\r\n\r\n");
            if (head_end != std::string::npos) {
                auto at = buffer.find("Content-Length: ");
                std::size_t length = at < head_end ? std::stoul(buffer.substr(at + 16)) : 0;
                if (buffer.size() >= head_end + 4 + length) {
                    buffer.erase(0, head_end + 4 + length);
                    ::send(fd, answer.data(), answer.size(), MSG_NOSIGNAL);
                    continue;
                }
            }
            auto n = ::recv(fd, chunk, sizeof chunk, 0);
            if (n <= 0) break;
            buffer.append(chunk, static_cast<std::size_t>(n));
        }
        ::close(fd);
    }
    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::thread thread_;
};

}  // namespace

int main() {
    using namespace qp;
    auto root = std::filesystem::temp_directory_path() / ("qp-bench-bridge-" + std::to_string(::getpid()));
    std::filesystem::remove_all(root);
    platform::Shell shell;
    shell.data_directory = root / "com.quillpost.desktop";
    platform::HeadlessWindow window;
    platform::HeadlessTray tray;
    platform::HeadlessNotifier notifier;
    platform::HeadlessOpener opener;
    platform::WaitingAppControl control;
    shell.window = &window;
    shell.tray = &tray;
    shell.notifier = &notifier;
    shell.opener = &opener;
    shell.control = &control;
    app::Runtime runtime;
    app::SetupOptions options;
    options.telegram.emplace();
    options.telegram->executable_path = root / "no-tdlib" / "quillposter";
    auto setup = app::run_setup(shell, runtime, {"bench"}, options);
    if (!setup) {
        std::fprintf(stderr, "setup failed: %s\n", setup.error().c_str());
        return 1;
    }
    app::RuntimeExecutor executor(runtime);
    commands::Dispatcher dispatcher(executor, setup->state);
    app::register_all_commands(dispatcher);
    auto bridge = platform::Bridge::start({});
    if (!bridge) return 1;
    (*bridge)->serve_commands([&dispatcher](std::string name, std::string body, std::function<void(platform::IpcReply)> reply) {
        dispatcher.dispatch(name, body, [reply](Result<Json> answer) {
            reply(answer ? platform::IpcReply{200, "application/json", commands::to_text(*answer)}
                         : platform::IpcReply{400, "text/plain; charset=utf-8", answer.error()});
        });
    });
    // Exchange the launch token for the session cookie.
    auto url = (*bridge)->launch_url();
    auto port = (*bridge)->port();
    std::string cookie;
    {
        int fd = connect_to(port);
        auto target = url.substr(url.find("/launch"));
        std::string request = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
        ::send(fd, request.data(), request.size(), 0);
        char chunk[4096];
        auto n = ::recv(fd, chunk, sizeof chunk, 0);
        std::string head(chunk, n > 0 ? static_cast<std::size_t>(n) : 0);
        auto at = head.find("Set-Cookie: ");
        cookie = head.substr(at + 12, head.find(';', at) - at - 12);
        ::close(fd);
    }

    // A cheap command: no database, no file, only the opener fake.
    const std::string body = "{}";
    auto bridge_request = "POST /ipc/open_telegram_api_credentials HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                          "\r\nCookie: " + cookie + "\r\nContent-Type: application/json\r\nContent-Length: " +
                          std::to_string(body.size()) + "\r\n\r\n" + body;
    RawServer raw;
    auto raw_request = "POST /ipc/open_telegram_api_credentials HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(raw.port()) +
                       "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;

    const int warmup = 500, count = 20000;
    requests_per_second(port, bridge_request, warmup);
    double through_bridge = requests_per_second(port, bridge_request, count);
    double baseline = requests_per_second(raw.port(), raw_request, count);

    std::printf("bridge: %d commands over one keep-alive connection\n", count);
    std::printf("  through the bridge (open_telegram_api_credentials): %.0f commands/s\n", through_bridge);
    std::printf("  raw loopback HTTP baseline:                          %.0f requests/s\n", baseline);
    std::printf("  ratio bridge/baseline: %.3f\n", baseline > 0 ? through_bridge / baseline : 0.0);

    (*bridge)->stop();
    runtime.stop();
    std::filesystem::remove_all(root);
    return 0;
}
