/*
 * Replaces {{key}} placeholders with a recipient's values, either directly or in two steps around
 * a Markdown parse. personalize writes the values straight into the text. For formatted text,
 * mask_placeholders puts tokens in and keeps the values aside; once the masked text has been
 * parsed, fill_formatted swaps the tokens for the values and moves the entities. Both steps need
 * the same MaskedText, as a token carries only an index into its values.
 */
#include "campaigns/personalize.hpp"

#include <cstdint>
#include <utility>

#include "common/unicode_text.hpp"

namespace qp::campaigns {

namespace {

// A missing key gives nullopt, while a number or null gives an empty string, which still counts as
// known and so removes the placeholder.
std::optional<std::string> member_text(const Json& object, std::string_view key) {
    const auto it = object.find(std::string(key));
    if (it == object.end()) return std::nullopt;
    return it->is_string() ? it->get<std::string>() : std::string();
}

// One left-to-right pass over the text. At each "{{" the nearest "}}" closes a candidate key; a known
// key is handed to replace and the scan goes on after the placeholder, an unknown one is kept and the
// scan goes on right after its "{{", so that a later placeholder inside it is still found.
template <class Replace>
std::string scan(std::string_view text, const Json& data, Replace&& replace) {
    std::string out;
    out.reserve(text.size());
    std::size_t position = 0;
    while (true) {
        const auto open = text.find("{{", position);
        if (open == std::string_view::npos) break;
        const auto close = text.find("}}", open + 2);
        if (close == std::string_view::npos) break;
        out.append(text.substr(position, open - position));
        // The key is taken as written, without trimming. In "{{a {{name}}" the first key is "a
        // {{name"; it is unknown, so its braces are kept and the next round finds name.
        auto value = placeholder_value(data, text.substr(open + 2, close - open - 2));
        if (value) {
            replace(out, std::move(*value));
            position = close + 2;
        } else {
            out.append("{{");
            position = open + 2;
        }
    }
    // Also carries over an unclosed "{{", since position has not moved past it.
    out.append(text.substr(position));
    return out;
}

// Works on single bytes, so that a value cannot bring separators of its own into a link: "a b&c"
// becomes "a%20b%26c", and a non-ASCII character becomes one escape for each of its UTF-8 bytes.
std::string percent_encoded(std::string_view value) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : value) {
        const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                                c == '-' || c == '.' || c == '_' || c == '~';
        if (unreserved) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 0x0F]);
        }
    }
    return out;
}

// Finds the tokens of a masked text in text, calling on_token(byte position, token length, value
// index) for each in order.
template <class OnToken>
void each_token(std::string_view text, const MaskedText& masked, OnToken&& on_token) {
    std::size_t position = 0;
    while (true) {
        const auto start = text.find(masked.prefix, position);
        if (start == std::string_view::npos) return;
        auto cursor = start + masked.prefix.size();
        std::size_t index = 0;
        bool digits = false;
        while (cursor < text.size() && text[cursor] >= '0' && text[cursor] <= '9') {
            index = index * 10 + static_cast<std::size_t>(text[cursor] - '0');
            digits = true;
            ++cursor;
        }
        // The closing "y" ends the index: without it, token 1 followed by a digit 2 of the text
        // would read as 12. A prefix without a valid index after it is passed over.
        if (digits && cursor < text.size() && text[cursor] == 'y' && index < masked.values.size()) {
            on_token(start, cursor + 1 - start, index);
            position = cursor + 1;
        } else {
            position = start + 1;
        }
    }
}

std::string unmask(std::string_view text, const MaskedText& masked, bool encode) {
    std::string out;
    std::size_t position = 0;
    each_token(text, masked, [&](std::size_t start, std::size_t length, std::size_t index) {
        out.append(text.substr(position, start - position));
        out.append(encode ? percent_encoded(masked.values[index]) : masked.values[index]);
        position = start + length;
    });
    out.append(text.substr(position));
    return out;
}

}  // namespace

std::optional<std::string> placeholder_value(const Json& recipient_data, std::string_view key) {
    if (!recipient_data.is_object()) return std::nullopt;
    // A top-level member that is not a string still wins with its empty text, and the custom
    // fields are not asked.
    if (auto value = member_text(recipient_data, key)) return value;
    const auto custom = recipient_data.find("custom_fields");
    if (custom != recipient_data.end() && custom->is_object()) return member_text(*custom, key);
    return std::nullopt;
}

