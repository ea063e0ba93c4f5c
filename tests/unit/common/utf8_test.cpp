/*
 * Checks UTF-8 validation, decoding, repair, counting, cutting and trimming against tables of
 * literal bytes. One shared table drives the sequence functions, so that length, validity, first
 * character and both kinds of repair are tested on the same input and have to agree. The later
 * tests cover positions at the end of the text, limits counted in characters rather than bytes,
 * and which characters count as white space.
 */
#include "common/utf8.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qp {
namespace {

// Held as a std::string so that the table can join copies with +. The table is built on the first
// call of cases(), made from a test body, when this constant is already initialised.
const std::string R(kReplacementCharacter);

// One input with the answer expected from each function. For valid text both repaired forms equal
// the input.
struct Case {
    const char* name;
    std::string bytes;
    std::size_t length;        // of the sequence at the start; 0 when it is not a valid one
    char32_t first;            // the first character decoded
    std::string each_byte;     // repaired one U+FFFD per bad byte
    std::string each_sequence; // repaired one U+FFFD per broken sequence
};

const std::vector<Case>& cases() {
    // The two repairs differ on input such as a three-byte sequence cut after two bytes: two
    // replacements by byte, one by sequence. FF FE gives two either way, as neither byte can
    // belong to the other. The NUL row states its length because a plain literal would end at the
    // NUL. Some literals are split, since a hex escape would swallow a following a or b as another
    // digit.
    static const std::vector<Case> table{
        // Valid text, including the edges of each range.
        {"ASCII", "a", 1, U'a', "a", "a"},
        {"NUL is a character", std::string("\0x", 2), 1, 0, std::string("\0x", 2), std::string("\0x", 2)},
        {"two bytes", "\xC3\xA9", 2, 0xE9, "\xC3\xA9", "\xC3\xA9"},
        {"smallest two-byte form", "\xC2\x80", 2, 0x80, "\xC2\x80", "\xC2\x80"},
        {"three bytes", "\xE2\x82\xAC", 3, 0x20AC, "\xE2\x82\xAC", "\xE2\x82\xAC"},
        {"smallest three-byte form", "\xE0\xA0\x80", 3, 0x800, "\xE0\xA0\x80", "\xE0\xA0\x80"},
        {"just below the surrogates", "\xED\x9F\xBF", 3, 0xD7FF, "\xED\x9F\xBF", "\xED\x9F\xBF"},
        {"just above the surrogates", "\xEE\x80\x80", 3, 0xE000, "\xEE\x80\x80", "\xEE\x80\x80"},
        {"four bytes", "\xF0\x9F\x98\x80", 4, 0x1F600, "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
        {"smallest four-byte form", "\xF0\x90\x80\x80", 4, 0x10000, "\xF0\x90\x80\x80", "\xF0\x90\x80\x80"},
        {"U+10FFFF", "\xF4\x8F\xBF\xBF", 4, 0x10FFFF, "\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},
        // Truncated sequences.
        {"lead byte alone", "\xC3", 0, 0xFFFD, R, R},
        {"three-byte sequence cut after two", "\xE2\x82", 0, 0xFFFD, R + R, R},
        {"four-byte sequence cut before ASCII", "\xF0\x9F\x98" "a", 0, 0xFFFD, R + R + R + "a", R + "a"},
        {"ASCII where a continuation belongs", "\xE2(\xA1", 0, 0xFFFD, R + "(" + R, R + "(" + R},
        {"stray continuation bytes", "\x80\xBF", 0, 0xFFFD, R + R, R},
        {"bytes that never occur", "\xFF\xFE", 0, 0xFFFD, R + R, R + R},
        {"a bad byte between characters", "a\xFF" "b", 1, U'a', "a" + R + "b", "a" + R + "b"},
        // Overlong forms.
        {"overlong NUL", "\xC0\x80", 0, 0xFFFD, R + R, R},
        {"overlong two-byte maximum", "\xC1\xBF", 0, 0xFFFD, R + R, R},
        {"overlong three-byte", "\xE0\x80\xAF", 0, 0xFFFD, R + R + R, R},
        {"overlong three-byte maximum", "\xE0\x9F\xBF", 0, 0xFFFD, R + R + R, R},
        {"overlong four-byte", "\xF0\x8F\xBF\xBF", 0, 0xFFFD, R + R + R + R, R},
        // Surrogates.
        {"high surrogate", "\xED\xA0\x80", 0, 0xFFFD, R + R + R, R},
        {"low surrogate", "\xED\xBF\xBF", 0, 0xFFFD, R + R + R, R},
        // Beyond U+10FFFF.
        {"U+110000", "\xF4\x90\x80\x80", 0, 0xFFFD, R + R + R + R, R},
        {"lead byte F5", "\xF5\x80\x80\x80", 0, 0xFFFD, R + R + R + R, R},
        {"five-byte form", "\xF8\x88\x80\x80\x80", 0, 0xFFFD, R + R + R + R + R, R},
    };
    return table;
}

TEST(Utf8, checks_decodes_and_repairs_each_kind_of_sequence) {
    for (const auto& c : cases()) {
        SCOPED_TRACE(c.name);
        // A row counts as valid when repairing it byte by byte leaves it unchanged, so the table
        // needs no separate column.
        const bool valid = c.each_byte == c.bytes;
        EXPECT_EQ(utf8_sequence_length(c.bytes), c.length);
        EXPECT_EQ(is_valid_utf8(c.bytes), valid);
        const auto first = decode_utf8(c.bytes, 0);
        EXPECT_EQ(first.code_point, c.first);
        // A broken start still reports one byte consumed, unlike utf8_sequence_length, which gives
        // 0. A loop that advances by this length therefore moves on.
        EXPECT_EQ(first.length, c.length == 0 ? 1u : c.length);
        EXPECT_EQ(repair_utf8(c.bytes, Utf8Repair::EachByte), c.each_byte);
        EXPECT_EQ(repair_utf8(c.bytes, Utf8Repair::EachBrokenSequence), c.each_sequence);
        // A repair is always valid text, and repairing it again changes nothing.
        EXPECT_TRUE(is_valid_utf8(c.each_byte));
        EXPECT_TRUE(is_valid_utf8(c.each_sequence));
        EXPECT_EQ(repair_utf8(c.each_byte, Utf8Repair::EachBrokenSequence), c.each_byte);
        // The same bytes after a prefix are judged the same way: positions other than 0 are read too.
        EXPECT_EQ(utf8_sequence_length("xy" + c.bytes, 2), c.length);
        EXPECT_EQ(decode_utf8("xy" + c.bytes, 2).code_point, c.first);
    }
}

TEST(Utf8, a_position_at_or_past_the_end_starts_no_sequence) {
    EXPECT_EQ(utf8_sequence_length("", 0), 0u);
    // Position 2 is just past the last byte of "ab" and must give 0 rather than read beyond the
    // text.
    EXPECT_EQ(utf8_sequence_length("ab", 2), 0u);
    EXPECT_TRUE(is_valid_utf8(""));
    EXPECT_EQ(repair_utf8("", Utf8Repair::EachByte), "");
}

TEST(Utf8, counts_and_cuts_by_characters) {
    struct CountCase {
        std::string text;
        std::size_t count;
        std::size_t cut;
        std::string first;
    };
    // The cut is in characters: two characters of "héllo" take three bytes, because é takes two. A
    // cut equal to or above the count returns the whole text, and a cut of 0 returns none.
    const std::vector<CountCase> counts{
        {"", 0, 3, ""},
        {"hello", 5, 3, "hel"},
        {"héllo", 5, 2, "h\xC3\xA9"},
        {"春季促销", 4, 1, "春"},
        {"a\xF0\x9F\x98\x80" "b", 3, 2, "a\xF0\x9F\x98\x80"},
        {"abc", 3, 3, "abc"},
        {"abc", 3, 10, "abc"},
        {"abc", 3, 0, ""},
    };
    for (const auto& c : counts) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(character_count(c.text), c.count);
        EXPECT_EQ(first_characters(c.text, c.cut), c.first);
    }
}

TEST(Utf8, trims_unicode_white_space_at_both_ends_only) {
    struct TrimCase {
        std::string text;
        std::string trimmed;
    };
    // In the first row the no-break space between the words stays while the spaces around them go.
    // Text made up of white space alone becomes empty.
    const std::vector<TrimCase> trims{
        {"\u3000 hello\u00a0world \t\n\u2003", "hello\u00a0world"},
        {" \u2028 ", ""},
        {"", ""},
        {"x", "x"},
        {"\x0b\x0c\r\u0085x\u1680\u202f\u205f", "x"},
        {"\u200bx\u200b", "\u200bx\u200b"},  // a zero-width space is not white space
        {" \xFF ", "\xFF"},                   // nor is a bad byte
    };
    for (const auto& c : trims) {
        EXPECT_EQ(trim_white_space(c.text), c.trimmed) << c.text;
    }
    // U+200A is white space and its neighbour U+200B, in the next list, is not, which pins the end
    // of that run.
    for (char32_t c : {U' ', U'\t', U'\u00A0', U'\u2000', U'\u200A', U'\u3000'}) EXPECT_TRUE(is_unicode_white_space(c));
    for (char32_t c : {U'a', U'\u200B', U'\u2060', U'\uFEFF', U'\uFFFD'}) EXPECT_FALSE(is_unicode_white_space(c));
}

}  // namespace
}  // namespace qp
