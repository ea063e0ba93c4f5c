/*
 * Brings an incoming contact into its stored form and then names what is still wrong with it. The
 * checks expect normalised input: they look for a leading "+" and treat an empty text as a value
 * not given. Over-long free texts are cut and unknown consent values replaced without a report,
 * while a bad phone, country code, username, e-mail or Telegram id is kept so that its issue code
 * can be returned. The custom-field functions convert between the map and its stored JSON text.
 */
#include "contacts/contact_rules.hpp"

#include <algorithm>

#include "common/json.hpp"
#include "common/unicode_text.hpp"
#include "common/utf8.hpp"

namespace qp::contacts {

namespace {

// Names, company, address and notes are cut to their limits. E-mail and Telegram id are refused
// when too long, since a shortened one would name somebody else; the e-mail limit counts bytes,
// not characters.
constexpr std::size_t kNameCharacters = 120;
constexpr std::size_t kDisplayNameCharacters = 240;
constexpr std::size_t kCompanyCharacters = 240;
constexpr std::size_t kAddressCharacters = 1000;
constexpr std::size_t kNotesCharacters = 10'000;
constexpr std::size_t kMaxEmailBytes = 320;
constexpr std::size_t kMaxTelegramIdCharacters = 32;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool all_digits(std::string_view text) { return std::all_of(text.begin(), text.end(), is_digit); }

// Trimming comes first, so leading blanks do not use up the character limit.
std::string trimmed_to(std::string_view text, std::size_t characters) {
    return first_characters(trim_white_space(text), characters);
}

std::string digits_of(std::string_view text) {
    std::string digits;
    for (char c : text) {
        if (is_digit(c)) digits.push_back(c);
    }
    return digits;
}

// A "+" counts only as the first character after trimming; all other non-digits are dropped. Both
// "+49 (30) 123-4567" and "0049 30 1234567" become "+49301234567". "030 1234567" gets no prefix
// and later fails valid_phone.
std::string normalized_phone(std::string_view text) {
    const auto trimmed = trim_white_space(text);
    std::string phone = digits_of(trimmed);
    if (!trimmed.empty() && trimmed.front() == '+') phone.insert(phone.begin(), '+');
    // An international prefix typed as "00" is the same as "+".
    if (phone.size() >= 2 && phone.starts_with("00")) phone.replace(0, 2, "+");
    return phone;
}

// The limits include the "+", so 7 to 19 digits pass. The size test must stay ahead of front(),
// which needs a non-empty text.
bool valid_phone(std::string_view phone) {
    return phone.size() >= 8 && phone.size() <= 20 && phone.front() == '+' && all_digits(phone.substr(1));
}

// The caller must rule out an empty code, because front() is read without a check. At most four
// digits follow the "+".
bool valid_country_code(std::string_view code) {
    return code.size() <= 5 && code.front() == '+' && all_digits(code.substr(1));
}

bool valid_email(std::string_view email) {
    const auto at = email.find('@');
    if (at == std::string_view::npos || at == 0) return false;
    const auto domain = email.substr(at + 1);
    return domain.find('.') != std::string_view::npos && !domain.starts_with('.') && !email.ends_with('.') &&
           email.size() <= kMaxEmailBytes;
}

// An empty id passes, as there is no character that is not a digit; that is why the caller tests
// it without asking whether one was given.
bool valid_telegram_id(std::string_view id) { return character_count(id) <= kMaxTelegramIdCharacters && all_digits(id); }

}  // namespace

void normalize_contact_input(ContactInput& input) {
    input.first_name = trimmed_to(input.first_name, kNameCharacters);
    input.last_name = trimmed_to(input.last_name, kNameCharacters);
    // First and last name must be normalised before this point, because an empty display name is
    // built from them. The outer trim removes the joining blank when one of them is empty.
    input.display_name = trimmed_to(input.display_name, kDisplayNameCharacters);
    // The derived name is not cut again: two names of 120 characters and the blank make 241.
    if (input.display_name.empty()) input.display_name = trim_white_space(input.first_name + " " + input.last_name);
    input.phone_number = normalized_phone(input.phone_number);
    const auto country_digits = digits_of(input.country_code);
    input.country_code = country_digits.empty() ? std::string() : "+" + country_digits;
    const auto username = trim_white_space(input.telegram_username);
    // A text of nothing but "@" signs has no such position and becomes empty, which means no
    // username.
    const auto first = username.find_first_not_of('@');
    input.telegram_username = first == std::string::npos ? std::string() : username.substr(first);
    input.telegram_user_id = trim_white_space(input.telegram_user_id);
    // The duplicate lookup compares e-mails with NOCASE, which folds ASCII letters only, so other
    // letters have to be lowered here to match.
    input.email = unicode_lower_case(trim_white_space(input.email));
    input.company = trimmed_to(input.company, kCompanyCharacters);
    input.address = trimmed_to(input.address, kAddressCharacters);
    input.notes = trimmed_to(input.notes, kNotesCharacters);
    if (input.consent_status != kConsentConsented && input.consent_status != kConsentOptedOut &&
        input.consent_status != kConsentUnknown) {
        input.consent_status = kConsentUnknown;
    }
    // std::unique removes only neighbouring repeats, so the sort has to come first: 7, 3, 7
    // becomes 3, 7, 7 and then 3, 7.
    std::sort(input.tag_ids.begin(), input.tag_ids.end());
    input.tag_ids.erase(std::unique(input.tag_ids.begin(), input.tag_ids.end()), input.tag_ids.end());
    // A blank key or value drops the whole entry; the entries that remain are not trimmed.
    std::erase_if(input.custom_fields, [](const auto& entry) {
        return trim_white_space(entry.first).empty() || trim_white_space(entry.second).empty();
    });
}

std::vector<std::string> contact_issue_codes(const ContactInput& input) {
    std::vector<std::string> codes;
    // A phone that is present but malformed gives invalid_phone, never missing_required_fields as
    // well.
    if (input.phone_number.empty()) {
        // A display name alone is enough: a contact may be kept before any way to reach it is known.
        // The Telegram user id does not count as a way to reach someone here.
        if (input.display_name.empty() && input.telegram_username.empty() && input.email.empty())
            codes.emplace_back(kMissingRequiredFields);
    } else if (!valid_phone(input.phone_number)) {
        codes.emplace_back(kInvalidPhone);
    }
    // These optional values are tested only when given; for the country code the test also
    // protects the front() call.
    if (!input.country_code.empty() && !valid_country_code(input.country_code)) codes.emplace_back(kInvalidCountryCode);
    if (!input.telegram_username.empty() && !valid_username(input.telegram_username)) codes.emplace_back(kInvalidUsername);
    if (!input.email.empty() && !valid_email(input.email)) codes.emplace_back(kInvalidEmail);
    if (!valid_telegram_id(input.telegram_user_id)) codes.emplace_back(kInvalidTelegramId);
    // Free texts may hold tabs and line breaks (an address over several lines), nothing else of the kind.
    const std::u32string_view layout = U"\t\n\r";
    // Six texts share one code, so the loop stops at the first hit to report it once.
    for (const auto* text : {&input.first_name, &input.last_name, &input.display_name, &input.company, &input.address,
                             &input.notes}) {
        if (has_control_character(*text, layout)) {
            codes.emplace_back(kUnsupportedCharacters);
            break;
        }
    }
    return codes;
}

// A bad phone and a bad e-mail together give "CONTACT_VALIDATION:invalid_phone,invalid_email".
Status validate_contact_input(const ContactInput& input) {
    const auto codes = contact_issue_codes(input);
    if (codes.empty()) return ok();
    std::string text = kValidationPrefix;
    for (std::size_t i = 0; i < codes.size(); ++i) {
        if (i > 0) text += ',';
        text += codes[i];
    }
    return fail(std::move(text));
}

// Leading "@" signs are skipped here too, so text that was not normalised can be passed. Sizes are
// in bytes, which equal characters because only ASCII gets through.
bool valid_username(std::string_view text) {
    const auto first = text.find_first_not_of('@');
    const auto name = first == std::string_view::npos ? std::string_view() : text.substr(first);
    if (name.size() < 5 || name.size() > 32) return false;
    return std::all_of(name.begin(), name.end(), [](char c) {
        return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
    });
}

std::string custom_fields_json(const CustomFields& fields) {
    if (fields.empty()) return "{}";
    try {
        // An unordered nlohmann::json object sorts its keys by byte, as the stored form wants.
        return nlohmann::json(fields).dump();
    } catch (const std::exception&) {
        // Texts that are not UTF-8 cannot be written as JSON; the fields are then stored as none.
        return "{}";
    }
}

CustomFields parse_custom_fields(std::string_view text) {
    // The false argument makes a syntax error come back as a discarded value instead of an
    // exception.
    const auto parsed = nlohmann::json::parse(text, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) return {};
    CustomFields fields;
    for (const auto& [key, value] : parsed.items()) {
        // One value that is not a string empties the whole result: {"a":"x","b":1} reads as no
        // fields, not as a alone.
        if (!value.is_string()) return {};
        fields.emplace(key, value.get<std::string>());
    }
    return fields;
}

// Works on decoded characters because the bytes 0x80 to 0x9F also occur inside ordinary ones: "É"
// is C3 89. An invalid byte decodes to U+FFFD, which is no control character.
bool has_control_character(std::string_view text, std::u32string_view allowed) {
    for (std::size_t i = 0; i < text.size();) {
        const auto character = decode_utf8(text, i);
        i += character.length;
        const char32_t c = character.code_point;
        const bool control = c < 0x20 || (c >= 0x7F && c <= 0x9F);
        if (control && allowed.find(c) == std::u32string_view::npos) return true;
    }
    return false;
}

}  // namespace qp::contacts
