// The test side of the TDLib double's control socket: one JSON command per line, one JSON reply per line.
#pragma once

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

namespace fake_tdlib {

inline constexpr const char* kControlVariable = "QP_FAKE_TDLIB_CONTROL";

class Control {
public:
    explicit Control(std::string path) : path_(std::move(path)) {}
    ~Control() {
        if (fd_ >= 0) ::close(fd_);
    }
    Control(const Control&) = delete;
    Control& operator=(const Control&) = delete;

    nlohmann::json call(const nlohmann::json& command) {
        if (fd_ < 0) open_socket();
        const auto text = command.dump() + "\n";
        if (::write(fd_, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
            throw std::runtime_error("fake TDLib control: write failed");
        }
        std::string line;
        char c;
        while (::read(fd_, &c, 1) == 1) {
            if (c == '\n') return nlohmann::json::parse(line);
            line.push_back(c);
        }
        throw std::runtime_error("fake TDLib control: connection closed");
    }

    // Every request the double received, optionally only those of one method.
    nlohmann::json requests(const std::string& method = {}) {
        nlohmann::json command = {{"op", "requests"}};
        if (!method.empty()) command["method"] = method;
        return call(command)["requests"];
    }

    // Every request the double answered on the caller's thread (td_execute), optionally only one method's.
    nlohmann::json executed(const std::string& method = {}) {
        auto all = call({{"op", "executed"}})["requests"];
        nlohmann::json out = nlohmann::json::array();
        for (auto& entry : all) {
            const auto& request = entry["request"];
            if (method.empty() || (request.is_object() && request.value("@type", "") == method)) out.push_back(entry);
        }
        return out;
    }

private:
    void open_socket() {
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path_.c_str(), sizeof address.sun_path - 1);
        if (fd_ < 0 || ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            throw std::runtime_error("fake TDLib control: cannot connect to " + path_);
        }
    }
    std::string path_;
    int fd_ = -1;
};

}  // namespace fake_tdlib
