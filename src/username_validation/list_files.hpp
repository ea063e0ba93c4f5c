// Small file helpers shared by the list readers of this module.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace qp::username_validation {

inline constexpr std::string_view kUtf8ByteOrderMark = "\xEF\xBB\xBF";

// The text after the last "." of the path's file name, ASCII letters lower-cased; empty when the name
// has no "." or the extension is not valid UTF-8.
std::string lower_extension(const std::string& path);

struct FileError {
    bool opening = true;  // false: opened, then reading failed
    std::string detail;   // the system's words
};

// The whole file, at most kMaxFileBytes. The string's address stays when the pointer moves, so views
// into it stay valid.
std::expected<std::unique_ptr<std::string>, FileError> read_whole_file(const std::string& path);

// The text without a UTF-8 byte order mark at its very start.
inline std::string_view without_byte_order_mark(std::string_view text) {
    return text.starts_with(kUtf8ByteOrderMark) ? text.substr(kUtf8ByteOrderMark.size()) : text;
}

}  // namespace qp::username_validation
