/*
 * Keeps the canonical paths of chosen files and checks later requests against them. Both sides
 * resolve links first, so different spellings of one file match.
 */
#include "platform/picked_files.hpp"

#include <filesystem>
#include <optional>

namespace qp::platform {

namespace {

std::optional<std::string> canonical_path(const std::string& path) {
    if (path.empty()) return std::nullopt;
    std::error_code error;
    // canonical() fails for a path that does not exist, so a file deleted since it was picked is
    // refused.
    auto resolved = std::filesystem::canonical(path, error);
    if (error) return std::nullopt;
    return resolved.native();
}

}  // namespace

void PickedFiles::remember(const std::string& path) {
    auto resolved = canonical_path(path);
    if (!resolved) return;
    std::lock_guard lock(mutex_);
    canonical_.insert(std::move(*resolved));
}

bool PickedFiles::allows(const std::string& path) const {
    const auto resolved = canonical_path(path);
    if (!resolved) return false;
    {
        std::lock_guard lock(mutex_);
        if (!canonical_.contains(*resolved)) return false;
    }
    std::error_code error;
    // The error overload answers false instead of throwing.
    return std::filesystem::is_regular_file(*resolved, error);
}

}  // namespace qp::platform
