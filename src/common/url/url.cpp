// The basic URL parser of the URL Standard, written as its state machine without state overrides (the
// program parses whole addresses and never sets one component alone), and the URL serializer.
#include "common/url/url.hpp"

#include <array>

#include "common/url/encode_sets.hpp"

namespace qp::url {

namespace {

using detail::EncodeSet;

// Lies outside 0 to 255, the range char_at gives for input bytes, so neither a NUL nor a 0xFF byte
// can be taken for the end of the input.
constexpr int kEof = -1;
constexpr const char* kInvalidUrl = "invalid URL";

// Takes an int so that kEof can be tested directly: -1 falls in neither range, and neither do
// bytes from 0x80 up.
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

// Accepts "C|" as well as "C:"; path_state rewrites the bar to a colon when it stores the segment.
bool is_windows_drive_letter(std::string_view s) {
    return s.size() == 2 && is_alpha(static_cast<unsigned char>(s[0])) && (s[1] == ':' || s[1] == '|');
}
bool is_normalized_windows_drive_letter(std::string_view s) { return is_windows_drive_letter(s) && s[1] == ':'; }
// The pair must be followed by the end or a delimiter: "C:/x" and "C|" match, while "C:x" does not
// and is treated as an ordinary segment.
bool starts_with_windows_drive_letter(std::string_view s) {
    if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2))) return false;
    if (s.size() == 2) return true;
    const char third = s[2];
    return third == '/' || third == '\\' || third == '?' || third == '#';
}

// An escape written in the input stays in the segment, so the escaped spellings must count too, or
// "/a/%2e%2e/b" would keep its dots.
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
    // Both trims compare as unsigned char: where char is signed, bytes from 0x80 up would be
    // negative and be cut off like controls.
    std::size_t start = 0;
    std::size_t end = input.size();
    while (start < end && static_cast<unsigned char>(input[start]) <= 0x20) ++start;
    while (end > start && static_cast<unsigned char>(input[end - 1]) <= 0x20) --end;
    std::string out;
    out.reserve(end - start);
    // Removing inner tabs and newlines after the trim exposes no new space at either edge, because
    // the first and last bytes left are above 0x20. "ht\ntp" reads as "http".
    for (std::size_t i = start; i < end; ++i) {
        const char c = input[i];
        if (c != '\t' && c != '\n' && c != '\r') out += c;
    }
    return out;
}

// What the parser expects next. A run enters at scheme_start; opaque_path can lead only to query
// or fragment, and fragment lasts until the end of the input.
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

// Compares exactly, so the scheme must already be in lower case, as scheme_state makes it.
bool is_special_scheme(std::string_view scheme) {
    return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp" ||
           scheme == "file";
}

// Null means the scheme has no default, in which case port_state keeps whatever port is given.
std::optional<std::uint16_t> default_port(std::string_view scheme) {
    if (scheme == "http" || scheme == "ws") return 80;
    if (scheme == "https" || scheme == "wss") return 443;
    if (scheme == "ftp") return 21;
    return std::nullopt;
}

bool Url::special() const { return is_special_scheme(scheme); }

// Goes by whether the host is present, not whether it is empty: a file URL with host "" still gets
// its "//", while "mailto:a" has a null host and gets none.
std::string Url::href() const {
    std::string out = scheme + ":";
    if (host) {
        out += "//";
        // A password without a username still needs this part: "p" alone is written as ":p@".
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
        // Each segment brings its own slash, so the segments "a" and "" give "/a/", and an empty
        // path writes nothing.
        for (const auto& segment : path) out += "/" + segment;
    }
    if (query) out += "?" + *query;
    if (fragment) out += "#" + *fragment;
    return out;
}

namespace {

// One run of the basic URL parser: the input, the URL built so far, the state and the state's buffer
// and flags, and the pointer into the input. Each state of the standard is one member function that
// reads the code point under the pointer; a state that must see that code point again moves the
// pointer back by one, as the standard's "decrease pointer by 1" does.
class Parser {
public:
    // n_ is computed from input_ after the move, which works because input_ is declared before n_.
    // The base is held by pointer and must outlive the run.
    Parser(std::string input, const Url* base) : input_(std::move(input)), n_(static_cast<std::ptrdiff_t>(input_.size())), base_(base) {}

