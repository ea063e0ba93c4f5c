// The username rules of the username-list tools, shared with the Telegram runtime's one-name lookup,
// and the record that lookup answers with.
#pragma once

#include <string>
#include <string_view>

#include "common/json.hpp"

namespace qp::username_validation {

// A username as typed or pasted, reduced to the bare name: white space trimmed, one public Telegram
// link prefix ("https://t.me/", "telegram.me/", ...; any ASCII letter case) removed, every leading
// "@" removed, everything from the first "/", "?" or "#" cut off, trimmed again. Letter case is kept.
std::string normalize_username(std::string_view text);

// 5 to 32 characters, an ASCII letter first, then only ASCII letters, digits and "_".
bool is_valid_username(std::string_view username);

// The outcome of looking up one username on Telegram.
struct UsernameResolution {
    std::string username;     // always the normalised form
    std::string status;       // "invalid", "error", "resolvable", "unable_to_resolve"
    std::string detail_code;  // "invalid_format", "account_unavailable", "telegram_user_found", ...
};

// {"username", "status", "detailCode"}, in that order.
Json to_json(const UsernameResolution& resolution);

}  // namespace qp::username_validation
