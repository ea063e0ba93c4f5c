// Release versions: Semantic Versioning 2.0.0, with the lenient reading the update service needs
// (white space and one leading "v" ignored, a two-number version read with patch 0).
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qp::update {

inline constexpr const char* kAppVersion = "1.1.0";

struct ReleaseVersion {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::vector<std::string> pre_release;     // dot-separated identifiers after "-"
    std::vector<std::string> build_metadata;  // dot-separated identifiers after "+"

    bool operator==(const ReleaseVersion&) const = default;
};

// Strict Semantic Versioning 2.0.0: MAJOR.MINOR.PATCH without leading zeros, optional "-pre" and "+build".
std::optional<ReleaseVersion> parse_semver(std::string_view text);

// The update service's reading: trims, drops one leading "v"/"V", pads "1.2" to "1.2.0", then parses.
std::optional<ReleaseVersion> parse_release_version(std::string_view text);

// Precedence, with build metadata breaking ties so that the order is total.
std::strong_ordering compare(const ReleaseVersion& a, const ReleaseVersion& b);

}  // namespace qp::update