    // Steps once per code point and once more with kEof, which lets the current state finish its
    // buffer. The URL is moved out at the end, so a Parser serves for one run.
    Result<Url> run() {
        for (p_ = 0;; ++p_) {
            QP_CHECK(step(char_at(p_)));
            // Tested after the step, because a state may have moved p_ back to have the end of the
            // input read again by the next state.
            if (p_ >= n_) break;
        }
        return std::move(url_);
    }

private:
    int char_at(std::ptrdiff_t i) const {
        return (i >= 0 && i < n_) ? static_cast<unsigned char>(input_[static_cast<std::size_t>(i)]) : kEof;
    }
    // What follows the code point under the pointer.
    std::string_view remaining() const {
        return (p_ + 1 < n_) ? std::string_view(input_).substr(static_cast<std::size_t>(p_ + 1)) : std::string_view();
    }
    // The input from the code point under the pointer on.
    std::string_view from_pointer() const { return std::string_view(input_).substr(static_cast<std::size_t>(p_)); }
    // The loop in run adds one after each step, so the new state reads the same code point. At the
    // end of the input this also puts p_ below n_, which keeps the loop going for that state.
    void again(State state) {
        state_ = state;
        --p_;
    }
    // Sets an empty string, not null, so a bare "?" leaves a present query. query_state
    // dereferences it, so that state must be entered through here.
    void start_query() {
        url_.query = std::string();
        state_ = State::query;
    }
    void start_fragment() {
        url_.fragment = std::string();
        state_ = State::fragment;
    }
    // With the base's path and query taken over: a "?" or "#" starts a query or fragment of this URL's
    // own, and the end of the input keeps the base's; any other code point starts a path of its own,
    // which drops the base's query. True in that last case.
    bool starts_own_path(int c) {
        if (c == '?') {
            start_query();
        } else if (c == '#') {
            start_fragment();
        } else if (c != kEof) {
            url_.query.reset();
            return true;
        }
        return false;
    }
    // Needs a base. The relative states that call this are reached only after scheme_state or
    // no_scheme_state has checked for one.
    void copy_authority_from_base() {
        url_.username = base_->username;
        url_.password = base_->password;
        url_.host = base_->host;
        url_.port = base_->port;
    }

    Status step(int c) {
        switch (state_) {
            case State::scheme_start: return scheme_start_state(c);
            case State::scheme: return scheme_state(c);
            case State::no_scheme: return no_scheme_state(c);
            case State::special_relative_or_authority: return special_relative_or_authority_state(c);
            case State::path_or_authority: return path_or_authority_state(c);
            case State::relative: return relative_state(c);
            case State::relative_slash: return relative_slash_state(c);
            case State::special_authority_slashes: return special_authority_slashes_state(c);
            case State::special_authority_ignore_slashes: return special_authority_ignore_slashes_state(c);
            case State::authority: return authority_state(c);
            case State::host: return host_state(c);
            case State::port: return port_state(c);
            case State::file: return file_state(c);
            case State::file_slash: return file_slash_state(c);
            case State::file_host: return file_host_state(c);
            case State::path_start: return path_start_state(c);
            case State::path: return path_state(c);
            case State::opaque_path: return opaque_path_state(c);
            case State::query: return query_state(c);
            case State::fragment: return fragment_state(c);
        }
        return ok();
    }

    Status scheme_start_state(int c) {
        if (is_alpha(c)) {
            buffer_ += lower(c);
            state_ = State::scheme;
        } else {
            // The first code point cannot begin a scheme, so it is read again as the start of a
            // relative reference.
            again(State::no_scheme);
        }
        return ok();
    }

