#include "platform/xdg_autostart.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/data_directory.hpp"

namespace qp::platform {

namespace {

// Exec quoting: inside double quotes, ` $ \ and " are escaped with a backslash; then, because the value
// is a string of the desktop file, each backslash is doubled again. A literal % is written %%.
std::string quote_exec_argument(const std::string& argument) {
    std::string quoted = "\"";
    for (char c : argument) {
        switch (c) {
            case '"':
            case '`':
            case '$':
                quoted += "\\\\";  // two backslashes in the file, one after the string is unescaped
                quoted += c;
                break;
            case '\\': quoted += "\\\\\\\\"; break;  // four in the file, an escaped backslash after
            case '%': quoted += "%%"; break;
            case '\n':
            case '\r': break;  // an entry value is one line
            default: quoted += c;
        }
    }
    return quoted + "\"";
}

std::string errno_text(int error) { return std::strerror(error); }

}  // namespace

std::string XdgAutostart::entry_text(const std::filesystem::path& executable) {
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Version=1.0\n"
           "Name=QuillPoster\n"
           "Comment=Local-first Telegram campaign and contact management desktop application\n"
           "Exec=" + quote_exec_argument(executable.string()) + " --hidden\n"
           "Terminal=false\n"
           "StartupNotify=false\n"
           "X-GNOME-Autostart-enabled=true\n";
}

Result<XdgAutostart> XdgAutostart::for_current_user() {
    auto config = QP_TRY(config_directory());
    std::error_code error;
    auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return fail("the running program's path is unknown: " + error.message());
    return XdgAutostart(config / "autostart" / (std::string(kApplicationId) + ".desktop"), executable);
}

Result<bool> XdgAutostart::is_enabled() {
    std::error_code error;
    auto status = std::filesystem::symlink_status(entry_, error);
    if (error && error != std::errc::no_such_file_or_directory) return fail(error.message());
    return std::filesystem::exists(status);
}

Status XdgAutostart::enable() {
    std::error_code error;
    std::filesystem::create_directories(entry_.parent_path(), error);
    if (error) return fail(error.message());
    // Written beside the entry and renamed over it, so a crash never leaves half an entry behind.
    auto temporary = entry_;
    temporary += ".tmp";
    int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return fail(errno_text(errno));
    auto text = entry_text(executable_);
    std::size_t written = 0;
    while (written < text.size()) {
        auto n = ::write(fd, text.data() + written, text.size() - written);
        if (n < 0) {
            if (errno == EINTR) continue;
            auto message = errno_text(errno);
            ::close(fd);
            ::unlink(temporary.c_str());
            return fail(message);
        }
        written += static_cast<std::size_t>(n);
    }
    if (::fsync(fd) != 0 || ::close(fd) != 0) {
        auto message = errno_text(errno);
        ::unlink(temporary.c_str());
        return fail(message);
    }
    std::filesystem::rename(temporary, entry_, error);
    if (error) {
        ::unlink(temporary.c_str());
        return fail(error.message());
    }
    return ok();
}

Status XdgAutostart::disable() {
    std::error_code error;
    std::filesystem::remove(entry_, error);
    if (error) return fail(error.message());
    return ok();
}

}  // namespace qp::platform
