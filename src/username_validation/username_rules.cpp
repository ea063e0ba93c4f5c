/*
 * Reduces typed or pasted text to a bare username and tests names against the format.
 * normalized_view narrows one view of the input step by step, and normalize_username copies the
 * result into a string. The reduction itself judges nothing: what it leaves may be empty or
 * malformed, which is_valid_username then decides.
 */
#include "username_validation/username_rules.hpp"

#include <array>

#include "username_validation/text_scan.hpp"

namespace qp::username_validation {

namespace {

// Only the text is lower-cased, so the prefix must already be in lower case.
bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        if (ascii_lower(text[i]) != prefix[i]) return false;
    }
    return true;
}

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// ASCII letters, digits and "_": the characters of a username.
constexpr std::array<bool, 256> kNameCharacters = [] {
    std::array<bool, 256> table{};
    for (int c = 0; c < 256; ++c) table[c] = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    return table;
}();

// Telegram's public link forms, longer ones first so that "https://t.me/" is not read as "t.me/".
constexpr std::array<std::string_view, 6> kLinkPrefixes = {
    "https://t.me/", "http://t.me/", "https://telegram.me/", "http://telegram.me/", "t.me/", "telegram.me/",
};

}  // namespace

std::string normalize_username(std::string_view text) { return std::string(normalized_view(text)); }

std::string_view normalized_view(std::string_view text) {
    auto rest = trim_view(text);
    // Every link form starts with "h" or "t"; a name that starts otherwise can only lose a tail.
    const char first = rest.empty() ? '\0' : ascii_lower(rest.front());
    // "@" takes the long way too, because its leading signs still have to be removed.
    if (first != 'h' && first != 't' && first != '@') {
        for (std::size_t i = 0; i < rest.size(); ++i) {
            if (rest[i] == '/' || rest[i] == '?' || rest[i] == '#') return trim_view(rest.substr(0, i));
        }
        return rest;
    }
    for (const auto prefix : kLinkPrefixes) {
        if (starts_with_ignoring_case(rest, prefix)) {
            rest.remove_prefix(prefix.size());
            break;
        }
    }
    while (!rest.empty() && rest.front() == '@') rest.remove_prefix(1);
    // The cut must wait until the prefix is gone, or the slashes of a link would end the name at
    // "https:".
    for (std::size_t i = 0; i < rest.size(); ++i) {
        if (rest[i] == '/' || rest[i] == '?' || rest[i] == '#') {
            rest = rest.substr(0, i);
            break;
        }
    }
    return trim_view(rest);
}

bool is_valid_username(std::string_view username) {
    // The length test stands first so that front() is never called on empty text.
    if (username.size() < 5 || username.size() > 32 || !is_ascii_letter(username.front())) return false;
    for (char c : username) {
        // The cast matters where char is signed: a byte above 0x7F would otherwise give a negative
        // index.
        if (!kNameCharacters[static_cast<unsigned char>(c)]) return false;
    }
    return true;
}

Json to_json(const UsernameResolution& resolution) {
    return Json{{"username", resolution.username},
                {"status", resolution.status},
                {"detailCode", resolution.detail_code}};
}

}  // namespace qp::username_validation
