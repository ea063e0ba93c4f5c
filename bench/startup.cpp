// Start-up: from exec of a headless instance to the bridge's first answer (the launch token exchanged, then
// bootstrap_app, the page's first command), beside exec of a small C program that opens the same SQLite file
// and reads its schema. Ten rounds of each, alternated, in the same run; prints the minima and medians of both
// and the ratio of the medians.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "db/database.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kRounds = 10;

// Being noreturn lets callers go on to use a value they have just checked without a branch for the
// failed case.
[[noreturn]] void give_up(const std::string& text) {
    std::fprintf(stderr, "startup bench: %s\n", text.c_str());
    std::exit(1);
}

// Forks and returns the child's pid at once; the caller has to reap it. The child gets the
// benchmark's own data home and no display variables, and its standard streams go to /dev/null so
// that its output does not mix with the figures.
pid_t spawn(const std::vector<std::string>& command, const fs::path& data_home) {
    const pid_t pid = fork();
    if (pid != 0) return pid;
    setenv("XDG_DATA_HOME", data_home.c_str(), 1);
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    std::freopen("/dev/null", "r", stdin);
    std::freopen("/dev/null", "w", stdout);
    std::freopen("/dev/null", "w", stderr);
    // execv wants a null-terminated array of mutable pointers. These point into `command`, which
    // stays alive until the exec replaces the process.
    std::vector<char*> argv;
    for (const auto& part : command) argv.push_back(const_cast<char*>(part.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    // Reached only when execv fails. _exit skips the exit handlers and stdio buffers copied from
    // the parent, and 127 is the shell's code for a command that could not be run.
    _exit(127);
}

// Blocks until the child ends and reaps it. A death by signal is folded into the same number as
// shells do it: SIGTERM, signal 15, gives 143.
int exit_status(pid_t pid) {
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// One HTTP/1.1 exchange on a fresh loopback connection; the whole response (the bridge closes or answers
// with a length, and every answer here is small).
std::string http_exchange(std::uint16_t port, const std::string& request) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) give_up("no connection to the bridge");
    ::send(fd, request.data(), request.size(), 0);
    std::string response;
    char buffer[16384];
    while (true) {
        // Completeness is tested before each recv, because a connection that the server keeps open
        // would block a further read for data that never comes.
        const auto header_end = response.find("\r\n\r\n");
        if (header_end != std::string::npos) {
            const auto length_at = response.find("Content-Length: ");
            const std::size_t length = length_at == std::string::npos ? 0 : std::stoul(response.substr(length_at + 16));
            // The 4 is the blank line itself. With the header end at 80 and a length of 12, the
            // response is whole at 96 bytes; without a Content-Length it counts as whole as soon
            // as the headers are.
            if (response.size() >= header_end + 4 + length) break;
        }
        const auto got = ::recv(fd, buffer, sizeof buffer, 0);
        // Zero means that the peer closed and a negative value is an error; either way what has
        // arrived so far is returned and the callers judge it.
        if (got <= 0) break;
        response.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(fd);
    return response;
}

// Exec to the first answer of bootstrap_app; the instance is stopped afterwards, outside the measurement.
double app_round(const fs::path& binary, const fs::path& data_home) {
    const auto url_file = data_home / "com.quillpost.desktop" / "launch.url";
    // A file left by the previous round would be read at once and point to an instance that has
    // gone, so it is removed before the clock starts.
    fs::remove(url_file);
    const auto start = Clock::now();
    const pid_t pid = spawn({binary.string()}, data_home);
    std::string url;
    while (true) {
        // The file may not exist yet or may still be empty; both cases fall through to another
        // try.
        std::ifstream in(url_file);
        if (in && std::getline(in, url) && !url.empty()) break;
        int status = 0;
        // WNOHANG returns 0 while the child runs and its pid once it has ended, so a crash at
        // start-up stops the wait, which has no time limit of its own.
        if (waitpid(pid, &status, WNOHANG) == pid) give_up("the instance ended during start-up");
        // Short, because the sleep is part of the measured time: it delays noticing the file by
        // about 0.2 ms.
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    // http://127.0.0.1:PORT/PATH?token
    const auto host_end = url.find('/', 7);
    const auto port = static_cast<std::uint16_t>(std::stoi(url.substr(url.find(':', 7) + 1)));
    const auto host = url.substr(7, host_end - 7);
    const auto launch = http_exchange(port, "GET " + url.substr(host_end) + " HTTP/1.1\r\nHost: " + host + "\r\n\r\n");
    const auto cookie_at = launch.find("Set-Cookie: ");
    if (cookie_at == std::string::npos) give_up("the bridge gave no session cookie");
    // Keeps only the name=value pair: "Set-Cookie: " is 12 characters, and the attributes after
    // the first semicolon do not belong in a Cookie header. "Set-Cookie: s=1; Path=/" gives "s=1".
    const auto cookie = launch.substr(cookie_at + 12, launch.find(';', cookie_at) - cookie_at - 12);
    const auto answer = http_exchange(port, "POST /ipc/bootstrap_app HTTP/1.1\r\nHost: " + host + "\r\nCookie: " + cookie +
                                           "\r\nContent-Type: application/json\r\nContent-Length: 2\r\n\r\n{}");
    // The clock stops here, before the answer is checked and the instance is shut down, so neither
    // adds to the result.
    const auto elapsed = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    // rfind from position 0 can match only at the start, so this is a prefix test.
    if (answer.rfind("HTTP/1.1 200", 0) != 0) give_up("bootstrap_app failed: " + answer.substr(0, 200));
    kill(pid, SIGTERM);
    // Waiting for the exit also keeps rounds apart: the next process opens the same data home only
    // after this one has left it. An instance killed by the signal instead of handling it would
    // show 143 and fail the round.
    if (const int status = exit_status(pid); status != 0) give_up("the instance stopped with status " + std::to_string(status));
    return elapsed;
}

// Times fork, exec, the whole run and the exit, in milliseconds like app_round, so the two can be
// divided.
double baseline_round(const fs::path& helper, const fs::path& database, const fs::path& data_home) {
    const auto start = Clock::now();
    const pid_t pid = spawn({helper.string(), database.string()}, data_home);
    const int status = exit_status(pid);
    const auto elapsed = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    if (status != 0) give_up("the baseline program failed with status " + std::to_string(status));
    return elapsed;
}

// Takes a copy, so the caller's samples keep their order. For ten rounds it averages the sorted
// values at indexes 4 and 5; the list must not be empty.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const auto n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
    // Resolved through the running executable, so the benchmark works from any current directory.
    // An argument replaces only the application; the helper is still taken from this build folder.
    const auto build = fs::read_symlink("/proc/self/exe").parent_path();
    const auto binary = argc > 1 ? fs::path(argv[1]) : build / "quillposter";
    const auto helper = build / "bench-helpers" / "open_sqlite";
    if (!fs::exists(binary) || !fs::exists(helper)) give_up("build quillposter and the bench helpers first");
    // A writable array and not a literal, because mkdtemp replaces the X characters in place.
    char pattern[] = "/tmp/qp-bench-startup.XXXXXX";
    if (mkdtemp(pattern) == nullptr) give_up("no temporary directory");
    const fs::path data_home = pattern;
    const auto database = data_home / "com.quillpost.desktop" / qp::db::kDatabaseFileName;

    // The first start creates and migrates the database; every measured start finds it in place.
    app_round(binary, data_home);
    std::vector<double> app;
    std::vector<double> baseline;
    for (int round = 0; round < kRounds; ++round) {
        // Both sides run one after the other within a round, so a slow spell of the machine tends
        // to touch both and distort the ratio less.
        baseline.push_back(baseline_round(helper, database, data_home));
        app.push_back(app_round(binary, data_home));
    }
    std::error_code ignored;
    fs::remove_all(data_home, ignored);

    const double app_median = median(app);
    const double baseline_median = median(baseline);
    std::printf("startup: median of %d starts each, alternated\n", kRounds);
    std::printf("  headless instance, exec -> first bridge answer (bootstrap_app): min %.1f ms, median %.1f ms\n",
                *std::min_element(app.begin(), app.end()), app_median);
    std::printf("  C program opening the same SQLite file, exec -> exit: min %.2f ms, median %.2f ms\n",
                *std::min_element(baseline.begin(), baseline.end()), baseline_median);
    std::printf("ratio of medians (instance / C program, goal <= 6): %.1f\n", app_median / baseline_median);
    return 0;
}
