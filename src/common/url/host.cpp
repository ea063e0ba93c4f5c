// The host parser of the URL Standard: IPv6 in brackets, opaque hosts of non-special schemes, and for
// special schemes a domain through UTS 46 (ICU, nontransitional) that may turn out to be an IPv4 address.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "common/unicode_text.hpp"
#include "common/url/encode_sets.hpp"
#include "common/utf8.hpp"
#include "common/url/url.hpp"

namespace qp::url {

namespace {

// Every refusal below gives this same text, so a caller cannot tell which rule the host broke.
constexpr const char* kInvalidHost = "invalid host";

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ascii_hex(char c) { return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
// The caller must have checked is_ascii_hex first: there is no failure value, and any other
// character would give a meaningless number.
int hex_digit(char c) {
    if (is_ascii_digit(c)) return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return c - 'A' + 10;
}
char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool forbidden_host_code_point(unsigned char c) {
    switch (c) {
        case 0x00: case '\t': case '\n': case '\r': case ' ': case '#': case '/': case ':': case '<': case '>':
        case '?': case '@': case '[': case '\\': case ']': case '^': case '|':
            return true;
        default:
            return false;
    }
}

// Stricter than the check for opaque hosts: it adds the remaining controls, DEL and '%', which in
// a domain can only be left over after decoding.
bool forbidden_domain_code_point(unsigned char c) {
    return forbidden_host_code_point(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

// ---- IPv6 ----

Result<std::string> serialize_ipv6(const std::array<std::uint16_t, 8>& address) {
    // The first longest run of two or more zero pieces is compressed.
    int compress = -1;
    // Starting at 1 keeps a single zero piece from being compressed, and the strict comparison
    // below keeps the first of two equal runs: 1:0:0:2:0:0:3:4 becomes 1::2:0:0:3:4.
    int best = 1;
    for (int i = 0; i < 8;) {
        if (address[i] != 0) {
            ++i;
            continue;
        }
        int j = i;
        while (j < 8 && address[j] == 0) ++j;
        if (j - i > best) {
            best = j - i;
            compress = i;
        }
        i = j;
    }
    std::string out = "[";
    bool ignore0 = false;
    static constexpr char kHex[] = "0123456789abcdef";
    for (int i = 0; i < 8; ++i) {
        if (ignore0 && address[i] == 0) continue;
        ignore0 = false;
        if (compress == i) {
            // The piece before the run has already written one colon, so only a run at the very
            // start writes both.
            out += (i == 0) ? "::" : ":";
            ignore0 = true;
            continue;
        }
        std::string piece;
        std::uint16_t value = address[i];
        // The body runs at least once, so a zero piece that is not compressed still prints "0";
        // leading zeros are dropped.
        do {
            piece.insert(piece.begin(), kHex[value & 0xF]);
            value = static_cast<std::uint16_t>(value >> 4);
        } while (value != 0);
        out += piece;
        if (i != 7) out += ':';
    }
    out += ']';
    return out;
}

// Takes the text between the brackets and returns the address in its shortest form, brackets
// included. piece_index is the next of the eight pieces to fill; compress is the index where the
// pieces after "::" begin, or -1 while none was seen.
Result<std::string> parse_ipv6(std::string_view input) {
    std::array<std::uint16_t, 8> address{};
    int piece_index = 0;
    int compress = -1;
    std::size_t p = 0;
    // Gives -1 past the end, so looking ahead needs no separate bounds check.
    const auto at = [&](std::size_t i) -> int { return i < input.size() ? static_cast<unsigned char>(input[i]) : -1; };
    if (at(p) == ':') {
        if (at(p + 1) != ':') return fail(kInvalidHost);
        p += 2;
        ++piece_index;
        compress = piece_index;
    }
    while (at(p) != -1) {
        if (piece_index == 8) return fail(kInvalidHost);
        // The colon that ends a piece is consumed together with it, so a colon here is the second
        // one of "::". A second "::" is refused because the zeros could not be divided between the
        // two.
        if (at(p) == ':') {
            if (compress != -1) return fail(kInvalidHost);
            ++p;
            ++piece_index;
            compress = piece_index;
            continue;
        }
        unsigned value = 0;
        int length = 0;
        while (length < 4 && at(p) != -1 && is_ascii_hex(static_cast<char>(at(p)))) {
            value = value * 16 + static_cast<unsigned>(hex_digit(static_cast<char>(at(p))));
            ++p;
            ++length;
        }
        if (at(p) == '.') {
            if (length == 0) return fail(kInvalidHost);
            p -= static_cast<std::size_t>(length);
            if (piece_index > 6) return fail(kInvalidHost);
            int numbers_seen = 0;
            while (at(p) != -1) {
                int ipv4_piece = -1;
                if (numbers_seen > 0) {
                    if (at(p) == '.' && numbers_seen < 4) {
                        ++p;
                    } else {
                        return fail(kInvalidHost);
                    }
                }
                if (at(p) == -1 || !is_ascii_digit(static_cast<char>(at(p)))) return fail(kInvalidHost);
                while (at(p) != -1 && is_ascii_digit(static_cast<char>(at(p)))) {
                    const int number = at(p) - '0';
                    if (ipv4_piece == -1) {
                        ipv4_piece = number;
                    } else if (ipv4_piece == 0) {
                        // A further digit after a leading 0 is refused, so "01" is neither read as
                        // 1 nor as octal.
                        return fail(kInvalidHost);
                    } else {
                        ipv4_piece = ipv4_piece * 10 + number;
                    }
                    if (ipv4_piece > 255) return fail(kInvalidHost);
                    ++p;
                }
                // Two decimal parts share one piece: 192.168 gives 192 * 256 + 168 = 0xC0A8. The
                // index therefore advances after the second and the fourth part only.
                address[piece_index] = static_cast<std::uint16_t>(address[piece_index] * 0x100 + ipv4_piece);
                ++numbers_seen;
                if (numbers_seen == 2 || numbers_seen == 4) ++piece_index;
            }
            if (numbers_seen != 4) return fail(kInvalidHost);
            break;
        } else if (at(p) == ':') {
            ++p;
            // A single colon at the end promises a piece that never comes. "1::" passes, because
            // its second colon is still unread here.
            if (at(p) == -1) return fail(kInvalidHost);
        } else if (at(p) != -1) {
            return fail(kInvalidHost);
        }
        address[piece_index] = static_cast<std::uint16_t>(value);
        ++piece_index;
    }
    // Moves the pieces after "::" to the end, last one first, and leaves zeros in the gap. For
    // "1::2" compress is 2 and piece_index 3, so one swap takes the 2 from piece 2 to piece 7.
    if (compress != -1) {
        int swaps = piece_index - compress;
        piece_index = 7;
        while (piece_index != 0 && swaps > 0) {
            std::swap(address[piece_index], address[compress + swaps - 1]);
            --piece_index;
            --swaps;
        }
    } else if (piece_index != 8) {
        // Without "::" all eight pieces must be written out; this also refuses empty brackets.
        return fail(kInvalidHost);
    }
    return serialize_ipv6(address);
}

// ---- IPv4 ----

// The value of one part in its WHATWG number form (decimal, "0x" hex, leading-zero octal), capped just
// above 2^32 so that a long part cannot overflow; nullopt when it is not a number.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view input) {
    if (input.empty()) return std::nullopt;
    int radix = 10;
    if (input.size() >= 2 && input[0] == '0' && (input[1] == 'x' || input[1] == 'X')) {
        input.remove_prefix(2);
        radix = 16;
    } else if (input.size() >= 2 && input[0] == '0') {
        input.remove_prefix(1);
        radix = 8;
    }
    // Only a bare "0x" is empty by now, and it counts as zero.
    if (input.empty()) return 0;
    std::uint64_t value = 0;
    for (char c : input) {
        int digit;
        if (radix == 16 && is_ascii_hex(c)) {
            digit = hex_digit(c);
        } else if (radix == 10 && is_ascii_digit(c)) {
            digit = c - '0';
        } else if (radix == 8 && c >= '0' && c <= '7') {
            digit = c - '0';
        } else {
            return std::nullopt;
        }
        value = value * static_cast<std::uint64_t>(radix) + static_cast<std::uint64_t>(digit);
        // The cap lies above 2^32, the largest limit parse_ipv4 tests, so a capped part is still
        // refused there, and one more step from it stays well inside 64 bits.
        if (value > (1ULL << 33)) value = (1ULL << 33);
    }
    return value;
}

// Returns at least one part, an empty one for empty input, so callers may use back() unchecked.
// The parts are views into the input and must not outlive it.
std::vector<std::string_view> split_dots(std::string_view input) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        const auto dot = input.find('.', start);
        if (dot == std::string_view::npos) {
            parts.push_back(input.substr(start));
            break;
        }
        parts.push_back(input.substr(start, dot - start));
        start = dot + 1;
    }
    return parts;
}

// Tells whether the host has to be read as an IPv4 address instead of a domain. One trailing dot
// is ignored, as parse_ipv4 does too.
bool ends_in_a_number(std::string_view input) {
    auto parts = split_dots(input);
    if (parts.back().empty()) {
        if (parts.size() == 1) return false;
        parts.pop_back();
    }
    const auto last = parts.back();
    if (!last.empty() && last.find_first_not_of("0123456789") == std::string_view::npos) return true;
    return parse_ipv4_number(last).has_value();
}

Result<std::string> parse_ipv4(std::string_view input) {
    auto parts = split_dots(input);
    if (parts.back().empty() && parts.size() > 1) parts.pop_back();
    if (parts.size() > 4) return fail(kInvalidHost);
    std::vector<std::uint64_t> numbers;
    for (auto part : parts) {
        auto number = parse_ipv4_number(part);
        if (!number) return fail(kInvalidHost);
        numbers.push_back(*number);
    }
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
        if (numbers[i] > 255) return fail(kInvalidHost);
    }
    const std::uint64_t limit = 1ULL << (8 * (5 - numbers.size()));
    if (numbers.back() >= limit) return fail(kInvalidHost);
    std::uint64_t ipv4 = numbers.back();
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i) ipv4 += numbers[i] << (8 * (3 - i));
    return std::to_string((ipv4 >> 24) & 0xFF) + "." + std::to_string((ipv4 >> 16) & 0xFF) + "." +
           std::to_string((ipv4 >> 8) & 0xFF) + "." + std::to_string(ipv4 & 0xFF);
}

