// Pure readers of TDLib JSON objects: error texts, labels, users and members, phone masking.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/json.hpp"

namespace qp::telegram {

// The error texts every subsystem sees for a TDLib "error" answer to an awaited request.
inline constexpr const char* kRequestRejected = "CONTACT_SYNC_REQUEST_REJECTED";
inline constexpr const char* kRateLimitedPrefix = "CONTACT_SYNC_RATE_LIMITED:";
inline constexpr const char* kRequestFailedPrefix = "CONTACT_SYNC_FAILED:";
inline constexpr const char* kRequestTimeout = "CONTACT_SYNC_REQUEST_TIMEOUT";
inline constexpr const char* kRequestRegistryUnavailable = "CONTACT_SYNC_REQUEST_REGISTRY_UNAVAILABLE";

// "CONTACT_SYNC_REQUEST_REJECTED" for code 406, "CONTACT_SYNC_RATE_LIMITED:n" for a flood wait,
// otherwise "CONTACT_SYNC_FAILED:" and the message.
std::string tdlib_request_error(const Json& error);

// The seconds of a flood wait, in either of TDLib's forms: the message "FLOOD_WAIT_n" (optional "+"),
// or code 429 with "Too Many Requests: retry after n", which is how TDLib itself reports it.
std::optional<std::uint64_t> flood_wait_seconds(const Json& error);

// Whether an unsolicited error puts the account into "rate_limited": any message starting with
// "FLOOD_WAIT", or TDLib's own 429 "retry after" form, whatever follows.
bool is_rate_limit_error(const Json& error);

// The last error stored for an error answer nobody waited for.
std::string unsolicited_error_text(const Json& error);

// "/@extra/action" when it is a string.
std::optional<std::string> extra_action(const Json& message);

// A JSON integer that fits a signed 64-bit value.
std::optional<std::int64_t> json_int64(const Json& value);
// The member of an object, or nullptr when the value is not an object or lacks it.
const Json* member(const Json& object, std::string_view key);
// The member as a signed 64-bit integer, or nothing when it is missing or not such an integer.
std::optional<std::int64_t> int_member(const Json& object, std::string_view key);
// The value at a JSON pointer written as text ("/a/b"), or nullptr.
const Json* at_pointer(const Json& object, const char* pointer);

// The connection state stored for the "/state/@type" of an "updateConnectionState".
std::string connection_state_value(const Json& update);

std::string user_presence(const Json& user);
std::string chat_member_role(const Json* status);
std::optional<std::string> telegram_username(const Json& user);
std::string user_display_name(const Json& user);
// First and last name joined by one blank and trimmed; may be empty.
std::string joined_name(const Json& user);

// "+", the first two digits, bullets, the last three digits; fewer than five digits show none.
std::string mask_phone(std::string_view phone);

// The number of Unicode scalar values of valid UTF-8 text.
std::size_t utf8_length(std::string_view text);

// Trims ASCII and Unicode white space at both ends.
std::string trim(std::string_view text);

}  // namespace qp::telegram
