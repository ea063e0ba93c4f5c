// A deliberately plain HTTP/1.1 client over a loopback socket, so tests see exactly what goes on the
// wire (headers the bridge must refuse, raw WebSocket frames) without a client library rewriting them.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace qp::test {

struct HttpResponse {
    int status = 0;
    std::multimap<std::string, std::string> headers;  // names lower-cased
    std::string body;

    std::optional<std::string> header(const std::string& name) const {
        auto it = headers.find(name);
        return it == headers.end() ? std::nullopt : std::optional<std::string>(it->second);
    }
};

inline int connect_loopback(std::uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

inline bool send_all(int fd, const std::string& data) {
    std::size_t sent = 0;
    while (sent < data.size()) {
        auto n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return false;
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

inline std::string read_all(int fd) {
    std::string data;
    char buffer[65536];
    while (true) {
        auto n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        data.append(buffer, static_cast<std::size_t>(n));
    }
    return data;
}

inline HttpResponse parse_response(const std::string& raw) {
    HttpResponse response;
    auto head_end = raw.find("\r\n\r\n");
    std::string head = raw.substr(0, head_end);
    response.body = head_end == std::string::npos ? "" : raw.substr(head_end + 4);
    auto line_end = head.find("\r\n");
    auto status_line = head.substr(0, line_end);
    if (status_line.size() >= 12) response.status = std::stoi(status_line.substr(9, 3));
    std::size_t at = line_end == std::string::npos ? head.size() : line_end + 2;
    while (at < head.size()) {
        auto next = head.find("\r\n", at);
        auto line = head.substr(at, next == std::string::npos ? std::string::npos : next - at);
        auto colon = line.find(':');
        if (colon != std::string::npos) {
            std::string name = line.substr(0, colon);
            for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            auto value = line.substr(colon + 1);
            while (!value.empty() && value.front() == ' ') value.erase(0, 1);
            response.headers.emplace(name, value);
        }
        if (next == std::string::npos) break;
        at = next + 2;
    }
    return response;
}

// A read gives up after this long, so a bridge that never answers fails the test instead of hanging it.
// It bounds a hang and measures nothing: a slow machine still passes.
inline void give_up_after(int fd, int seconds = 120) {
    timeval limit{seconds, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
}

// Sends the bytes exactly as given on a fresh connection and reads until the bridge closes it; for
// requests no well-formed client would write.
inline HttpResponse exchange(std::uint16_t port, const std::string& raw) {
    int fd = connect_loopback(port);
    if (fd < 0) return {};
    give_up_after(fd);
    send_all(fd, raw);
    auto answer = read_all(fd);
    ::close(fd);
    return parse_response(answer);
}

// One request on its own connection ("Connection: close"), headers exactly as given.
inline HttpResponse request(std::uint16_t port, const std::string& method, const std::string& target,
                            const std::vector<std::pair<std::string, std::string>>& headers, const std::string& body = "") {
    int fd = connect_loopback(port);
    if (fd < 0) return {};
    give_up_after(fd);
    std::string text = method + " " + target + " HTTP/1.1\r\n";
    for (const auto& [name, value] : headers) text += name + ": " + value + "\r\n";
    text += "Connection: close\r\n";
    if (!body.empty() || method == "POST") text += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    text += "\r\n" + body;
    send_all(fd, text);
    auto raw = read_all(fd);
    ::close(fd);
    return parse_response(raw);
}

// The host and origin a well-behaved page on the bridge sends.
inline std::string host_of(std::uint16_t port) { return "127.0.0.1:" + std::to_string(port); }
inline std::string origin_of(std::uint16_t port) { return "http://" + host_of(port); }

// Takes "http://127.0.0.1:PORT/launch?token=T" apart.
inline std::pair<std::uint16_t, std::string> split_launch_url(const std::string& url) {
    auto port_start = url.find(':', 7) + 1;
    auto path_start = url.find('/', port_start);
    return {static_cast<std::uint16_t>(std::stoi(url.substr(port_start, path_start - port_start))), url.substr(path_start)};
}

// Exchanges the launch address for the session cookie ("name=value"), or "" when refused.
inline std::string session_cookie(const std::string& launch_url) {
    auto [port, target] = split_launch_url(launch_url);
    auto response = request(port, "GET", target, {{"Host", host_of(port)}});
    auto cookie = response.header("set-cookie");
    if (response.status != 302 || !cookie) return "";
    return cookie->substr(0, cookie->find(';'));
}

}  // namespace qp::test
