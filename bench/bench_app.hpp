// What the bridge benchmarks share: the whole application set up headless in a temporary directory
// with every command registered behind a real bridge, a keep-alive loopback client, and the session
// cookie that the launch address gives.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "app/commands.hpp"
#include "app/runtime.hpp"
#include "app/setup.hpp"
#include "commands/args.hpp"
#include "commands/dispatcher.hpp"
#include "platform/bridge.hpp"
#include "platform/headless.hpp"
#include "platform/headless_desktop.hpp"

namespace qp::bench {

inline int connect_to(std::uint16_t port) {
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

// Reads one response with a Content-Length body from a keep-alive connection; the body and the status
// line are left in *body and *status when asked for.
inline bool read_response(int fd, std::string& buffer, std::string* body = nullptr, std::string* status = nullptr) {
    while (true) {
        auto head_end = buffer.find("\r\n\r\n");
        if (head_end != std::string::npos) {
            auto at = buffer.find("Content-Length: ");
            if (at == std::string::npos || at > head_end) at = buffer.find("content-length: ");
            std::size_t length = at < head_end ? std::stoul(buffer.substr(at + 16)) : 0;
            if (buffer.size() >= head_end + 4 + length) {
                if (body != nullptr) *body = buffer.substr(head_end + 4, length);
                if (status != nullptr) *status = buffer.substr(0, buffer.find("\r\n"));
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

// The application with its bridge, as the headless binary runs it.
class BenchApp {
public:
    explicit BenchApp(const std::string& label)
        : root_(std::filesystem::temp_directory_path() / ("qp-bench-" + label + "-" + std::to_string(::getpid()))) {
        std::filesystem::remove_all(root_);
        shell_.data_directory = root_ / "com.quillpost.desktop";
        shell_.window = &window_;
        shell_.tray = &tray_;
        shell_.notifier = &notifier_;
        shell_.opener = &opener_;
        shell_.control = &control_;
    }
    ~BenchApp() {
        if (bridge_) bridge_->stop();
        runtime_.stop();
        std::filesystem::remove_all(root_);
    }

    // Sets everything up and takes the session cookie; false (with a message on stderr) on failure.
    bool start() { return set_up() && serve(); }

    // Runs the application's set-up alone, so a benchmark can fill the store before the bridge serves it.
    // With the strand on the bridge, the bridge starts first and the serial command strand runs on its
    // network threads, as in the application.
    bool set_up(bool strand_on_bridge = false) {
        if (strand_on_bridge) {
            auto bridge = platform::Bridge::start({});
            if (!bridge) return false;
            bridge_ = std::move(*bridge);
            runtime_.run_serial_on(bridge_->serial_executor(), bridge_->serial_read_executor());
        }
        app::SetupOptions options;
        options.telegram.emplace();
        options.telegram->executable_path = root_ / "no-tdlib" / "quillposter";
        auto setup = app::run_setup(shell_, runtime_, {"bench"}, options);
        if (!setup) {
            std::fprintf(stderr, "setup failed: %s\n", setup.error().c_str());
            return false;
        }
        setup_.emplace(std::move(*setup));
        return true;
    }

    // Registers every command behind the bridge and takes the session cookie; after set_up().
    bool serve() {
        executor_.emplace(runtime_);
        dispatcher_.emplace(*executor_, setup_->state);
        app::register_all_commands(*dispatcher_);
        if (!bridge_) {
            auto bridge = platform::Bridge::start({});
            if (!bridge) return false;
            bridge_ = std::move(*bridge);
        }
        bridge_->serve_commands([this](std::string name, std::string body, std::function<void(platform::IpcReply)> reply) {
            dispatcher_->dispatch(name, body, [reply](Result<Json> answer) {
                reply(answer ? platform::IpcReply{200, "application/json", commands::to_text(*answer)}
                             : platform::IpcReply{400, "text/plain; charset=utf-8", answer.error()});
            });
        });
        // Exchange the launch token for the session cookie.
        const auto url = bridge_->launch_url();
        const int fd = connect_to(port());
        const auto target = url.substr(url.find("/launch"));
        const std::string request = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port()) + "\r\n\r\n";
        ::send(fd, request.data(), request.size(), 0);
        char chunk[4096];
        const auto n = ::recv(fd, chunk, sizeof chunk, 0);
        const std::string head(chunk, n > 0 ? static_cast<std::size_t>(n) : 0);
        const auto at = head.find("Set-Cookie: ");
        cookie_ = head.substr(at + 12, head.find(';', at) - at - 12);
        ::close(fd);
        return true;
    }

    std::uint16_t port() const { return bridge_->port(); }
    const std::filesystem::path& root() const { return root_; }
    const db::Database& database() const { return setup_->state->database; }

    // A whole POST /ipc request for the command with the JSON body.
    std::string ipc_request(const std::string& command, const std::string& body) const {
        return "POST /ipc/" + command + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port()) + "\r\nCookie: " + cookie_ +
               "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    }

private:
    std::filesystem::path root_;
    platform::Shell shell_;
    platform::HeadlessWindow window_;
    platform::HeadlessTray tray_;
    platform::HeadlessNotifier notifier_;
    platform::HeadlessOpener opener_;
    platform::WaitingAppControl control_;
    app::Runtime runtime_;
    std::optional<app::SetupOutput> setup_;
    std::optional<app::RuntimeExecutor> executor_;
    std::optional<commands::Dispatcher> dispatcher_;
    std::unique_ptr<platform::Bridge> bridge_;
    std::string cookie_;
};

}  // namespace qp::bench
