/*
 * Turns version text into numbers and identifier lists, and puts two parsed versions in order. The
 * lenient reader only rewrites its text and hands it to the strict one, so both end in the same
 * grammar. The strict one takes the text apart from the back: build metadata, then the
 * pre-release, then the three numbers. A bad piece anywhere gives an empty result, never a partly
 * filled version.
 */
#include "update/version.hpp"

#include <algorithm>
#include <charconv>

namespace qp::update {

namespace {

bool is_digits(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool is_identifier_text(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
    });
}

// Refuses empty text, a leading zero as in "01", and a value past 64 bits, which from_chars
// reports as an error. A lone "0" passes.
std::optional<std::uint64_t> number(std::string_view text) {
    if (!is_digits(text) || (text.size() > 1 && text.front() == '0')) return std::nullopt;
    std::uint64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// Gives at least one part, and keeps empty ones: "a..b" yields "a", "" and "b". The callers refuse
// empty parts, which is how "1.2.3-" and "1..3" fail.
std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    while (true) {
        auto at = text.find(separator);
        parts.push_back(text.substr(0, at));
        if (at == std::string_view::npos) return parts;
        text.remove_prefix(at + 1);
    }
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// Numeric identifiers compare by value (leading zeros ignored, the shorter text first when equal), below
// alphanumeric ones, which compare in ASCII order.
std::strong_ordering compare_identifier(std::string_view a, std::string_view b) {
    bool a_numeric = is_digits(a);
    bool b_numeric = is_digits(b);
    if (a_numeric && b_numeric) {
        auto strip = [](std::string_view s) {
            auto first = s.find_first_not_of('0');
            return first == std::string_view::npos ? std::string_view() : s.substr(first);
        };
        auto sa = strip(a);
        auto sb = strip(b);
        // With leading zeros gone, more digits mean a larger value, so numbers of any length
        // compare without overflow: "10" beats "9" by size, "12" beats "11" by text.
        if (sa.size() != sb.size()) return sa.size() <=> sb.size();
        if (auto order = sa.compare(sb) <=> 0; order != 0) return order;
        // Keeps "1" and "01" apart, so that compare answers equal only where operator== does.
        // Parsed versions get here through build metadata alone, as parse_semver refuses leading
        // zeros in a pre-release.
        return a.size() <=> b.size();
    }
    if (a_numeric != b_numeric) return a_numeric ? std::strong_ordering::less : std::strong_ordering::greater;
    return a.compare(b) <=> 0;
}

std::strong_ordering compare_lists(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i)
        if (auto order = compare_identifier(a[i], b[i]); order != 0) return order;
    // When the shared identifiers are equal the longer list ranks higher: "alpha" comes before
    // "alpha.1".
    return a.size() <=> b.size();
}

}  // namespace

std::optional<ReleaseVersion> parse_semver(std::string_view text) {
    ReleaseVersion version;
    // Build metadata has to come off first because it may hold a "-" itself: in "1.2.3+a-b" that
    // dash must not start a pre-release.
    auto plus = text.find('+');
    if (plus != std::string_view::npos) {
        for (auto part : split(text.substr(plus + 1), '.')) {
            if (!is_identifier_text(part)) return std::nullopt;
            version.build_metadata.emplace_back(part);
        }
        text = text.substr(0, plus);
    }
    // Only the first dash separates; later ones belong to the identifiers, so "1.0.0-a-b" has the
    // single identifier "a-b".
    auto dash = text.find('-');
    if (dash != std::string_view::npos) {
        for (auto part : split(text.substr(dash + 1), '.')) {
            if (!is_identifier_text(part) || (is_digits(part) && part.size() > 1 && part.front() == '0'))
                return std::nullopt;
            version.pre_release.emplace_back(part);
        }
        text = text.substr(0, dash);
    }
    auto core = split(text, '.');
    if (core.size() != 3) return std::nullopt;
    auto major = number(core[0]);
    auto minor = number(core[1]);
    auto patch = number(core[2]);
    if (!major || !minor || !patch) return std::nullopt;
    version.major = *major;
    version.minor = *minor;
    version.patch = *patch;
    return version;
}

std::optional<ReleaseVersion> parse_release_version(std::string_view text) {
    while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
    if (!text.empty() && (text.front() == 'v' || text.front() == 'V')) text.remove_prefix(1);
    auto cut = text.find_first_of("-+");
    auto core = text.substr(0, cut);
    auto suffix = cut == std::string_view::npos ? std::string_view() : text.substr(cut);
    // Dots are counted in the core alone, so "1.2-rc.1" becomes "1.2.0-rc.1". A single number such
    // as "1" is not padded and fails.
    if (std::count(core.begin(), core.end(), '.') == 1) {
        std::string padded = std::string(core) + ".0" + std::string(suffix);
        return parse_semver(padded);
    }
    return parse_semver(text);
}

std::strong_ordering compare(const ReleaseVersion& a, const ReleaseVersion& b) {
    if (auto order = a.major <=> b.major; order != 0) return order;
    if (auto order = a.minor <=> b.minor; order != 0) return order;
    if (auto order = a.patch <=> b.patch; order != 0) return order;
    // A version without a pre-release ranks above the same version with one.
    if (a.pre_release.empty() != b.pre_release.empty())
        return a.pre_release.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
    if (auto order = compare_lists(a.pre_release, b.pre_release); order != 0) return order;
    return compare_lists(a.build_metadata, b.build_metadata);
}

}  // namespace qp::update
