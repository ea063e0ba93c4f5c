// Commands per second through the bridge (cookie check, dispatcher, command strand, JSON answer) with a
// cheap command, beside a bare loopback HTTP server answering a fixed body, measured in the same run
// with the same keep-alive client. Prints both rates and their ratio.
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "bench_app.hpp"

namespace {

using qp::bench::connect_to;
using qp::bench::read_response;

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
    qp::bench::BenchApp app("bridge");
    if (!app.start()) return 1;
    const auto port = app.port();

    // A cheap command: no database, no file, only the opener fake.
    const std::string body = "{}";
    const auto bridge_request = app.ipc_request("open_telegram_api_credentials", body);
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
    return 0;
}
