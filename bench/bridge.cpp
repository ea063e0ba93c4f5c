// Commands per second through the bridge (cookie check, dispatcher, command strand, JSON answer) beside
// bare loopback HTTP servers, measured in the same run with the same keep-alive clients and the very same
// request bytes. Two commands: a cheap one that touches no store, and one that reads the store
// (get_update_status). Rounds of every kind alternate, at one and at four connections; each figure is
// printed as its min and median over the rounds. The floor at one connection is a bare server on one
// thread; at four it is a bare server with a thread per connection, the fastest plain way to answer four
// clients at once (goal at four connections: at least 0.5).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "bench_app.hpp"
#include "spread.hpp"

namespace {

using qp::bench::connect_to;
using qp::bench::read_response;

// Sends count requests one after another on one keep-alive connection; false when it broke.
bool run_connection(std::uint16_t port, const std::string& request, int count) {
    int fd = connect_to(port);
    if (fd < 0) return false;
    std::string buffer;
    bool whole = true;
    for (int i = 0; i < count && whole; ++i) {
        whole = ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size()) &&
                read_response(fd, buffer);
    }
    ::close(fd);
    return whole;
}

// Requests per second over `connections` concurrent keep-alive connections.
double requests_per_second(std::uint16_t port, const std::string& request, int connections, int per_connection) {
    std::atomic<bool> whole = true;
    auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> clients;
    for (int c = 0; c < connections; ++c) {
        clients.emplace_back([&] {
            if (!run_connection(port, request, per_connection)) whole = false;
        });
    }
    for (auto& client : clients) client.join();
    auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!whole) {
        std::fprintf(stderr, "a connection broke\n");
        return 0;
    }
    return connections * per_connection / seconds;
}

// Reads whole requests from the front of buffer and answers each with "null"; false when a send failed.
bool answer_whole_requests(int fd, std::string& buffer) {
    static const std::string answer =
        "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 4\r\n\r\nnull";
    while (true) {
        auto head_end = buffer.find("\r\n\r\n");
        if (head_end == std::string::npos) return true;
        auto at = buffer.find("Content-Length: ");
        std::size_t length = at < head_end ? std::stoul(buffer.substr(at + 16)) : 0;
        if (buffer.size() < head_end + 4 + length) return true;
        buffer.erase(0, head_end + 4 + length);
        if (::send(fd, answer.data(), answer.size(), MSG_NOSIGNAL) < 0) return false;
    }
}

// A listening socket on a free loopback port; the port is written to `port`.
int loopback_listener(std::uint16_t& port) {
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(listener, 64);
    socklen_t size = sizeof address;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size);
    port = ntohs(address.sin_port);
    return listener;
}

// A bare keep-alive HTTP server with one thread per connection, each blocking on its own socket: reads
// each request whole and answers "null". Connection threads end when their client closes.
class ThreadedRawServer {
public:
    ThreadedRawServer() {
        listener_ = loopback_listener(port_);
        acceptor_ = std::thread([this] { accept_all(); });
    }
    ~ThreadedRawServer() {
        // Wakes the accepting thread; it ends on the failed accept.
        ::shutdown(listener_, SHUT_RDWR);
        acceptor_.join();
        ::close(listener_);
        for (auto& connection : connections_) connection.join();
    }
    std::uint16_t port() const { return port_; }

private:
    void accept_all() {
        while (true) {
            int fd = ::accept(listener_, nullptr, nullptr);
            if (fd < 0) return;
            int one = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            connections_.emplace_back([fd] {
                std::string buffer;
                char chunk[16384];
                while (true) {
                    auto n = ::recv(fd, chunk, sizeof chunk, 0);
                    if (n <= 0) break;
                    buffer.append(chunk, static_cast<std::size_t>(n));
                    if (!answer_whole_requests(fd, buffer)) break;
                }
                ::close(fd);
            });
        }
    }
    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::thread acceptor_;
    std::vector<std::thread> connections_;  // touched by the accepting thread only, until it is joined
};

// A bare keep-alive HTTP server on one thread, the floor for one client: reads each request whole and
// answers "null".
class RawServer {
public:
    RawServer() {
        listener_ = loopback_listener(port_);
        if (::pipe(wake_) != 0) std::perror("pipe");
        thread_ = std::thread([this] { serve(); });
    }
    ~RawServer() {
        [[maybe_unused]] auto woken = ::write(wake_[1], "x", 1);
        thread_.join();
        ::close(listener_);
        ::close(wake_[0]);
        ::close(wake_[1]);
    }
    std::uint16_t port() const { return port_; }

private:
    void serve() {
        std::map<int, std::string> clients;
        char chunk[16384];
        while (true) {
            std::vector<pollfd> fds{{wake_[0], POLLIN, 0}, {listener_, POLLIN, 0}};
            for (const auto& [fd, buffer] : clients) fds.push_back({fd, POLLIN, 0});
            if (::poll(fds.data(), fds.size(), -1) < 0) continue;
            if (fds[0].revents) break;
            if (fds[1].revents & POLLIN) {
                int fd = ::accept(listener_, nullptr, nullptr);
                if (fd >= 0) {
                    int one = 1;
                    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
                    clients[fd];
                }
            }
            for (std::size_t i = 2; i < fds.size(); ++i) {
                if (!fds[i].revents) continue;
                auto& buffer = clients[fds[i].fd];
                auto n = ::recv(fds[i].fd, chunk, sizeof chunk, 0);
                if (n <= 0) {
                    ::close(fds[i].fd);
                    clients.erase(fds[i].fd);
                    continue;
                }
                buffer.append(chunk, static_cast<std::size_t>(n));
                answer_whole_requests(fds[i].fd, buffer);
            }
        }
        for (const auto& [fd, buffer] : clients) ::close(fd);
    }
    int listener_ = -1;
    int wake_[2] = {-1, -1};
    std::uint16_t port_ = 0;
    std::thread thread_;
};

}  // namespace

