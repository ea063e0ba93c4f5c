// One running instance per application-data directory, without D-Bus and without a display: the first
// process holds an exclusive lock on a file in the data directory and listens on a Unix socket in the
// abstract namespace, named from a hash of that directory. A second launch finds the lock taken, asks
// the first process over the socket to bring its window forward, and ends. Taken before the setup step,
// so a second launch touches neither the database nor the log.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "common/result.hpp"

namespace qp::platform {

inline constexpr const char* kInstanceLockFile = "instance.lock";

class SingleInstance {
public:
    // Claims the directory (creating it when missing). Answers null when another process holds it; that
    // process has then been asked to come forward. on_second_launch runs on the guard's own thread each
    // time a later launch asks.
    static Result<std::unique_ptr<SingleInstance>> claim(const std::filesystem::path& data_directory,
                                                         std::function<void()> on_second_launch);

    // The socket name, without its leading NUL byte: at most 107 bytes.
    static std::string socket_name(const std::filesystem::path& data_directory);

    ~SingleInstance();
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    // Stops listening and drops the lock; a restart calls this before the new process starts.
    // Idempotent.
    void release();

    struct Impl;

private:
    explicit SingleInstance(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace qp::platform
