/*
 * Walks UTF-8 text with a short path for ASCII bytes and decoding for the rest. Trimming moves an
 * index inwards from each end and returns the span between them; validation runs forwards once and
 * stops at the first malformed sequence.
 */
#include "username_validation/text_scan.hpp"

#include <cstdint>
#include <cstring>

#include "common/utf8.hpp"

namespace qp::username_validation {

std::string_view trim_view(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        const auto byte = static_cast<unsigned char>(text[begin]);
        if (byte < 0x80) {
            if (!is_ascii_white_space(byte)) break;
            ++begin;
            continue;
        }
        const auto character = decode_utf8(text, begin);
        if (!is_unicode_white_space(character.code_point)) break;
        begin += character.length;
    }
    std::size_t end = text.size();
    while (end > begin) {
        const auto byte = static_cast<unsigned char>(text[end - 1]);
        if (byte < 0x80) {
            if (!is_ascii_white_space(byte)) break;
            --end;
            continue;
        }
        // Back to the lead byte of the last character, then read that character forwards.
        std::size_t start = end - 1;
        while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80 && end - start < 4) --start;
        const auto character = decode_utf8(text, start);
        // The character read from start must reach exactly to end; otherwise the last bytes are
        // not one whole character and stay in the text.
        if (start + character.length != end || !is_unicode_white_space(character.code_point)) break;
        end = start;
    }
    return text.substr(begin, end - begin);
}

bool is_valid_utf8_text(std::string_view text) {
    std::size_t i = 0;
    const std::size_t size = text.size();
    while (i < size) {
        if (i + 8 <= size) {
            std::uint64_t block;
            std::memcpy(&block, text.data() + i, 8);
            // The high bit of a byte is clear only in ASCII, so a zero result passes all eight
            // bytes, whatever the byte order. Otherwise one character is checked below and a block
            // is tried again after it.
            if ((block & 0x8080808080808080ull) == 0) {
                i += 8;
                continue;
            }
        }
        if (static_cast<unsigned char>(text[i]) < 0x80) {
            ++i;
            continue;
        }
        const auto length = utf8_sequence_length(text, i);
        if (length == 0) return false;
        i += length;
    }
    return true;
}

}  // namespace qp::username_validation