// ---- domains ----

bool needs_idna(std::string_view domain) {
    for (char c : domain) {
        if (static_cast<unsigned char>(c) >= 0x80) return true;
    }
    // An "xn--" label is plain ASCII but stands for encoded Unicode, so it still has to go through
    // the library to be checked.
    for (auto label : split_dots(domain)) {
        if (label.size() >= 4 && ascii_lower(label[0]) == 'x' && ascii_lower(label[1]) == 'n' && label[2] == '-' &&
            label[3] == '-')
            return true;
    }
    return false;
}

Result<std::string> domain_to_ascii(const std::string& domain) {
    // Other ASCII names need only lower-casing, so they work even when the Unicode library cannot
    // be loaded.
    if (!needs_idna(domain)) {
        std::string lower = domain;
        for (char& c : lower) c = ascii_lower(c);
        return lower;
    }
    // A name the processing refuses is an invalid host, whatever the rule it broke.
    auto ascii = domain_name_to_ascii(domain);
    if (!ascii) return fail(kInvalidHost);
    return std::move(*ascii);
}

}  // namespace

// Returns the host in its normalized text form; special selects domain and IPv4 rules over the
// opaque form. Empty input succeeds with an empty text in both modes, so a caller that needs a
// host must check for that.
Result<std::string> parse_host(std::string_view input, bool special) {
    if (!input.empty() && input.front() == '[') {
        if (input.back() != ']' || input.size() < 2) return fail(kInvalidHost);
        return parse_ipv6(input.substr(1, input.size() - 2));
    }
    if (!special) {
        // '%' is not forbidden here and the encoding below leaves it alone, so escapes in an
        // opaque host are kept, not decoded.
        for (char c : input) {
            if (forbidden_host_code_point(static_cast<unsigned char>(c))) return fail(kInvalidHost);
        }
        return detail::encode(input, detail::EncodeSet::c0_control);
    }
    // Decoding comes first so that the later steps judge the real characters: "%3127.1" becomes
    // "127.1" and ends up as the address 127.0.0.1.
    const std::string domain = detail::percent_decode(input);
    // A host whose bytes are not UTF-8 would be read with replacement characters, which UTS 46 refuses.
    if (!is_valid_utf8(domain)) return fail(kInvalidHost);
    const std::string ascii = QP_TRY(domain_to_ascii(domain));
    // Checked on the result, not the input, because decoding and the Unicode mapping can both
    // bring in forbidden characters: "a%2Fb" has become "a/b" by now and is refused.
    for (char c : ascii) {
        if (forbidden_domain_code_point(static_cast<unsigned char>(c))) return fail(kInvalidHost);
    }
    if (ends_in_a_number(ascii)) return parse_ipv4(ascii);
    return ascii;
}

}  // namespace qp::url
