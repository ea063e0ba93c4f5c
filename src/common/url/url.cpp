// The basic URL parser of the URL Standard, written as its state machine without state overrides (the
// program parses whole addresses and never sets one component alone), and the URL serializer.
#include "common/url/url.hpp"

#include <array>

#include "common/url/encode_sets.hpp"

namespace qp::url {

namespace {

using detail::EncodeSet;

constexpr int kEof = -1;
constexpr const char* kInvalidUrl = "invalid URL";

bool is_alpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(int c) { return c >= '0' && c <= '9'; }
char lower(int c) { return static_cast<char>((c >= 'A' && c <= 'Z') ? c - 'A' + 'a' : c); }

bool equals_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (lower(static_cast<unsigned char>(a[i])) != lower(static_cast<unsigned char>(b[i]))) return false;
    }
    return true;
}

bool is_windows_drive_letter(std::string_view s) {
    return s.size() == 2 && is_alpha(static_cast<unsigned char>(s[0])) && (s[1] == ':' || s[1] == '|');
}
bool is_normalized_windows_drive_letter(std::string_view s) { return is_windows_drive_letter(s) && s[1] == ':'; }
bool starts_with_windows_drive_letter(std::string_view s) {
    if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2))) return false;
    if (s.size() == 2) return true;
    const char third = s[2];
    return third == '/' || third == '\\' || third == '?' || third == '#';
}

bool is_single_dot(std::string_view s) { return s == "." || equals_ignoring_case(s, "%2e"); }
bool is_double_dot(std::string_view s) {
    return s == ".." || equals_ignoring_case(s, ".%2e") || equals_ignoring_case(s, "%2e.") ||
           equals_ignoring_case(s, "%2e%2e");
}

void shorten_path(Url& url) {
    if (url.scheme == "file" && url.path.size() == 1 && is_normalized_windows_drive_letter(url.path[0])) return;
    if (!url.path.empty()) url.path.pop_back();
}

// Leading and trailing C0 controls and spaces go, then every tab and newline.
std::string preprocess(std::string_view input) {
    std::size_t start = 0;
    std::size_t end = input.size();
    while (start < end && static_cast<unsigned char>(input[start]) <= 0x20) ++start;
    while (end > start && static_cast<unsigned char>(input[end - 1]) <= 0x20) --end;
    std::string out;
    out.reserve(end - start);
    for (std::size_t i = start; i < end; ++i) {
        const char c = input[i];
        if (c != '\t' && c != '\n' && c != '\r') out += c;
    }
    return out;
}

enum class State {
    scheme_start,
    scheme,
    no_scheme,
    special_relative_or_authority,
    path_or_authority,
    relative,
    relative_slash,
    special_authority_slashes,
    special_authority_ignore_slashes,
    authority,
    host,
    port,
    file,
    file_slash,
    file_host,
    path_start,
    path,
    opaque_path,
    query,
    fragment,
};

}  // namespace

bool is_special_scheme(std::string_view scheme) {
    return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp" ||
           scheme == "file";
}

std::optional<std::uint16_t> default_port(std::string_view scheme) {
    if (scheme == "http" || scheme == "ws") return 80;
    if (scheme == "https" || scheme == "wss") return 443;
    if (scheme == "ftp") return 21;
    return std::nullopt;
}

bool Url::special() const { return is_special_scheme(scheme); }

std::string Url::href() const {
    std::string out = scheme + ":";
    if (host) {
        out += "//";
        if (!username.empty() || !password.empty()) {
            out += username;
            if (!password.empty()) out += ":" + password;
            out += "@";
        }
        out += *host;
        if (port) out += ":" + std::to_string(*port);
    }
    if (opaque_path) {
        out += *opaque_path;
    } else {
        // Without a host, a path starting with an empty segment would read back as an authority.
        if (!host && path.size() > 1 && path[0].empty()) out += "/.";
        for (const auto& segment : path) out += "/" + segment;
    }
    if (query) out += "?" + *query;
    if (fragment) out += "#" + *fragment;
    return out;
}

