// What sending and automation answer while a required update waits to be installed. The tests spell the
// text out instead of reading the product's constant, so that a changed text fails them.
#pragma once

namespace qp::test {

inline constexpr const char* kUpdateRequired =
    "A required QuillPoster update must be installed before sending or automation can continue.";

}  // namespace qp::test
