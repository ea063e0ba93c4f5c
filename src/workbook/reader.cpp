// The parent's side: start the child on the file, read its frames, end and reap it.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <optional>

#include <fmt/format.h>

#include "workbook/child_internal.hpp"
#include "workbook/workbook.hpp"

// Opens and checks the workbook, then runs a decoder process with the file as its standard input
// and a pipe as its standard output. FrameReader buffers that pipe and hands out bytes and
// numbers, from which read_first_sheet builds rows for the caller's sink. A closing frame or a
// failure frame has to end the stream; if it stops without one, the child's wait status supplies
// the reason. Descriptor and Child own the descriptors and the process, so an early return
// releases both.
extern char** environ;

namespace qp::workbook {

namespace {

using detail::kMaxFrameBytes;

class Descriptor {
public:
    explicit Descriptor(int fd = -1) : fd_(fd) {}
    ~Descriptor() { reset(); }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }
    // Setting fd_ to -1 makes a second call harmless. That matters because read_first_sheet resets
    // two descriptors early and their destructors run later, when the same number may already
    // belong to another open file.
    void reset() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_;
};

Outcome failed(FailureKind kind, std::string detail) {
    Outcome outcome;
    outcome.ok = false;
    outcome.failure = Failure{kind, std::move(detail)};
    return outcome;
}

// Yields null for a number the C library doesn't know, hence the fallback text.
std::string system_error(int error) { return ::strerrordesc_np(error) != nullptr ? ::strerrordesc_np(error) : "unknown error"; }

const char* format_argument(Format format) {
    switch (format) {
        case Format::Xlsx: return "xlsx";
        case Format::Xls: return "xls";
        case Format::Ods: return "ods";
    }
    return "";
}

// The child, started and not yet reaped. The destructor kills and reaps it, so no path leaves a
// zombie or a decoder running on.
class Child {
public:
    explicit Child(pid_t pid) : pid_(pid) {}
    ~Child() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            reap();
        }
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    // Waits for the child's end and returns its wait status.
    int reap() {
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        // Marks the child as reaped, so the destructor neither signals nor waits for a pid the
        // system may have given to another process.
        pid_ = -1;
        return status;
    }
    // Call this only before reap(). Afterwards pid_ is -1, which kill() takes as every process the
    // caller may signal.
    void kill() { ::kill(pid_, SIGKILL); }

private:
    pid_t pid_;
};

// Why a child that ended without its closing frame ended, in words.
std::string ending_detail(int status) {
    if (WIFSIGNALED(status)) {
        const int signal = WTERMSIG(status);
        // Tested before the general signal text so that a CPU limit reads as such. Signal 9, by
        // contrast, gives "signal 9 (SIGKILL)", since sigabbrev_np returns the name without its
        // SIG prefix.
        if (signal == SIGXCPU) return "the reader ran out of CPU time (60 s)";
        const char* name = ::sigabbrev_np(signal);
        return fmt::format("the reader was ended by signal {} (SIG{})", signal, name != nullptr ? name : "?");
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) != 0) {
        return fmt::format("the reader exited with status {}", WEXITSTATUS(status));
    }
    // Left for a child that exited with status 0 but sent no closing frame.
    return "the reader's output ended early";
}

class FrameReader {
public:
    explicit FrameReader(int fd) : fd_(fd) {}

    // Fills out with exactly n bytes; false at the end of the stream or on an error.
    bool bytes(std::size_t n, std::string& out) {
        out.clear();
        while (out.size() < n) {
            if (begin_ == end_ && !fill()) return false;
            // Takes what is both wanted and buffered. With 30 bytes wanted, 10 already in out and
            // 12 buffered, it takes 12, and the next pass refills the buffer for the last 8.
            const auto take = std::min(n - out.size(), end_ - begin_);
            out.append(buffer_.data() + begin_, take);
            begin_ += take;
        }
        return true;
    }
    bool byte(char& out) {
        if (begin_ == end_ && !fill()) return false;
        out = buffer_[begin_++];
        return true;
    }
    bool u32(std::uint32_t& out) {
        std::uint8_t raw[4];
        for (auto& b : raw) {
            char c;
            if (!byte(c)) return false;
            b = static_cast<std::uint8_t>(c);
        }
        // Lowest byte first: 01 02 00 00 gives 1 + 2 * 256 = 513. The cast keeps a top byte of
        // 0x80 or more from being shifted into the sign bit of an int.
        out = raw[0] | (raw[1] << 8) | (raw[2] << 16) | (static_cast<std::uint32_t>(raw[3]) << 24);
        return true;
    }
    bool at_end() { return begin_ == end_ && !fill(); }

private:
    bool fill() {
        while (true) {
            const auto got = ::read(fd_, buffer_.data(), buffer_.size());
            if (got < 0 && errno == EINTR) continue;
            // End of stream and a read error look the same to callers. The buffer is refilled only
            // once it is used up, so no unread bytes are overwritten.
            if (got <= 0) return false;
            begin_ = 0;
            end_ = static_cast<std::size_t>(got);
            return true;
        }
    }
    int fd_;
    std::array<char, 64 * 1024> buffer_{};
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
};

std::filesystem::path own_executable() {
    std::error_code error;
    auto path = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::filesystem::path() : path;
}

}  // namespace

