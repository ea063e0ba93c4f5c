// The answer of every bot store asked for an id that names no row: one text, so the page meets the
// same one whichever record it asked for.
#pragma once

namespace qp::bots {

inline constexpr const char* kNoRows = "Query returned no rows";

}  // namespace qp::bots
