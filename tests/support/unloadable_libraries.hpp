// Makes shared libraries impossible to load for the processes started while an instance lives: a file
// that is no library stands under each soname in a directory that LD_LIBRARY_PATH puts first. The
// dynamic loader reads LD_LIBRARY_PATH when a process starts, so this process itself is not affected;
// its children and re-executed copies are.
#pragma once

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"

namespace qp::test {

class UnloadableLibraries {
public:
    explicit UnloadableLibraries(const std::vector<std::string>& sonames) {
        for (const auto& soname : sonames) std::ofstream(dir_.path() / soname) << "not a shared library\n";
        if (const char* old = std::getenv("LD_LIBRARY_PATH")) previous_ = old;
        ::setenv("LD_LIBRARY_PATH", dir_.path().c_str(), 1);
    }
    ~UnloadableLibraries() {
        if (previous_) ::setenv("LD_LIBRARY_PATH", previous_->c_str(), 1);
        else ::unsetenv("LD_LIBRARY_PATH");
    }
    UnloadableLibraries(const UnloadableLibraries&) = delete;
    UnloadableLibraries& operator=(const UnloadableLibraries&) = delete;

private:
    TempDir dir_{"unloadable"};
    std::optional<std::string> previous_;
};

}  // namespace qp::test