Outcome read_first_sheet(const std::filesystem::path& path, Format format, const ReaderOptions& options,
                         const RowSink& sink) {
    Descriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (file.get() < 0) return failed(FailureKind::OpenFailed, system_error(errno));
    struct stat info {};
    // Asks the open descriptor rather than the path, so the checks apply to the very file the
    // child will read even if the path is replaced meanwhile.
    if (::fstat(file.get(), &info) != 0) return failed(FailureKind::OpenFailed, system_error(errno));
    if (!S_ISREG(info.st_mode)) return failed(FailureKind::OpenFailed, "not a regular file");
    // A limit left at its default of 0 refuses any file that isn't empty.
    if (static_cast<std::uint64_t>(info.st_size) > options.limits.max_file_bytes) {
        return failed(FailureKind::TooLarge, "the file is larger than allowed");
    }

    const auto executable = options.executable.empty() ? own_executable() : options.executable;
    int pipe_ends[2];
    if (::pipe2(pipe_ends, O_CLOEXEC) != 0) return failed(FailureKind::ReadFailed, system_error(errno));
    Descriptor from_child(pipe_ends[0]);
    Descriptor to_parent(pipe_ends[1]);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // dup2 leaves the new descriptor open across exec, while the originals are close-on-exec. The
    // child thus gets the file and the pipe as descriptors 0 and 1 only.
    posix_spawn_file_actions_adddup2(&actions, file.get(), STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, to_parent.get(), STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    // The application's threads may block or catch signals; the child starts from the defaults.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigset_t all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    // The row limit is enforced by the child; the loop below doesn't count rows.
    const std::string cap = std::to_string(options.limits.max_rows);
    std::string program = executable.string();
    std::array<char*, 5> argv{program.data(), const_cast<char*>(kChildArgument),
                              const_cast<char*>(format_argument(format)), const_cast<char*>(cap.c_str()), nullptr};
    pid_t pid = -1;
    const int spawned = ::posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    // posix_spawn returns the error number itself, so errno isn't consulted.
    if (spawned != 0) {
        return failed(FailureKind::ReadFailed, fmt::format("the reader could not start: {}", system_error(spawned)));
    }
    // Declared after the descriptors and so destroyed before them. It also covers a sink that
    // throws.
    Child child(pid);
    // Only the child writes; our copy would keep the pipe open after the child is gone.
    to_parent.reset();
    file.reset();

    FrameReader reader(from_child.get());
    const auto malformed = [&](const char* what) {
        // The kill must precede the wait: a child blocked on a full pipe that nobody reads any
        // more would never exit.
        child.kill();
        child.reap();
        return failed(FailureKind::ReadFailed, fmt::format("the reader sent a malformed frame ({})", what));
    };
    // Doesn't kill first, because that would replace the status that explains the ending.
    const auto ended_early = [&] { return failed(FailureKind::ReadFailed, ending_detail(child.reap())); };

    Outcome outcome;
    std::string text;
    while (true) {
        char tag = 0;
        if (!reader.byte(tag)) return ended_early();
        if (tag == detail::kRowFrame) {
            Row row;
            std::uint32_t count = 0;
            if (!reader.u32(row.index) || !reader.u32(count)) return ended_early();
            // Indexes are 0-based, so 1048575 is the last valid row, whereas count is a quantity
            // and may equal kMaxColumns.
            if (row.index >= kMaxRows || count == 0 || count > kMaxColumns) return malformed("row header");
            std::uint64_t frame_bytes = 0;
            row.cells.reserve(count);
            for (std::uint32_t i = 0; i < count; ++i) {
                Cell cell;
                std::uint32_t length = 0;
                if (!reader.u32(cell.column) || !reader.u32(length)) return ended_early();
                frame_bytes += 8 + length;
                if (cell.column >= kMaxColumns || length == 0 || frame_bytes > kMaxFrameBytes) return malformed("cell");
                if (!reader.bytes(length, cell.text)) return ended_early();
                row.cells.push_back(std::move(cell));
            }
            // Rows are handed over before the outcome is known, so a later failure doesn't take
            // back those already delivered.
            if (!sink(std::move(row))) {
                outcome.stopped = true;
                return outcome;  // the child is killed and reaped on the way out
            }
            continue;
        }
        if (tag == detail::kDoneFrame) {
            char flag = 0;
            if (!reader.byte(flag)) return ended_early();
            if (flag != 0 && flag != 1) return malformed("closing flag");
            // Waits until the child closes its end of the pipe, which also shows that nothing
            // follows the closing frame.
            if (!reader.at_end()) return malformed("data after the end");
            const int status = child.reap();
            // A closing frame alone isn't success; a child that then crashes or exits with another
            // status still makes the read fail.
            if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return failed(FailureKind::ReadFailed, ending_detail(status));
            outcome.more_rows = flag == 1;
            return outcome;
        }
        if (tag == detail::kFailureFrame) {
            char kind = 0;
            std::uint32_t length = 0;
            if (!reader.byte(kind) || !reader.u32(length)) return ended_early();
            // Accepts OpenFailed, NoSheet and ReadFailed. TooLarge lies below the range, as the
            // parent decides it before any child exists.
            if (kind < static_cast<char>(FailureKind::OpenFailed) || kind > static_cast<char>(FailureKind::ReadFailed) ||
                length > 4096) {
                return malformed("failure");
            }
            if (!reader.bytes(length, text)) return ended_early();
            // The exit status is ignored, since the frame already gives the reason.
            child.reap();
            return failed(static_cast<FailureKind>(kind), text);
        }
        return malformed("unknown tag");
    }
}

}  // namespace qp::workbook