    Status scheme_state(int c) {
        if (is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.') {
            buffer_ += lower(c);
        } else if (c == ':') {
            url_.scheme = buffer_;
            buffer_.clear();
            // Tested before the special schemes, since "file" is one of them but has states of its
            // own.
            if (url_.scheme == "file") {
                state_ = State::file;
            } else if (url_.special() && base_ && base_->scheme == url_.scheme) {
                state_ = State::special_relative_or_authority;
            } else if (url_.special()) {
                state_ = State::special_authority_slashes;
            } else if (remaining().starts_with("/")) {
                state_ = State::path_or_authority;
                ++p_;
            } else {
                // With no slash after the colon, as in "mailto:a", the rest is kept as one string
                // and is never split into segments.
                url_.opaque_path = std::string();
                state_ = State::opaque_path;
            }
        } else {
            // No scheme after all: start over from the first code point.
            buffer_.clear();
            state_ = State::no_scheme;
            // The loop adds one, so reading resumes at index 0. For "a/b" the slash ends the
            // supposed scheme "a", and the whole text is read as relative.
            p_ = -1;
        }
        return ok();
    }

    Status no_scheme_state(int c) {
        // A relative reference needs a base, and a base with an opaque path accepts nothing but a
        // fragment: "#x" against "mailto:a" gives "mailto:a#x", while "x" fails.
        if (!base_ || (base_->opaque_path && c != '#')) return fail(kInvalidUrl);
        if (base_->opaque_path && c == '#') {
            url_.scheme = base_->scheme;
            url_.opaque_path = base_->opaque_path;
            url_.query = base_->query;
            start_fragment();
        } else if (base_->scheme != "file") {
            again(State::relative);
        } else {
            again(State::file);
        }
        return ok();
    }

    Status special_relative_or_authority_state(int c) {
        if (c == '/' && remaining().starts_with("/")) {
            state_ = State::special_authority_ignore_slashes;
            ++p_;
        } else {
            again(State::relative);
        }
        return ok();
    }

    // One slash has already been consumed. A second one opens an authority; anything else belongs
    // to the path, so "foo:/p" has the single segment "p".
    Status path_or_authority_state(int c) {
        if (c == '/') {
            state_ = State::authority;
        } else {
            again(State::path);
        }
        return ok();
    }

    Status relative_state(int c) {
        url_.scheme = base_->scheme;
        // Returns before anything but the scheme is copied, because the next code point decides
        // whether the base's authority applies: it does for "/x" but not for "//h/x".
        if (c == '/' || (url_.special() && c == '\\')) {
            state_ = State::relative_slash;
            return ok();
        }
        copy_authority_from_base();
        url_.path = base_->path;
        url_.query = base_->query;
        if (starts_own_path(c)) {
            // Drops the base's last segment, so "c" against "/a/b" gives "/a/c".
            shorten_path(url_);
            again(State::path);
        }
        return ok();
    }

    Status relative_slash_state(int c) {
        if (url_.special() && (c == '/' || c == '\\')) {
            state_ = State::special_authority_ignore_slashes;
        } else if (c == '/') {
            state_ = State::authority;
        } else {
            // Only the authority comes from the base. url_.path is still empty here, so "/x"
            // replaces the base's whole path.
            copy_authority_from_base();
            again(State::path);
        }
        return ok();
    }

    Status special_authority_slashes_state(int c) {
        state_ = State::special_authority_ignore_slashes;
        if (c == '/' && remaining().starts_with("/")) {
            ++p_;
        } else {
            --p_;
        }
        return ok();
    }

    Status special_authority_ignore_slashes_state(int c) {
        if (c != '/' && c != '\\') again(State::authority);
        return ok();
    }