std::string personalize(std::string_view text, const Json& recipient_data) {
    if (!recipient_data.is_object()) return std::string(text);
    return scan(text, recipient_data, [](std::string& out, std::string value) { out.append(value); });
}

MaskedText mask_placeholders(std::string_view text, const Json& recipient_data) {
    MaskedText masked;
    // Only the text is checked for the prefix, not the values. Those may contain it, because
    // fill_formatted appends them to its output and never searches them for tokens.
    for (int attempt = 0;; ++attempt) {
        masked.prefix = "Qpph" + std::to_string(attempt) + "x";
        if (text.find(masked.prefix) == std::string_view::npos) break;
    }
    // With no values, no index passes the bounds check in each_token, so fill_formatted later
    // leaves the text unchanged.
    if (!recipient_data.is_object()) {
        masked.text = std::string(text);
        return masked;
    }
    masked.text = scan(text, recipient_data, [&](std::string& out, std::string value) {
        // The token must be written before the push, as its index is the place the value is about
        // to take. A placeholder used twice gets two tokens and two values.
        out.append(masked.prefix + std::to_string(masked.values.size()) + "y");
        masked.values.push_back(std::move(value));
    });
    return masked;
}

Json fill_formatted(const Json& formatted, const MaskedText& masked) {
    const auto text = formatted.value("text", std::string());
    // Where each token stood, in UTF-16 units of the parsed text, and how much its value changes the length.
    struct Change {
        std::int64_t at;
        std::int64_t delta;
    };
    std::vector<Change> changes;
    std::string filled;
    std::size_t position = 0;
    std::int64_t units = 0;
    each_token(text, masked, [&](std::size_t start, std::size_t length, std::size_t index) {
        const auto before = std::string_view(text).substr(position, start - position);
        units += utf16_length(before);
        filled.append(before);
        const auto& value = masked.values[index];
        changes.push_back({units, utf16_length(value) - static_cast<std::int64_t>(length)});
        filled.append(value);
        // units counts the parsed text, tokens included, because the entities' offsets refer to
        // that text and not to the filled one. A token is ASCII, so its byte length is also its
        // UTF-16 length.
        units += static_cast<std::int64_t>(length);
        position = start + length;
    });
    filled.append(std::string_view(text).substr(position));

    // A token never straddles an entity's edge (it is one run of letters and digits), so the shift of an
    // edge is the sum of the changes of the tokens before it.
    const auto shift_before = [&](std::int64_t edge) {
        std::int64_t shift = 0;
        for (const auto& change : changes) {
            // Strictly less: an entity that begins with a token keeps its offset, and only its end
            // takes the change.
            if (change.at < edge) shift += change.delta;
        }
        return shift;
    };
    Json entities = Json::array();
    if (const auto it = formatted.find("entities"); it != formatted.end() && it->is_array()) {
        for (auto entity : *it) {
            const auto offset = entity.value("offset", std::int64_t{0});
            // The end is shifted separately from the offset, so values inside the entity stretch
            // or shrink it. In "Hi Qpph0x0y!" with the value "Ann", the token is at 3 and the
            // change is 3 - 8 = -5; an entity with offset 3 and length 8 ends at 11, which moves
            // to 6, leaving length 3.
            const auto end = offset + entity.value("length", std::int64_t{0});
            const auto new_offset = offset + shift_before(offset);
            entity["offset"] = new_offset;
            entity["length"] = end + shift_before(end) - new_offset;
            // Tokens in a link's address are not part of the visible text, so they add nothing to
            // the shifts.
            if (auto type = entity.find("type"); type != entity.end() && type->is_object()) {
                if (auto url = type->find("url"); url != type->end() && url->is_string()) {
                    *url = unmask(url->get<std::string>(), masked, true);
                }
            }
            entities.push_back(std::move(entity));
        }
    }
    return Json{{"@type", "formattedText"}, {"text", std::move(filled)}, {"entities", std::move(entities)}};
}

Json plain_formatted(std::string text) {
    return Json{{"@type", "formattedText"}, {"text", std::move(text)}, {"entities", Json::array()}};
}

}  // namespace qp::campaigns
