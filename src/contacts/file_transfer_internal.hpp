// Bounds the import and the export of contact files share, so the two answer the page alike.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qp::contacts {

// The longest file path taken from the page, in bytes (the system's own path limit).
inline constexpr std::size_t kLongestPath = 4096;
// Progress is told for the first row, then every this many rows, and for the last.
inline constexpr std::uint64_t kProgressStep = 1000;

}  // namespace qp::contacts
