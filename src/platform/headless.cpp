/*
 * Holds an exit or restart request for a waiting thread, and writes the launch address to a file.
 * The file is filled under a temporary name and then renamed, so a reader finds the old content or
 * the complete new line.
 */
#include "platform/headless.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace qp::platform {

void WaitingAppControl::exit(int status) { request({status, false}); }
void WaitingAppControl::restart() { request({0, true}); }

void WaitingAppControl::request(ExitRequest request) {
    {
        std::lock_guard lock(mutex_);
        // A later request is dropped: exit(3) followed by restart() leaves status 3 without a
        // restart.
        if (!request_) request_ = request;
    }
    changed_.notify_all();
}

ExitRequest WaitingAppControl::wait() {
    std::unique_lock lock(mutex_);
    // The predicate covers a request made before the wait began, as well as spurious wakeups.
    changed_.wait(lock, [this] { return request_.has_value(); });
    return *request_;
}

std::optional<ExitRequest> WaitingAppControl::requested() const {
    std::lock_guard lock(mutex_);
    return request_;
}

Status write_launch_url(const std::filesystem::path& data_directory, const std::string& url) {
    auto target = data_directory / "launch.url";
    auto temporary = data_directory / "launch.url.tmp";
    ::unlink(temporary.c_str());
    // O_EXCL insists on creating the file, which is why a leftover temporary is unlinked first.
    int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return fail(std::string("Unable to write launch.url: ") + std::strerror(errno));
    auto line = url + "\n";
    std::size_t written = 0;
    while (written < line.size()) {
        // A write may take fewer bytes than offered, so the loop continues from what was written.
        auto n = ::write(fd, line.data() + written, line.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            // Copied before close and unlink, which can change errno.
            auto message = std::string(std::strerror(errno));
            ::close(fd);
            ::unlink(temporary.c_str());
            return fail("Unable to write launch.url: " + message);
        }
        written += static_cast<std::size_t>(n);
    }
    ::fchmod(fd, 0600);
    ::close(fd);
    if (::rename(temporary.c_str(), target.c_str()) != 0) {
        auto message = std::string(std::strerror(errno));
        ::unlink(temporary.c_str());
        return fail("Unable to write launch.url: " + message);
    }
    return ok();
}

}  // namespace qp::platform