Result<Url> parse(std::string_view raw_input, const Url* base) {
    const std::string input = preprocess(raw_input);
    const auto n = static_cast<std::ptrdiff_t>(input.size());
    Url url;
    State state = State::scheme_start;
    std::string buffer;
    bool at_sign_seen = false;
    bool inside_brackets = false;
    bool password_token_seen = false;
    const auto char_at = [&](std::ptrdiff_t i) -> int {
        return (i >= 0 && i < n) ? static_cast<unsigned char>(input[static_cast<std::size_t>(i)]) : kEof;
    };
    const auto remaining = [&](std::ptrdiff_t i) -> std::string_view {
        return (i + 1 < n) ? std::string_view(input).substr(static_cast<std::size_t>(i + 1)) : std::string_view();
    };

    for (std::ptrdiff_t p = 0;; ++p) {
        const int c = char_at(p);
        switch (state) {
            case State::scheme_start:
                if (is_alpha(c)) {
                    buffer += lower(c);
                    state = State::scheme;
                } else {
                    state = State::no_scheme;
                    --p;
                }
                break;
            case State::scheme:
                if (is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.') {
                    buffer += lower(c);
                } else if (c == ':') {
                    url.scheme = buffer;
                    buffer.clear();
                    if (url.scheme == "file") {
                        state = State::file;
                    } else if (url.special() && base && base->scheme == url.scheme) {
                        state = State::special_relative_or_authority;
                    } else if (url.special()) {
                        state = State::special_authority_slashes;
                    } else if (remaining(p).starts_with("/")) {
                        state = State::path_or_authority;
                        ++p;
                    } else {
                        url.opaque_path = std::string();
                        state = State::opaque_path;
                    }
                } else {
                    buffer.clear();
                    state = State::no_scheme;
                    p = -1;
                }
                break;
            case State::no_scheme:
                if (!base || (base->opaque_path && c != '#')) return fail(kInvalidUrl);
                if (base->opaque_path && c == '#') {
                    url.scheme = base->scheme;
                    url.opaque_path = base->opaque_path;
                    url.query = base->query;
                    url.fragment = std::string();
                    state = State::fragment;
                } else if (base->scheme != "file") {
                    state = State::relative;
                    --p;
                } else {
                    state = State::file;
                    --p;
                }
                break;
            case State::special_relative_or_authority:
                if (c == '/' && remaining(p).starts_with("/")) {
                    state = State::special_authority_ignore_slashes;
                    ++p;
                } else {
                    state = State::relative;
                    --p;
                }
                break;
            case State::path_or_authority:
                if (c == '/') {
                    state = State::authority;
                } else {
                    state = State::path;
                    --p;
                }
                break;
            case State::relative:
                url.scheme = base->scheme;
                if (c == '/' || (url.special() && c == '\\')) {
                    state = State::relative_slash;
                } else {
                    url.username = base->username;
                    url.password = base->password;
                    url.host = base->host;
                    url.port = base->port;
                    url.path = base->path;
                    url.query = base->query;
                    if (c == '?') {
                        url.query = std::string();
                        state = State::query;
                    } else if (c == '#') {
                        url.fragment = std::string();
                        state = State::fragment;
                    } else if (c != kEof) {
                        url.query.reset();
                        shorten_path(url);
                        state = State::path;
                        --p;
                    }
                }
                break;
            case State::relative_slash:
                if (url.special() && (c == '/' || c == '\\')) {
                    state = State::special_authority_ignore_slashes;
                } else if (c == '/') {
                    state = State::authority;
                } else {
                    url.username = base->username;
                    url.password = base->password;
                    url.host = base->host;
                    url.port = base->port;
                    state = State::path;
                    --p;
                }
                break;
            case State::special_authority_slashes:
                state = State::special_authority_ignore_slashes;
                if (c == '/' && remaining(p).starts_with("/")) {
                    ++p;
                } else {
                    --p;
                }
                break;
            case State::special_authority_ignore_slashes:
                if (c != '/' && c != '\\') {
                    state = State::authority;
                    --p;
                }
                break;
            case State::authority:
                if (c == '@') {
                    if (at_sign_seen) buffer.insert(0, "%40");
                    at_sign_seen = true;
                    for (char b : buffer) {
                        if (b == ':' && !password_token_seen) {
                            password_token_seen = true;
                            continue;
                        }
                        detail::append_encoded(password_token_seen ? url.password : url.username,
                                               static_cast<unsigned char>(b), EncodeSet::userinfo);
                    }
                    buffer.clear();
                } else if (c == kEof || c == '/' || c == '?' || c == '#' || (url.special() && c == '\\')) {
                    if (at_sign_seen && buffer.empty()) return fail(kInvalidUrl);
                    p -= static_cast<std::ptrdiff_t>(buffer.size()) + 1;
                    buffer.clear();
                    state = State::host;
                } else {
                    buffer += static_cast<char>(c);
                }
                break;
            case State::host:
                if (c == ':' && !inside_brackets) {
                    if (buffer.empty()) return fail(kInvalidUrl);
                    url.host = QP_TRY(parse_host(buffer, url.special()));
                    buffer.clear();
                    state = State::port;
                } else if (c == kEof || c == '/' || c == '?' || c == '#' || (url.special() && c == '\\')) {
                    --p;
                    if (url.special() && buffer.empty()) return fail(kInvalidUrl);
                    url.host = QP_TRY(parse_host(buffer, url.special()));
                    buffer.clear();
                    state = State::path_start;
                } else {
                    if (c == '[') inside_brackets = true;
                    if (c == ']') inside_brackets = false;
                    buffer += static_cast<char>(c);
                }
                break;
            case State::port:
                if (is_digit(c)) {
                    buffer += static_cast<char>(c);
                } else if (c == kEof || c == '/' || c == '?' || c == '#' || (url.special() && c == '\\')) {
                    if (!buffer.empty()) {
                        std::uint32_t value = 0;
                        for (char d : buffer) {
                            value = value * 10 + static_cast<std::uint32_t>(d - '0');
                            if (value > 65535) return fail(kInvalidUrl);
                        }
                        const auto port = static_cast<std::uint16_t>(value);
                        if (default_port(url.scheme) == port) {
                            url.port.reset();
                        } else {
                            url.port = port;
                        }
                        buffer.clear();
                    }
                    state = State::path_start;
                    --p;
                } else {
                    return fail(kInvalidUrl);
                }
                break;
            case State::file:
                url.scheme = "file";
                url.host = std::string();
                if (c == '/' || c == '\\') {
                    state = State::file_slash;
                } else if (base && base->scheme == "file") {
                    url.host = base->host;
                    url.path = base->path;
                    url.query = base->query;
                    if (c == '?') {
                        url.query = std::string();
                        state = State::query;
                    } else if (c == '#') {
                        url.fragment = std::string();
                        state = State::fragment;
                    } else if (c != kEof) {
                        url.query.reset();
                        if (!starts_with_windows_drive_letter(std::string_view(input).substr(static_cast<std::size_t>(p)))) {
                            shorten_path(url);
                        } else {
                            url.path.clear();
                        }
                        state = State::path;
                        --p;
                    }
                } else {
                    state = State::path;
                    --p;
                }
                break;
            case State::file_slash:
                if (c == '/' || c == '\\') {
                    state = State::file_host;
                } else {
                    if (base && base->scheme == "file") {
                        url.host = base->host;
                        if (!starts_with_windows_drive_letter(std::string_view(input).substr(static_cast<std::size_t>(p))) &&
                            !base->path.empty() && is_normalized_windows_drive_letter(base->path[0]))
                            url.path.push_back(base->path[0]);
                    }
                    state = State::path;
                    --p;
                }
                break;
            case State::file_host:
                if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
                    --p;
                    if (is_windows_drive_letter(buffer)) {
                        // The drive letter quirk: the buffer is kept and becomes the first path segment.
                        state = State::path;
                    } else if (buffer.empty()) {
                        url.host = std::string();
                        state = State::path_start;
                    } else {
                        std::string host = QP_TRY(parse_host(buffer, true));
                        if (host == "localhost") host.clear();
                        url.host = host;
                        buffer.clear();
                        state = State::path_start;
                    }
                } else {
                    buffer += static_cast<char>(c);
                }
                break;
            case State::path_start:
                if (url.special()) {
                    state = State::path;
                    if (c != '/' && c != '\\') --p;
                } else if (c == '?') {
                    url.query = std::string();
                    state = State::query;
                } else if (c == '#') {
                    url.fragment = std::string();
                    state = State::fragment;
                } else if (c != kEof) {
                    state = State::path;
                    if (c != '/') --p;
                }
                break;
            case State::path:
                if (c == kEof || c == '/' || (url.special() && c == '\\') || c == '?' || c == '#') {
                    const bool slash = c == '/' || (url.special() && c == '\\');
                    if (is_double_dot(buffer)) {
                        shorten_path(url);
                        if (!slash) url.path.emplace_back();
                    } else if (is_single_dot(buffer) && !slash) {
                        url.path.emplace_back();
                    } else if (!is_single_dot(buffer)) {
                        if (url.scheme == "file" && url.path.empty() && is_windows_drive_letter(buffer)) buffer[1] = ':';
                        url.path.push_back(buffer);
                    }
                    buffer.clear();
                    if (c == '?') {
                        url.query = std::string();
                        state = State::query;
                    } else if (c == '#') {
                        url.fragment = std::string();
                        state = State::fragment;
                    }
                } else {
                    detail::append_encoded(buffer, static_cast<unsigned char>(c), EncodeSet::path);
                }
                break;
            case State::opaque_path:
                if (c == '?') {
                    url.query = std::string();
                    state = State::query;
                } else if (c == '#') {
                    url.fragment = std::string();
                    state = State::fragment;
                } else if (c != kEof) {
                    detail::append_encoded(*url.opaque_path, static_cast<unsigned char>(c), EncodeSet::c0_control);
                }
                break;
            case State::query:
                if (c == '#' || c == kEof) {
                    *url.query += detail::encode(buffer, url.special() ? EncodeSet::special_query : EncodeSet::query);
                    buffer.clear();
                    if (c == '#') {
                        url.fragment = std::string();
                        state = State::fragment;
                    }
                } else {
                    buffer += static_cast<char>(c);
                }
                break;
            case State::fragment:
                if (c != kEof) detail::append_encoded(*url.fragment, static_cast<unsigned char>(c), EncodeSet::fragment);
                break;
        }
        if (p >= n) break;
    }
    return url;
}

std::string form_urlencode(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (c == ' ') {
            out += '+';
        } else {
            detail::append_encoded(out, static_cast<unsigned char>(c), EncodeSet::form);
        }
    }
    return out;
}

}  // namespace qp::url
