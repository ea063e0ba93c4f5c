/*
 * Finds a message's preview by walking its JSON from "content" to the text, then to the caption,
 * and falls back to a word chosen by content type. The member helper makes each step and gives
 * null for a missing key or a parent that is not an object, so odd input ends in the fallback.
 */
#include "chats/message_preview.hpp"

#include <string_view>

#include "common/utf8.hpp"

namespace qp::chats {

namespace {

constexpr std::size_t kPreviewCharacters = 160;

// The result points into object, so it is valid only while that object lives unchanged.
const Json* member(const Json& object, const char* key) {
    if (!object.is_object()) return nullptr;
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

const char* fixed_word(const Json* content) {
    const Json* type = content != nullptr ? member(*content, "@type") : nullptr;
    const std::string name = type != nullptr && type->is_string() ? type->get<std::string>() : std::string();
    if (name == "messagePhoto") return "Photo";
    if (name == "messageVideo") return "Video";
    if (name == "messageAudio") return "Audio";
    if (name == "messageSticker") return "Sticker";
    if (name == "messageDocument") return "Document";
    if (name == "messageAnimation") return "GIF";
    if (name == "messageVoiceNote") return "Voice message";
    return "Telegram message";
}

}  // namespace

std::string message_preview(const Json& message) {
    const Json* content = member(message, "content");
    if (content != nullptr) {
        // The caption counts only when "/text/text" does not exist: an empty text is not replaced by it.
        const Json* text = member(*content, "text");
        const Json* value = text != nullptr ? member(*text, "text") : nullptr;
        if (value == nullptr) {
            const Json* caption = member(*content, "caption");
            value = caption != nullptr ? member(*caption, "text") : nullptr;
        }
        // The string check must precede get_ref, which throws on another type. A "messagePhoto"
        // with an empty caption falls through to "Photo".
        if (value != nullptr && value->is_string() && !value->get_ref<const std::string&>().empty()) {
            return first_characters(value->get_ref<const std::string&>(), kPreviewCharacters);
        }
    }
    return fixed_word(content);
}

}  // namespace qp::chats
