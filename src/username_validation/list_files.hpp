// Small file helpers shared by the list readers of this module.
#pragma once

#include <expected>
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

// The whole file. Callers have checked its size against the module's limit already.
std::expected<std::string, FileError> read_whole_file(const std::string& path);

}  // namespace qp::username_validation
