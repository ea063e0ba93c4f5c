// Filling a recipient's values into a campaign text. A placeholder is a key between double braces; a
// key is looked up among the recipient's top-level members first, then among its custom fields. The
// text is read once from left to right, so a value is never searched for placeholders itself.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.hpp"

namespace qp::campaigns {

// The recipient's value for a key: a member's text, "" for a member that is not a text, nothing when
// neither the top level nor the custom fields have the key.
std::optional<std::string> placeholder_value(const Json& recipient_data, std::string_view key);

// Every known placeholder replaced by its value; unknown ones stay as written. Data that is not an
// object leaves the text as it is.
std::string personalize(std::string_view text, const Json& recipient_data);

// The operator's text with each known placeholder swapped for a token of letters and digits that no
// Markdown reading changes, so that the text can be parsed before any value is in it.
struct MaskedText {
    std::string text;
    std::string prefix;  // every token is prefix + index + "y"; the prefix occurs nowhere in the original
    std::vector<std::string> values;
};
MaskedText mask_placeholders(std::string_view text, const Json& recipient_data);

// A formattedText parsed from a masked text, with the tokens replaced by their values: entities move
// and stretch by the values' lengths in UTF-16 units, and a value inside a link address is
// percent-encoded there.
Json fill_formatted(const Json& formatted, const MaskedText& masked);

// The formattedText of plain text, without entities.
Json plain_formatted(std::string text);

}  // namespace qp::campaigns
