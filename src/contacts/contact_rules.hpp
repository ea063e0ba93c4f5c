// The rules every writer applies to an incoming contact: normalise first, then take the issue codes of
// the normalised input, then store. Also the text helpers the contact list shares with them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "contacts/contact.hpp"

namespace qp::contacts {

// Issue codes of one incoming contact, in the order they are tested.
inline constexpr const char* kMissingRequiredFields = "missing_required_fields";
inline constexpr const char* kInvalidPhone = "invalid_phone";
inline constexpr const char* kInvalidCountryCode = "invalid_country_code";
inline constexpr const char* kInvalidUsername = "invalid_username";
inline constexpr const char* kInvalidEmail = "invalid_email";
inline constexpr const char* kInvalidTelegramId = "invalid_telegram_id";
inline constexpr const char* kUnsupportedCharacters = "unsupported_characters";

inline constexpr const char* kValidationPrefix = "CONTACT_VALIDATION:";

// Rewrites the input in place: trims, cuts over-long texts, brings phone, country code, username, e-mail,
// consent, tag ids and custom fields into their stored forms. Cannot fail.
void normalize_contact_input(ContactInput& input);

// The issue codes of a normalised input (possibly none), each at most once, in the order above.
std::vector<std::string> contact_issue_codes(const ContactInput& input);

// Nothing, or "CONTACT_VALIDATION:" with every issue code of the input joined by ",".
Status validate_contact_input(const ContactInput& input);

// After the leading "@" signs: 5 to 32 ASCII letters, digits and "_".
bool valid_username(std::string_view text);

// The stored text of the custom fields: compact JSON, keys in byte order, "{}" when empty.
std::string custom_fields_json(const CustomFields& fields);
// A stored custom-field text read back; anything but an object of strings reads as empty.
CustomFields parse_custom_fields(std::string_view text);

// Whether the text holds a character from U+0000 to U+001F or U+007F to U+009F, apart from those in
// allowed.
bool has_control_character(std::string_view text, std::u32string_view allowed = {});

}  // namespace qp::contacts
