/*
 * Checks the short line shown for a message: its text or caption, or failing that a word for its
 * kind. Each case wraps a content object in a minimal message and compares the preview as a whole
 * string. The first test covers which source is chosen, the second the limit of 160 characters.
 */
#include <gtest/gtest.h>

#include "chats/message_preview.hpp"
#include "message_texts.hpp"

namespace qp::chats {
namespace {

using test::formatted;

// Takes any content, including malformed ones, so the tables can vary the content alone.
Json with_content(Json content) { return Json{{"@type", "message"}, {"id", 1}, {"content", std::move(content)}}; }

TEST(MessagePreview, text_or_caption_is_shown_and_otherwise_a_word_for_the_kind) {
    struct Case {
        const char* name;
        Json message;
        std::string expected;
    };
    // The source is chosen first and checked for emptiness afterwards. A text object whose own
    // text is a string wins over a caption even when empty, and then gives the kind's word. With
    // "text" set to 5 there is no such string, so the caption "cap" is used.
    const std::vector<Case> cases = {
        {"text", with_content({{"@type", "messageText"}, {"text", formatted("Hello there")}}), "Hello there"},
        {"text is kept untrimmed", with_content({{"@type", "messageText"}, {"text", formatted("  hi\nyou ")}}),
         "  hi\nyou "},
        {"caption", with_content({{"@type", "messagePhoto"}, {"caption", formatted("Look")}}), "Look"},
        {"empty text gives the kind's word",
         with_content({{"@type", "messageText"}, {"text", formatted("")}}), "Telegram message"},
        {"empty text is not replaced by a caption",
         with_content({{"@type", "messagePhoto"}, {"text", formatted("")}, {"caption", formatted("cap")}}), "Photo"},
        {"a text member without its own text lets the caption count",
         with_content({{"@type", "messagePhoto"}, {"text", 5}, {"caption", formatted("cap")}}), "cap"},
        {"a text that is not a string", with_content({{"@type", "messageVideo"}, {"text", {{"text", 42}}}}), "Video"},
        {"photo without caption", with_content({{"@type", "messagePhoto"}, {"caption", formatted("")}}), "Photo"},
        {"video", with_content({{"@type", "messageVideo"}}), "Video"},
        {"audio", with_content({{"@type", "messageAudio"}}), "Audio"},
        {"sticker", with_content({{"@type", "messageSticker"}}), "Sticker"},
        {"document", with_content({{"@type", "messageDocument"}}), "Document"},
        {"animation", with_content({{"@type", "messageAnimation"}}), "GIF"},
        {"voice note", with_content({{"@type", "messageVoiceNote"}}), "Voice message"},
        {"other kind", with_content({{"@type", "messageContact"}}), "Telegram message"},
        {"content without a type", with_content(Json::object()), "Telegram message"},
        {"no content", Json{{"@type", "message"}}, "Telegram message"},
        {"not an object", Json("text"), "Telegram message"},
    };
    // The case name goes into the failure message because several cases expect the same words.
    for (const auto& c : cases) EXPECT_EQ(message_preview(c.message), c.expected) << c.name;
}

TEST(MessagePreview, long_texts_are_cut_at_160_characters_not_bytes) {
    std::string long_ascii(200, 'a');
    EXPECT_EQ(message_preview(with_content({{"@type", "messageText"}, {"text", formatted(long_ascii)}})),
              std::string(160, 'a'));

    // Two-, three- and four-byte characters: the cut never splits one.
    std::string mixed;
    // One round is three characters in 2 + 3 + 4 = 9 bytes, so 60 rounds make 180 characters and
    // 540 bytes, well past the limit by either measure.
    for (int i = 0; i < 60; ++i) mixed += "\u00e9\u4e2d\U0001F600";
    std::string expected;
    // 53 rounds are 159 characters, and the single é added after the loop is number 160. The cut
    // thus falls inside a round, right before a three-byte character.
    for (int i = 0; i < 53; ++i) expected += "\u00e9\u4e2d\U0001F600";
    expected += "\u00e9";
    const auto preview = message_preview(with_content({{"@type", "messagePhoto"}, {"caption", formatted(mixed)}}));
    EXPECT_EQ(preview, expected);

    // The limit is inclusive: a text of exactly 160 characters comes back whole.
    const std::string exactly(160, 'b');
    EXPECT_EQ(message_preview(with_content({{"@type", "messageText"}, {"text", formatted(exactly)}})), exactly);
}

}  // namespace
}  // namespace qp::chats
