// UTF-8 in one place: checking it, repairing it with U+FFFD, decoding characters, counting and cutting
// by characters, and trimming Unicode white space. "Valid" is RFC 3629: no overlong forms, no
// surrogates (U+D800..U+DFFF) and nothing above U+10FFFF.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace qp {

inline constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";  // U+FFFD

// Length of the valid sequence that starts at text[i], or 0 when the bytes there are not one
// (a stray continuation byte, a truncated sequence, an overlong form, a surrogate, beyond U+10FFFF).
std::size_t utf8_sequence_length(std::string_view text, std::size_t i = 0);

bool is_valid_utf8(std::string_view text);

// How a repair replaces what is not valid.
enum class Utf8Repair {
    // One U+FFFD for each byte that does not start a valid sequence (file names shown as text).
    EachByte,
    // One U+FFFD for a bad byte together with the continuation bytes that follow it, so one fault
    // gives one replacement (text from TDLib).
    EachBrokenSequence,
};

// The bytes with every valid sequence kept as it is and the rest replaced by U+FFFD.
std::string repair_utf8(std::string_view bytes, Utf8Repair mode);

struct Utf8Character {
    char32_t code_point;
    std::size_t length;  // bytes
};

// The character at text[i]; a byte that does not start a valid sequence is one character, U+FFFD.
Utf8Character decode_utf8(std::string_view text, std::size_t i);

// The number of characters of valid text: every byte that is not a continuation byte starts one.
std::size_t character_count(std::string_view text);

// The first n Unicode scalar values of valid UTF-8 text. A cut only ever falls on a lead byte, so it
// never splits a character; text that came through the JSON parser is valid UTF-8.
std::string first_characters(const std::string& text, std::size_t n);

// Unicode's White_Space property.
bool is_unicode_white_space(char32_t c);

// Unicode's control characters (general category Cc): C0, DEL and C1.
bool is_unicode_control(char32_t c);

// The text without Unicode white space at either end.
std::string trim_white_space(std::string_view text);

}  // namespace qp