    Status authority_state(int c) {
        if (c == '@') {
            if (at_sign_seen_) buffer_.insert(0, "%40");
            at_sign_seen_ = true;
            for (char b : buffer_) {
                // The first colon alone separates username from password. The flag outlives this
                // loop, so colons after it, even beyond another "@", belong to the password.
                if (b == ':' && !password_token_seen_) {
                    password_token_seen_ = true;
                    continue;
                }
                detail::append_encoded(password_token_seen_ ? url_.password : url_.username, static_cast<unsigned char>(b),
                                       EncodeSet::userinfo);
            }
            buffer_.clear();
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (url_.special() && c == '\\')) {
            if (at_sign_seen_ && buffer_.empty()) return fail(kInvalidUrl);
            // The host is read again from its first code point.
            p_ -= static_cast<std::ptrdiff_t>(buffer_.size()) + 1;
            buffer_.clear();
            state_ = State::host;
        } else {
            buffer_ += static_cast<char>(c);
        }
        return ok();
    }

    Status host_state(int c) {
        // Colons inside brackets belong to an IPv6 address, so "[::1]:80" is split at its last
        // colon.
        if (c == ':' && !inside_brackets_) {
            if (buffer_.empty()) return fail(kInvalidUrl);
            url_.host = QP_TRY(parse_host(buffer_, url_.special()));
            buffer_.clear();
            state_ = State::port;
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (url_.special() && c == '\\')) {
            // The delimiter is left for path_start_state, which has to tell a slash from "?" and
            // "#".
            --p_;
            if (url_.special() && buffer_.empty()) return fail(kInvalidUrl);
            url_.host = QP_TRY(parse_host(buffer_, url_.special()));
            buffer_.clear();
            state_ = State::path_start;
        } else {
            if (c == '[') inside_brackets_ = true;
            if (c == ']') inside_brackets_ = false;
            buffer_ += static_cast<char>(c);
        }
        return ok();
    }

    Status port_state(int c) {
        if (is_digit(c)) {
            buffer_ += static_cast<char>(c);
            return ok();
        }
        if (c != kEof && c != '/' && c != '?' && c != '#' && !(url_.special() && c == '\\')) return fail(kInvalidUrl);
        if (!buffer_.empty()) {
            std::uint32_t value = 0;
            for (char d : buffer_) {
                value = value * 10 + static_cast<std::uint32_t>(d - '0');
                // Checked after each digit, so value never exceeds 655359 and cannot wrap however
                // many digits follow. Leading zeros are harmless: "0080" is 80.
                if (value > 65535) return fail(kInvalidUrl);
            }
            const auto port = static_cast<std::uint16_t>(value);
            if (default_port(url_.scheme) == port) {
                url_.port.reset();
            } else {
                url_.port = port;
            }
            buffer_.clear();
        }
        again(State::path_start);
        return ok();
    }

    Status file_state(int c) {
        url_.scheme = "file";
        url_.host = std::string();
        if (c == '/' || c == '\\') {
            state_ = State::file_slash;
        } else if (base_ && base_->scheme == "file") {
            url_.host = base_->host;
            url_.path = base_->path;
            url_.query = base_->query;
            if (starts_own_path(c)) {
                // A reference with its own drive, such as "C:/x", discards the base's path
                // entirely; any other loses just the last segment.
                if (!starts_with_windows_drive_letter(from_pointer())) {
                    shorten_path(url_);
                } else {
                    url_.path.clear();
                }
                again(State::path);
            }
        } else {
            again(State::path);
        }
        return ok();
    }

    Status file_slash_state(int c) {
        if (c == '/' || c == '\\') {
            state_ = State::file_host;
            return ok();
        }
        if (base_ && base_->scheme == "file") {
            url_.host = base_->host;
            if (!starts_with_windows_drive_letter(from_pointer()) && !base_->path.empty() &&
                is_normalized_windows_drive_letter(base_->path[0]))
                url_.path.push_back(base_->path[0]);
        }
        again(State::path);
        return ok();
    }

    Status file_host_state(int c) {
        if (c != kEof && c != '/' && c != '\\' && c != '?' && c != '#') {
            buffer_ += static_cast<char>(c);
            return ok();
        }
        // The delimiter is read again by whichever state follows.
        --p_;
        if (is_windows_drive_letter(buffer_)) {
            // The drive letter quirk: the buffer is kept and becomes the first path segment.
            state_ = State::path;
        } else if (buffer_.empty()) {
            url_.host = std::string();
            state_ = State::path_start;
        } else {
            std::string host = QP_TRY(parse_host(buffer_, true));
            if (host == "localhost") host.clear();
            url_.host = host;
            buffer_.clear();
            state_ = State::path_start;
        }
        return ok();
    }

