// For tests of what a process loads: each runs its body in a fresh process (a re-executed copy of the
// suite), where nothing has loaded a library before it, and reads the process's own mappings.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>

namespace qp::test {

// Whether this process maps a file whose path contains `/name` ("libcurl.so").
inline bool maps_library(const std::string& name) {
    std::ifstream maps("/proc/self/maps");
    for (std::string line; std::getline(maps, line);) {
        if (line.find("/" + name) != std::string::npos) return true;
    }
    return false;
}

// Runs `body` in a fresh process; it answers the first thing that went wrong, or nothing.
inline void in_fresh_process(const std::function<std::string()>& body) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            const auto wrong = body();
            if (!wrong.empty()) std::fprintf(stderr, "%s\n", wrong.c_str());
            std::exit(wrong.empty() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "^$");
}

}  // namespace qp::test
