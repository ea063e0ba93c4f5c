#include "username_validation/username_rules.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <array>

namespace qp::username_validation {

namespace {

// Trims Unicode white space at both ends. Malformed bytes are not white space and stay.
std::string_view trim_unicode(std::string_view text) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int32_t>(text.size());
    std::int32_t begin = 0;
    while (begin < length) {
        std::int32_t next = begin;
        UChar32 c;
        U8_NEXT(bytes, next, length, c);
        if (c < 0 || !u_isUWhiteSpace(c)) break;
        begin = next;
    }
    std::int32_t end = length;
    while (end > begin) {
        std::int32_t previous = end;
        UChar32 c;
        U8_PREV(bytes, begin, previous, c);
        if (c < 0 || !u_isUWhiteSpace(c)) break;
        end = previous;
    }
    return text.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin));
}

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        if (ascii_lower(text[i]) != prefix[i]) return false;
    }
    return true;
}

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Telegram's public link forms, longer ones first so that "https://t.me/" is not read as "t.me/".
constexpr std::array<std::string_view, 6> kLinkPrefixes = {
    "https://t.me/", "http://t.me/", "https://telegram.me/", "http://telegram.me/", "t.me/", "telegram.me/",
};

}  // namespace

std::string normalize_username(std::string_view text) {
    auto rest = trim_unicode(text);
    for (const auto prefix : kLinkPrefixes) {
        if (starts_with_ignoring_case(rest, prefix)) {
            rest.remove_prefix(prefix.size());
            break;
        }
    }
    while (!rest.empty() && rest.front() == '@') rest.remove_prefix(1);
    if (const auto tail = rest.find_first_of("/?#"); tail != std::string_view::npos) rest = rest.substr(0, tail);
    return std::string(trim_unicode(rest));
}

bool is_valid_username(std::string_view username) {
    if (username.size() < 5 || username.size() > 32 || !is_ascii_letter(username.front())) return false;
    for (char c : username) {
        if (!is_ascii_letter(c) && !(c >= '0' && c <= '9') && c != '_') return false;
    }
    return true;
}

Json to_json(const UsernameResolution& resolution) {
    return Json{{"username", resolution.username},
                {"status", resolution.status},
                {"detailCode", resolution.detail_code}};
}

}  // namespace qp::username_validation
