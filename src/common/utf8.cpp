/*
 * Checks, repairs, decodes, counts and trims UTF-8 text held in byte strings. Validation, repair
 * and decoding all rest on one function that measures the sequence at a given index and returns 0
 * when it is broken, so they agree on what is valid. Trimming works through the decoder, which
 * turns a broken byte into U+FFFD of length 1 and so still moves forward. Counting and cutting by
 * characters look only for bytes that are not continuation bytes and do no validation.
 */
#include "common/utf8.hpp"

namespace qp {

namespace {

bool is_continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

}  // namespace

std::size_t utf8_sequence_length(std::string_view text, std::size_t i) {
    if (i >= text.size()) return 0;
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[i + k]); };
    const unsigned char lead = byte(0);
    if (lead < 0x80) return 1;
    // The second byte's range is where overlong forms, surrogates and code points past U+10FFFF
    // are told apart from valid ones; the later bytes are plain continuation bytes.
    std::size_t length = 0;
    unsigned char low = 0x80, high = 0xBF;
    // 0xC0 and 0xC1 are left out because they could only begin overlong forms of ASCII.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        // E0 with a second byte below A0 would encode less than U+0800, and ED with one above 9F
        // would be a surrogate.
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    // Cannot wrap, since i was found to be below the size. It also guards the reads of later bytes
    // below.
    if (text.size() - i < length) return 0;
    if (byte(1) < low || byte(1) > high) return 0;
    for (std::size_t k = 2; k < length; ++k) {
        if (!is_continuation(byte(k))) return 0;
    }
    return length;
}

bool is_valid_utf8(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t length = utf8_sequence_length(text, i);
        if (length == 0) return false;
        i += length;
    }
    return true;
}

std::string repair_utf8(std::string_view bytes, Utf8Repair mode) {
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size();) {
        if (const std::size_t length = utf8_sequence_length(bytes, i); length != 0) {
            out.append(bytes.substr(i, length));
            i += length;
            continue;
        }
        // For E2 82 41, EachBrokenSequence writes one replacement, skips 82 and keeps "A";
        // otherwise 82 gets a replacement of its own.
        out.append(kReplacementCharacter);
        ++i;
        if (mode == Utf8Repair::EachBrokenSequence) {
            while (i < bytes.size() && is_continuation(static_cast<unsigned char>(bytes[i]))) ++i;
        }
    }
    return out;
}

Utf8Character decode_utf8(std::string_view text, std::size_t i) {
    const std::size_t length = utf8_sequence_length(text, i);
    if (length == 0) return {U'\uFFFD', 1};
    const auto lead = static_cast<unsigned char>(text[i]);
    if (length == 1) return {lead, 1};
    // The mask keeps the lead byte's payload: 0x1F, 0x0F or 0x07 for lengths 2, 3 and 4. E2 82 AC
    // starts as 2, then becomes 0x82 and finally 0x20AC.
    char32_t value = lead & (0x7F >> length);
    for (std::size_t k = 1; k < length; ++k) value = (value << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    return {value, length};
}

std::size_t character_count(std::string_view text) {
    std::size_t count = 0;
    for (char c : text) {
        if (!is_continuation(static_cast<unsigned char>(c))) ++count;
    }
    return count;
}

std::string first_characters(const std::string& text, std::size_t n) {
    std::size_t count = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (!is_continuation(static_cast<unsigned char>(text[i]))) {
            // Cuts just before character n + 1 begins, so no sequence is split: two characters of
            // "aéb" end at byte 3.
            if (count == n) return text.substr(0, i);
            ++count;
        }
    }
    return text;
}

bool is_unicode_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

bool is_unicode_control(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

std::string trim_white_space(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        const auto character = decode_utf8(text, begin);
        if (!is_unicode_white_space(character.code_point)) break;
        begin += character.length;
    }
    // Scans forward and remembers the end of the last character that is not white space. Text of
    // white space alone leaves end equal to begin and gives an empty string.
    std::size_t end = begin;
    for (std::size_t i = begin; i < text.size();) {
        const auto character = decode_utf8(text, i);
        i += character.length;
        if (!is_unicode_white_space(character.code_point)) end = i;
    }
    return std::string(text.substr(begin, end - begin));
}

}  // namespace qp
