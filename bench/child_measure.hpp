// Running one piece of benchmark work in a child process of its own, so that its peak resident memory
// can be read alone (getrusage of the child) beside its time.
#pragma once

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>

namespace qp::bench {

struct Measure {
    double seconds = -1;  // -1 when the work failed
    long peak_kib = 0;
};

// The child reports its time through a pipe; the parent reads its peak when it reaps it.
inline Measure in_child(const std::function<bool()>& work) {
    int fds[2];
    if (::pipe(fds) != 0) return {};
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(fds[0]);
        const auto start = std::chrono::steady_clock::now();
        const bool ok = work();
        const double seconds = ok ? std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() : -1;
        (void)!::write(fds[1], &seconds, sizeof seconds);
        ::_exit(ok ? 0 : 1);
    }
    ::close(fds[1]);
    Measure measure;
    if (::read(fds[0], &measure.seconds, sizeof measure.seconds) != sizeof measure.seconds) measure.seconds = -1;
    ::close(fds[0]);
    int status = 0;
    rusage usage{};
    ::wait4(child, &status, 0, &usage);
    measure.peak_kib = usage.ru_maxrss;
    return measure;
}

}  // namespace qp::bench
