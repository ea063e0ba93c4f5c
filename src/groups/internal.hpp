// Pieces the group directory's stores share; not for other modules.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace qp::groups::internal {

// The page size within [low, high] (anything up to the lower bound reads as the lower bound) and the
// page raised to at least 1.
struct Paging {
    std::uint32_t page = 1;
    std::uint32_t page_size = 0;
    std::int64_t offset = 0;
};
Paging clamp_paging(std::uint32_t page, std::uint32_t page_size, std::uint32_t low, std::uint32_t high);

// The number of pages for a total; 0 for no rows.
std::uint32_t page_count(std::int64_t total, std::uint32_t page_size);

// A search text as the LIKE filters use it: trimmed of white space and lower-cased the way SQLite's
// lower() lower-cases the column it is compared with (ASCII letters only).
std::string search_text(std::string_view search);

}  // namespace qp::groups::internal