int main() {
    using namespace qp;
    bench::BenchApp app("bridge");
    // The bridge first: the serial command strand runs on its network threads, as in the application.
    if (!app.set_up(/*strand_on_bridge=*/true) || !app.serve()) return 1;
    const auto port = app.port();

    // The same bytes go to the bridge and to the bare servers, cookie and all.
    auto request_for = [&](const std::string& command) { return app.ipc_request(command, "{}"); };
    // A cheap command: no database, no file, only the opener fake.
    const auto cheap = request_for("open_telegram_api_credentials");
    // A command that reads the store: one row of the update state.
    const auto store = request_for("get_update_status");
    RawServer raw;
    ThreadedRawServer threaded;

    constexpr int kRounds = 7;
    constexpr int kPerRound = 8000;
    std::printf("bridge: %d alternating rounds of %d requests each; rates as min / median over the rounds\n", kRounds,
                kPerRound);
    const auto rates = [](const char* label, const bench::Spread& spread, const char* unit) {
        std::printf("    %-44s min %8.0f  median %8.0f %s\n", label, spread.min, spread.median, unit);
    };
    std::map<std::string, double> ratios;
    for (int connections : {1, 4}) {
        const int per_connection = kPerRound / connections;
        // The floor: one thread for one client, a thread per connection for several.
        const std::uint16_t floor_port = connections == 1 ? raw.port() : threaded.port();
        const char* floor_label = connections == 1 ? "raw loopback HTTP, one thread (floor)"
                                                   : "raw loopback HTTP, thread per connection (floor)";
        requests_per_second(port, cheap, connections, 200);
        requests_per_second(port, store, connections, 200);
        requests_per_second(raw.port(), cheap, connections, 200);
        requests_per_second(threaded.port(), cheap, connections, 200);
        std::vector<double> through_cheap, through_store, floor, single;
        for (int round = 0; round < kRounds; ++round) {
            // The order turns each round, so no kind always runs right after another.
            for (int turn = 0; turn < 4; ++turn) {
                switch ((round + turn) % 4) {
                    case 0: floor.push_back(requests_per_second(floor_port, cheap, connections, per_connection)); break;
                    case 1: through_cheap.push_back(requests_per_second(port, cheap, connections, per_connection)); break;
                    case 2: through_store.push_back(requests_per_second(port, store, connections, per_connection)); break;
                    case 3:
                        if (connections > 1) single.push_back(requests_per_second(raw.port(), cheap, connections, per_connection));
                        break;
                }
            }
        }
        const auto floor_rate = bench::spread_of(floor), cheap_rate = bench::spread_of(through_cheap),
                   store_rate = bench::spread_of(through_store);
        std::printf("  %d connection%s:\n", connections, connections == 1 ? "" : "s");
        rates(floor_label, floor_rate, "requests/s");
        if (connections > 1) rates("raw loopback HTTP, one thread", bench::spread_of(single), "requests/s");
        rates("open_telegram_api_credentials (cheap)", cheap_rate, "commands/s");
        rates("get_update_status (reads the store)", store_rate, "commands/s");
        const double goal = connections == 1 ? 0.0 : 0.5;
        bench::print_ratio("ratio cheap command / floor", cheap_rate, floor_rate, goal, /*at_most=*/false);
        bench::print_ratio("ratio store-reading command / floor", store_rate, floor_rate, goal, /*at_most=*/false);
        ratios["cheap" + std::to_string(connections)] = floor_rate.median > 0 ? cheap_rate.median / floor_rate.median : 0;
        ratios["store" + std::to_string(connections)] = floor_rate.median > 0 ? store_rate.median / floor_rate.median : 0;
    }
    std::printf("  ratio store-reading command/baseline (1 connection, medians): %.3f\n", ratios["store1"]);
    std::printf("  ratio at 4 connections/thread-per-connection baseline (medians): %.3f (goal at least 0.5)\n",
                ratios["cheap4"]);
    std::printf("  ratio bridge/baseline: %.3f\n", ratios["cheap1"]);

    return 0;
}
