// Cutting UTF-8 text by characters rather than bytes.
#pragma once

#include <cstddef>
#include <string>

namespace qp {

// The first n Unicode scalar values of valid UTF-8 text. A cut only ever falls on a lead byte, so it
// never splits a character; text that came through the JSON parser is valid UTF-8.
std::string first_characters(const std::string& text, std::size_t n);

}  // namespace qp
