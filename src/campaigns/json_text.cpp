/*
 * Appends JSON strings, integers and nulls to the end of a caller's buffer, so that a record can
 * be put together without a tree. The functions write values only; commas, braces and keys are the
 * caller's part. Text with invalid UTF-8 goes through the JSON library, other text is escaped
 * here.
 */
#include "campaigns/json_text.hpp"

#include <charconv>

#include "common/json.hpp"
#include "common/utf8.hpp"

namespace qp::campaigns {

void append_json_string(std::string& out, std::string_view text) {
    // Repairing invalid UTF-8 exactly as the library does is subtle; such text is rare enough to hand over.
    if (!is_valid_utf8(text)) {
        out += Json(std::string(text)).dump(-1, ' ', false, Json::error_handler_t::replace);
        return;
    }
    static constexpr char kHex[] = "0123456789abcdef";
    out.push_back('"');
    std::size_t plain_from = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Unsigned, because a plain char may be negative for non-ASCII bytes, which would then be
        // escaped as control characters.
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c != '"' && c != '\\') continue;
        // Copies the run of plain bytes before this one in one go.
        out.append(text.data() + plain_from, i - plain_from);
        plain_from = i + 1;
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                out += "\\u00";
                out.push_back(kHex[c >> 4]);
                out.push_back(kHex[c & 0xF]);
        }
    }
    out.append(text.data() + plain_from, text.size() - plain_from);
    out.push_back('"');
}

void append_json_nullable(std::string& out, const std::optional<std::string>& text) {
    if (text) {
        append_json_string(out, *text);
    } else {
        out += "null";
    }
}

void append_json_int(std::string& out, std::int64_t value) {
    // An int64 takes at most 20 characters with its sign, so to_chars cannot run out of room.
    char buffer[24];
    auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
    out.append(buffer, end);
}

void append_json_nullable(std::string& out, const std::optional<std::int64_t>& value) {
    if (value) {
        append_json_int(out, *value);
    } else {
        out += "null";
    }
}

}  // namespace qp::campaigns
