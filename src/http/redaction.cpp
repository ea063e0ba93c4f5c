#include <algorithm>
#include <string>

#include <fmt/format.h>

#include "http/http_client.hpp"

namespace qp::http {

namespace {

constexpr std::string_view kMask = "<redacted>";

bool unreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~';
}

// A client library or a caller may have escaped a secret before it went into the URL, and escapes come in
// either case, so both spellings are masked as well as the plain one.
std::vector<std::string> spellings(const std::string& secret) {
    std::string upper;
    std::string lower;
    for (unsigned char c : secret) {
        if (unreserved(c)) {
            upper.push_back(static_cast<char>(c));
            lower.push_back(static_cast<char>(c));
        } else {
            upper += fmt::format("%{:02X}", c);
            lower += fmt::format("%{:02x}", c);
        }
    }
    return {secret, upper, lower};
}

void replace_all(std::string& text, std::string_view needle) {
    for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + kMask.size())) {
        text.replace(at, needle.size(), kMask);
    }
}

// The authority ends at the first of these after "//"; the path ends at the query or the fragment.
std::size_t end_of(const std::string& text, std::size_t from, std::string_view stops) {
    const auto at = text.find_first_of(stops, from);
    return at == std::string::npos ? text.size() : at;
}

void mask_user_information(std::string& text) {
    const auto scheme = text.find("://");
    if (scheme == std::string::npos) return;
    const auto start = scheme + 3;
    const auto authority_end = end_of(text, start, "/?#");
    const auto at = text.rfind('@', authority_end == 0 ? 0 : authority_end - 1);
    if (at == std::string::npos || at < start) return;
    text.replace(start, at - start, kMask);
}

// The Bot API carries the token as a path segment, "/bot<token>/method" or "/file/bot<token>/path".
void mask_bot_segments(std::string& text) {
    const auto scheme = text.find("://");
    std::size_t at = scheme == std::string::npos ? 0 : end_of(text, scheme + 3, "/?#");
    auto path_end = end_of(text, at, "?#");
    while ((at = text.find("/bot", at)) != std::string::npos && at < path_end) {
        const auto start = at + 4;
        const auto end = std::min(end_of(text, start, "/"), path_end);
        if (end > start) {
            text.replace(start, end - start, kMask);
            path_end = path_end - (end - start) + kMask.size();
        }
        at = start;
    }
}

}  // namespace

std::string redacted_url(std::string_view url, std::span<const std::string> secrets) {
    std::vector<std::string> needles;
    for (const auto& secret : secrets) {
        if (secret.empty()) continue;
        for (auto& spelling : spellings(secret)) needles.push_back(std::move(spelling));
    }
    // Longer first, so a secret that contains a shorter one is masked whole rather than in part.
    std::ranges::sort(needles, [](const auto& a, const auto& b) { return a.size() > b.size(); });
    std::string text(url);
    for (const auto& needle : needles) replace_all(text, needle);
    mask_user_information(text);
    mask_bot_segments(text);
    return text;
}

}  // namespace qp::http
