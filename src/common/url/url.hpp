// URLs as browsers read them (the WHATWG URL Standard): one parser and serializer for every place that
// checks an address before it is used, so a check and the request that follows it never disagree about
// which host an address names. libcurl's own URL API differs in its host rules, and no packaged library
// implements the standard, hence this one.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"

namespace qp::url {

struct Url {
    std::string scheme;  // lower case, without ":"
    std::string username;
    std::string password;
    // The host as serialized: a domain in lower-case ASCII form, a dotted IPv4 address, an IPv6 address in
    // brackets, an opaque host, or empty (a "file:" URL without host). Null for a URL without authority.
    std::optional<std::string> host;
    std::optional<std::uint16_t> port;  // null when absent or the scheme's default
    std::vector<std::string> path;      // segments, when the path is not opaque
    std::optional<std::string> opaque_path;
    std::optional<std::string> query;
    std::optional<std::string> fragment;

    bool special() const;
    // The serialization (the "href").
    std::string href() const;
};

// Parses input, resolving it against base when it is relative. Failure texts are short technical
// descriptions, never shown as such.
Result<Url> parse(std::string_view input, const Url* base = nullptr);

// The host parser on its own (special schemes when special is true): the serialized host.
Result<std::string> parse_host(std::string_view input, bool special);

// http, https, ws, wss, ftp and file.
bool is_special_scheme(std::string_view scheme);
std::optional<std::uint16_t> default_port(std::string_view scheme);

// application/x-www-form-urlencoded serialization of one name or value.
std::string form_urlencode(std::string_view text);

}  // namespace qp::url
