// Text scanning for the username tools, fast on the ASCII that lists are nearly always made of and
// exact on everything else.
#pragma once

#include <string_view>

namespace qp::username_validation {

inline bool is_ascii_white_space(unsigned char c) { return (c >= 0x09 && c <= 0x0D) || c == 0x20; }

inline char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The text without Unicode white space at either end, as a view into it. Bytes that are not valid
// UTF-8 are not white space and stay.
std::string_view trim_view(std::string_view text);

// normalize_username as a view into the text: normalising only ever removes from both ends.
std::string_view normalized_view(std::string_view text);

// RFC 3629 UTF-8, checked eight ASCII bytes at a time.
bool is_valid_utf8_text(std::string_view text);

}  // namespace qp::username_validation
