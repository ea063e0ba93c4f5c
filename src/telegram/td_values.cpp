/*
 * Turns TDLib's JSON objects into plain values such as error texts, state labels, names and masked
 * phone numbers. Lookups go through member and at_pointer, which give null for anything absent or
 * of the wrong shape, so the readers built on them fall back to a default or an empty result. The
 * pointers they return refer into the caller's object and are valid only while it lives unchanged.
 * Error texts rest on has_code and flood_wait_seconds, which are asked in a fixed order. No state
 * is kept between calls.
 */
#include "telegram/td_values.hpp"

#include <charconv>
#include <limits>

#include <fmt/format.h>

#include "common/utf8.hpp"

namespace qp::telegram {

namespace {

// An unsigned decimal number with an optional leading "+", nothing else, fitting 64 bits.
std::optional<std::uint64_t> unsigned_decimal(std::string_view text) {
    // std::from_chars does not accept a plus sign, so one is removed first: "+30" gives 30, while
    // "++30" fails the digit check below.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
    }
    std::uint64_t value = 0;
    // Only digits are left here, so the remaining failure is overflow: 18446744073709551616 is one
    // too large for 64 bits and gives nothing.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

constexpr std::string_view kFloodWaitPrefix = "FLOOD_WAIT_";
constexpr std::string_view kRetryAfterPrefix = "Too Many Requests: retry after ";

// A code that is missing or not an integer yields an empty optional, which never equals the wanted
// number; the string "406" therefore does not match 406.
bool has_code(const Json& error, std::int64_t code) {
    const auto* value = member(error, "code");
    return value != nullptr && json_int64(*value) == code;
}

std::optional<std::string> message_of(const Json& error) {
    const auto* value = member(error, "message");
    if (value == nullptr || !value->is_string()) return std::nullopt;
    return value->get<std::string>();
}

}  // namespace

// A key whose value is JSON null still gives a non-null pointer, so callers must check the type as
// well.
const Json* member(const Json& object, std::string_view key) {
    if (!object.is_object()) return nullptr;
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

std::optional<std::int64_t> int_member(const Json& object, std::string_view key) {
    const auto* value = member(object, key);
    return value != nullptr ? json_int64(*value) : std::nullopt;
}

// Takes one token per round: "/usernames/active_usernames/0" visits two object keys and then array
// index 0. An empty pointer returns the object itself. The first character is removed unchecked,
// so a non-empty pointer must begin with "/". Keys are matched literally, without decoding the
// "~0" and "~1" escapes of JSON pointers.
const Json* at_pointer(const Json& object, const char* pointer) {
    const Json* current = &object;
    std::string_view rest(pointer);
    while (!rest.empty()) {
        rest.remove_prefix(1);  // the "/"
        const auto next = rest.find('/');
        const auto token = rest.substr(0, next);
        rest = next == std::string_view::npos ? std::string_view() : rest.substr(next);
        if (current->is_object()) {
            current = member(*current, token);
        } else if (current->is_array()) {
            std::size_t index = 0;
            const auto [end, error] = std::from_chars(token.data(), token.data() + token.size(), index);
            // The whole token must be a number inside the array: "0" on an empty array gives null,
            // as does "1x".
            if (error != std::errc() || end != token.data() + token.size() || index >= current->size()) return nullptr;
            current = &(*current)[index];
        } else {
            return nullptr;
        }
        // Must come before the next round, which dereferences current.
        if (current == nullptr) return nullptr;
    }
    return current;
}

std::optional<std::int64_t> json_int64(const Json& value) {
    // is_number_integer is also true for unsigned values, so these are excluded here and get a
    // range check below. 9223372036854775807 passes, the next higher number gives nothing, and so
    // do floats such as 1.0.
    if (value.is_number_integer() && !value.is_number_unsigned()) return value.get<std::int64_t>();
    if (value.is_number_unsigned()) {
        const auto v = value.get<std::uint64_t>();
        if (v <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return static_cast<std::int64_t>(v);
    }
    return std::nullopt;
}

std::optional<std::uint64_t> flood_wait_seconds(const Json& error) {
    const auto message = message_of(error);
    if (!message) return std::nullopt;
    const std::string_view text(*message);
    // This form decides alone, whatever the code: "FLOOD_WAIT_35" gives 35, and "FLOOD_WAIT_X"
    // gives nothing without trying the second form.
    if (text.starts_with(kFloodWaitPrefix)) return unsigned_decimal(text.substr(kFloodWaitPrefix.size()));
    if (has_code(error, 429) && text.starts_with(kRetryAfterPrefix)) {
        return unsigned_decimal(text.substr(kRetryAfterPrefix.size()));
    }
    return std::nullopt;
}

bool is_rate_limit_error(const Json& error) {
    const auto message = message_of(error);
    if (!message) return false;
    // Looser than flood_wait_seconds, as no number has to be readable: "FLOOD_WAIT_X" is a rate
    // limit here although no seconds can be taken from it.
    return message->starts_with("FLOOD_WAIT") || (has_code(error, 429) && message->starts_with(kRetryAfterPrefix));
}

std::string tdlib_request_error(const Json& error) {
    // Code 406 is tested first, so it wins even over a flood wait message. A flood wait without a
    // readable number ends in the general failure text, and a missing message leaves that prefix
    // bare.
    if (has_code(error, 406)) return kRequestRejected;
    if (const auto seconds = flood_wait_seconds(error)) return fmt::format("{}{}", kRateLimitedPrefix, *seconds);
    return kRequestFailedPrefix + message_of(error).value_or("");
}

std::string unsolicited_error_text(const Json& error) {
    if (has_code(error, 406)) return "Telegram rejected the request. Check the entered information and try again.";
    if (const auto seconds = flood_wait_seconds(error)) {
        return fmt::format("Telegram rate limit reached. Try again in {} seconds.", *seconds);
    }
    auto text = message_of(error).value_or("Unknown TDLib error");
    // Makes "PHONE_NUMBER_INVALID" read "phone number invalid". Only ASCII capitals change, so the
    // bytes of multi-byte characters stay intact; the fallback text is lowered as well.
    for (auto& c : text) {
        if (c == '_') c = ' ';
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

std::optional<std::string> extra_action(const Json& message) {
    const auto* action = at_pointer(message, "/@extra/action");
    if (action == nullptr || !action->is_string()) return std::nullopt;
    return action->get<std::string>();
}

std::string connection_state_value(const Json& update) {
    const auto* type = at_pointer(update, "/state/@type");
    const std::string name = type != nullptr && type->is_string() ? type->get<std::string>() : std::string();
    if (name == "connectionStateReady") return "connected";
    if (name == "connectionStateUpdating") return "updating";
    if (name == "connectionStateConnecting" || name == "connectionStateConnectingToProxy") return "connecting";
    if (name == "connectionStateWaitingForNetwork") return "waiting_for_network";
    // Also the answer when the state is missing or its type is not listed above.
    return "disconnected";
}

std::string user_presence(const Json& user) {
    const auto* type = at_pointer(user, "/status/@type");
    const std::string name = type != nullptr && type->is_string() ? type->get<std::string>() : std::string();
    if (name == "userStatusOnline") return "online";
    if (name == "userStatusOffline") return "offline";
    if (name == "userStatusRecently") return "recently";
    if (name == "userStatusLastWeek") return "last_week";
    if (name == "userStatusLastMonth") return "last_month";
    // A user without a status ends here too, because the name is then empty.
    return "unknown";
}

std::string chat_member_role(const Json* status) {
    const auto* type = status != nullptr ? member(*status, "@type") : nullptr;
    const std::string name = type != nullptr && type->is_string() ? type->get<std::string>() : std::string();
    if (name == "chatMemberStatusCreator") return "owner";
    if (name == "chatMemberStatusAdministrator") return "administrator";
    if (name == "chatMemberStatusRestricted") return "restricted";
    if (name == "chatMemberStatusBanned") return "banned";
    if (name == "chatMemberStatusLeft") return "left";
    // A null status, a missing type and an unlisted type all count as "member", so the result
    // cannot tell an unknown status from ordinary membership.
    return "member";
}

std::optional<std::string> telegram_username(const Json& user) {
    // The editable username is preferred, then the first active one. An empty string is passed
    // over like a missing value, so the result is never empty text.
    for (const char* pointer : {"/usernames/editable_username", "/usernames/active_usernames/0"}) {
        const auto* value = at_pointer(user, pointer);
        if (value != nullptr && value->is_string() && !value->get_ref<const std::string&>().empty()) {
            return value->get<std::string>();
        }
    }
    return std::nullopt;
}

std::string joined_name(const Json& user) {
    auto part = [&](const char* key) {
        const auto* value = member(user, key);
        return value != nullptr && value->is_string() ? value->get<std::string>() : std::string();
    };
    // Trimming removes the joining blank when one part is missing, and leaves an empty string when
    // both are; user_display_name relies on that to move on to the username.
    return trim(part("first_name") + " " + part("last_name"));
}

std::string user_display_name(const Json& user) {
    auto name = joined_name(user);
    if (!name.empty()) return name;
    if (auto username = telegram_username(user)) return *username;
    return "Telegram user";
}

std::string mask_phone(std::string_view phone) {
    std::string digits;
    // Only digits are kept, so blanks, brackets and a leading plus do not affect the lengths
    // below.
    for (char c : phone) {
        if (c >= '0' && c <= '9') digits.push_back(c);
    }
    static constexpr std::string_view bullet = "\xE2\x80\xA2";
    std::string out = "+";
    // Besides hiding short numbers, this keeps the unsigned size() - 5 below from wrapping round.
    // "123" becomes a plus and three bullets; text without digits becomes just "+".
    if (digits.size() < 5) {
        for (std::size_t i = 0; i < digits.size(); ++i) out += bullet;
        return out;
    }
    out += digits.substr(0, 2);
    out += ' ';
    // One bullet stands for each digit between the first two and the last three: 12345678901 has
    // 11 digits, so 6 bullets come between "+12 " and " 901".
    for (std::size_t i = 0; i < digits.size() - 5; ++i) out += bullet;
    out += ' ';
    out += digits.substr(digits.size() - 3);
    return out;
}

std::size_t utf8_length(std::string_view text) { return character_count(text); }

std::string trim(std::string_view text) { return trim_white_space(text); }

}  // namespace qp::telegram
