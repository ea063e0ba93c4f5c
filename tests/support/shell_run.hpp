// Running shell commands from tests that drive the whole application from outside, as a user's script would.
#pragma once

#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

namespace qp::test {

struct Output {
    int status = -1;
    std::string text;
};

// Runs a command through the shell with its error output folded into the text, so a failed assertion shows
// everything the command said. A command that did not exit normally reports -1.
inline Output run(const std::string& command) {
    Output out;
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr) return out;
    char buffer[4096];
    std::size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.text.append(buffer, n);
    const int status = pclose(pipe);
    out.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return out;
}

// Single-quotes a word for the shell, so paths and nested commands pass through unchanged.
inline std::string shell_quote(const std::string& word) {
    std::string out = "'";
    for (char c : word) {
        if (c == '\'') {
            out += "'\\''";
        } else {
            out += c;
        }
    }
    return out + "'";
}
inline std::string shell_quote(const std::filesystem::path& path) { return shell_quote(path.string()); }

// Polls a condition that another thread or process makes true; gives up after a generous limit so that a
// fault fails the test instead of hanging it. It never asserts how fast anything happens.
template <class Predicate>
bool eventually(Predicate predicate) {
    for (int i = 0; i < 3000; ++i) {
        if (predicate()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return predicate();
}

}  // namespace qp::test
