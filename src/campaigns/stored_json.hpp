// Reading JSON that the campaign tables keep in TEXT columns. nlohmann/json keeps the last of two equal
// keys without a word; a stored record with a key given twice is not a valid record at all, so these
// texts are parsed with that check.
#pragma once

#include <optional>
#include <string_view>

#include "common/json.hpp"

namespace qp::campaigns {

// The parsed value, or nothing for text that is not one JSON value (trailing characters included) or
// that repeats a key inside any object.
std::optional<Json> parse_stored_json(std::string_view text);

}  // namespace qp::campaigns