    Status path_start_state(int c) {
        if (url_.special()) {
            state_ = State::path;
            if (c != '/' && c != '\\') --p_;
        } else if (c == '?') {
            start_query();
        } else if (c == '#') {
            start_fragment();
        } else if (c != kEof) {
            state_ = State::path;
            if (c != '/') --p_;
        }
        return ok();
    }

    Status path_state(int c) {
        if (c != kEof && c != '/' && !(url_.special() && c == '\\') && c != '?' && c != '#') {
            detail::append_encoded(buffer_, static_cast<unsigned char>(c), EncodeSet::path);
            return ok();
        }
        const bool slash = c == '/' || (url_.special() && c == '\\');
        if (is_double_dot(buffer_)) {
            shorten_path(url_);
            // A trailing ".." or "." names a directory, so an empty segment is added for the final
            // slash: "/a/b/.." gives "/a/". With a slash after it, the next segment supplies that.
            if (!slash) url_.path.emplace_back();
        } else if (is_single_dot(buffer_) && !slash) {
            url_.path.emplace_back();
        } else if (!is_single_dot(buffer_)) {
            // Stores "C|" as "C:", the form shorten_path and file_slash_state look for. This
            // applies to the first segment alone.
            if (url_.scheme == "file" && url_.path.empty() && is_windows_drive_letter(buffer_)) buffer_[1] = ':';
            url_.path.push_back(buffer_);
        }
        buffer_.clear();
        if (c == '?') {
            start_query();
        } else if (c == '#') {
            start_fragment();
        }
        return ok();
    }

    Status opaque_path_state(int c) {
        if (c == '?') {
            start_query();
        } else if (c == '#') {
            start_fragment();
        } else if (c != kEof) {
            detail::append_encoded(*url_.opaque_path, static_cast<unsigned char>(c), EncodeSet::c0_control);
        }
        return ok();
    }

    Status query_state(int c) {
        // A further "?" is ordinary query text. The bytes are gathered raw and encoded together at
        // the end, with a set that depends on the scheme.
        if (c != '#' && c != kEof) {
            buffer_ += static_cast<char>(c);
            return ok();
        }
        *url_.query += detail::encode(buffer_, url_.special() ? EncodeSet::special_query : EncodeSet::query);
        buffer_.clear();
        if (c == '#') start_fragment();
        return ok();
    }

    Status fragment_state(int c) {
        if (c != kEof) detail::append_encoded(*url_.fragment, static_cast<unsigned char>(c), EncodeSet::fragment);
        return ok();
    }

    const std::string input_;
    const std::ptrdiff_t n_;
    // Not owned, and null when there is no base.
    const Url* const base_;
    Url url_;
    State state_ = State::scheme_start;
    std::ptrdiff_t p_ = 0;
    // Shared by the states, so each empties it before handing over. The exceptions are
    // scheme_start, which passes on the first letter, and file_host, which passes on a drive
    // letter.
    std::string buffer_;
    // The three flags are never reset for another URL, one more reason a Parser runs once.
    bool at_sign_seen_ = false;
    bool inside_brackets_ = false;
    bool password_token_seen_ = false;
};

}  // namespace

// What the result takes from the base is copied, so the base has to live only until this call
// returns.
Result<Url> parse(std::string_view raw_input, const Url* base) { return Parser(preprocess(raw_input), base).run(); }

std::string form_urlencode(std::string_view text) {
    std::string out;
    for (char c : text) {
        // The form encoding writes a space as "+", so it is handled before the escaping, which
        // works byte by byte.
        if (c == ' ') {
            out += '+';
        } else {
            detail::append_encoded(out, static_cast<unsigned char>(c), EncodeSet::form);
        }
    }
    return out;
}

}  // namespace qp::url
