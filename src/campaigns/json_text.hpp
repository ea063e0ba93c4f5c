// JSON written straight into text, for the campaign reads and snapshots that are too many rows to build
// a tree for each. The output is byte for byte what the JSON library writes for the same value
// (compact, non-ASCII kept, U+FFFD for invalid UTF-8), so answers written either way look alike.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qp::campaigns {

// The text as a quoted JSON string.
void append_json_string(std::string& out, std::string_view text);
// null when absent.
void append_json_nullable(std::string& out, const std::optional<std::string>& text);
void append_json_int(std::string& out, std::int64_t value);
void append_json_nullable(std::string& out, const std::optional<std::int64_t>& value);

}  // namespace qp::campaigns
