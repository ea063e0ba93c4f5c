/*
 * Plain calculations on paging values and search text, with no database access.
 */
#include "groups/internal.hpp"

#include "common/utf8.hpp"

namespace qp::groups::internal {

Paging clamp_paging(std::uint32_t page, std::uint32_t page_size, std::uint32_t low, std::uint32_t high) {
    Paging paging;
    paging.page_size = page_size <= low ? low : (page_size > high ? high : page_size);
    paging.page = page == 0 ? 1 : page;
    // Widened to 64 bits before multiplying, so a high page number cannot wrap around. Page 3 of
    // 25 rows starts at offset 50.
    paging.offset = static_cast<std::int64_t>(paging.page - 1) * paging.page_size;
    return paging;
}

std::uint32_t page_count(std::int64_t total, std::uint32_t page_size) {
    if (total <= 0 || page_size == 0) return 0;
    // Rounds up: 51 rows at 25 per page give (51 + 24) / 25 = 3.
    return static_cast<std::uint32_t>((total + page_size - 1) / page_size);
}

std::string search_text(std::string_view search) {
    std::string text = trim_white_space(search);
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

}  // namespace qp::groups::internal
