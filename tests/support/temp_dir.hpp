// A private temporary directory per test, removed with everything in it when the test ends.
#pragma once

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>

namespace qp::test {

class TempDir {
public:
    // The label shows in the directory's name ("qp-store-a1B2c3"), which helps when one is left behind.
    explicit TempDir(std::string_view label = "test") {
        std::string pattern = (std::filesystem::temp_directory_path() / ("qp-" + std::string(label) + "-XXXXXX")).string();
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot create a temporary directory: " + pattern);
        path_ = pattern;
    }
    ~TempDir() {
        // A test may have taken the owner's permissions away to provoke a failure; give them back so
        // that the directory can go.
        std::error_code ignored;
        std::filesystem::permissions(path_, std::filesystem::perms::owner_all, ignored);
        std::filesystem::remove_all(path_, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// The permission bits of a file or directory, 0 when it cannot be read.
inline unsigned mode_of(const std::filesystem::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return 0;
    return info.st_mode & 07777;
}

}  // namespace qp::test
