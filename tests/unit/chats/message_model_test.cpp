/*
 * Feeds hand-built TDLib JSON messages to the chat message parser and checks the records that come
 * out, field by field, along with their JSON form. A scripted request double stands in for
 * Telegram: tests give it answers by request type and afterwards count what was sent, which is how
 * caching and the absence of lookups are proved. Most tests parse with a new name cache per call,
 * while the sender test shares one cache to see when a name is asked for again. The recurring
 * theme is tolerance: a member that is absent or of the wrong type yields a default value, not an
 * error.
 */
#include <gtest/gtest.h>

#include <limits>

#include "chats/chat_message.hpp"
#include "fake_requests.hpp"
#include "message_texts.hpp"

namespace qp::chats {
namespace {

using test::FakeRequests;
using test::formatted;
using test::repeated;

// The message is deliberately bare: no sender, flags, date or reply. A test adds just the member
// it studies, and the rest shows how absence is read.
Json text_message(std::int64_t id, const std::string& text) {
    return Json{{"@type", "message"}, {"id", id}, {"content", {{"@type", "messageText"}, {"text", formatted(text)}}}};
}

// The cache lives for this one call, so no sender name carries over between parses. With the
// default last_read of 0, an outgoing message with a positive id reads as unread.
ChatMessage parse(const FakeRequests& telegram, const Json& message, std::int64_t last_read = 0) {
    SenderNameCache cache;
    return parse_message(telegram, 7, -100, message, last_read, cache);
}

TEST(ChatIds, parse_id_accepts_signed_decimals_and_fails_with_the_given_code) {
    struct Case {
        std::string text;
        std::optional<std::int64_t> value;
    };
    // The two long numbers sit on either side of the signed 64-bit limit: 9223372036854775807 is
    // the last value accepted, and one more must fail instead of wrapping to a negative id. A
    // leading plus is dropped, but blanks are refused both in front and inside.
    const std::vector<Case> cases = {
        {"42", 42},          {"+42", 42},         {"-1001002", -1001002},  {"9223372036854775807", INT64_MAX},
        {"", std::nullopt},  {"-", std::nullopt}, {" 5", std::nullopt},    {"1 2", std::nullopt},
        {"abc", std::nullopt}, {"9223372036854775808", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto parsed = parse_id(c.text, kMessageIdInvalid);
        // No valid case has the value 0, so the fallback of 0 makes a failed parse show up as a
        // mismatch.
        if (c.value) {
            EXPECT_EQ(parsed.value_or(0), *c.value) << "[" << c.text << "]";
        } else {
            // A text that parses although it should fail becomes an empty string here, so the
            // check reports a mismatch without asking a successful result for its error.
            EXPECT_EQ(parsed ? std::string() : parsed.error(), kMessageIdInvalid) << "[" << c.text << "]";
        }
    }
}

TEST(ChatMessageModel, text_is_the_preview_and_full_text_the_whole_text_or_caption) {
    FakeRequests telegram;
    // Each é takes two bytes in UTF-8, so the text is 600 bytes long. A preview of 160 characters
    // is 320 bytes, which a cut counted in bytes would not give.
    const auto long_text = repeated("é", 300);
    const auto parsed = parse(telegram, text_message(5, long_text));
    EXPECT_EQ(parsed.text, repeated("é", 160));
    EXPECT_EQ(parsed.full_text, long_text);

    // The fallback words go into the preview alone. The full text stays empty, so a reader of the
    // record can still tell that the message had no text.
    const auto empty = parse(telegram, text_message(6, ""));
    EXPECT_EQ(empty.text, "Telegram message");
    EXPECT_EQ(empty.full_text, "");

    // The blanks around the caption must survive in both fields: neither the preview nor the full
    // text is trimmed.
    const Json photo = {{"@type", "message"},
                        {"id", 8},
                        {"content", {{"@type", "messagePhoto"}, {"caption", formatted("  A caption ")}}}};
    const auto captioned = parse(telegram, photo);
    EXPECT_EQ(captioned.content_type, "photo");
    EXPECT_EQ(captioned.text, "  A caption ");
    EXPECT_EQ(captioned.full_text, "  A caption ");
    EXPECT_FALSE(captioned.attachment.has_value()) << "a photo without sizes has no file";

    // With neither content nor sender, each field falls to its default. The sender id is built as
    // type, colon and number, so an absent sender gives an empty type and 0, hence ":0".
    const auto bare = parse(telegram, Json{{"@type", "message"}, {"id", 9}});
    EXPECT_EQ(bare.content_type, "unsupported");
    EXPECT_EQ(bare.text, "Telegram message");
    EXPECT_EQ(bare.sender_id, ":0");
    EXPECT_EQ(bare.sender_name, "Telegram");
    // None of the messages above names a sender, so parsing them must not cause a lookup.
    EXPECT_TRUE(telegram.sent.empty());
}

TEST(ChatMessageModel, the_record_has_twenty_keys_in_order) {
    FakeRequests telegram;
    const auto json = to_json(parse(telegram, text_message(5, "hi")));
    std::vector<std::string> keys;
    // The expected order is not alphabetical, so the test also relies on Json keeping keys in the
    // order of insertion. A JSON type that sorts its keys would fail here even with the right set
    // of keys.
    for (const auto& [key, value] : json.items()) keys.push_back(key);
    const std::vector<std::string> expected = {
        "id",        "accountId",    "chatId",      "senderId",   "senderName",      "isOutgoing",      "isPinned",
        "date",      "edited",       "contentType", "text",       "replyToMessageId", "forwarded",      "isRead",
        "canEdit",   "canDelete",    "canDeleteForAll", "attachment", "reactions",   "fullText"};
    EXPECT_EQ(keys, expected);
    // Ids leave the record as strings, although the message and the chat argument carry them as
    // integers.
    EXPECT_EQ(json["chatId"], "-100");
    EXPECT_EQ(json["id"], "5");
}

TEST(ChatMessageModel, outgoing_messages_are_read_up_to_the_read_mark_and_incoming_always) {
    FakeRequests telegram;
    struct Case {
        bool outgoing;
        std::int64_t id;
        std::int64_t last_read;
        bool read;
    };
    // The mark itself counts as read: outgoing id 10 with mark 10 is read, id 11 is not. Incoming
    // id 11 is read even with mark 0, and the largest possible mark covers any outgoing id.
    for (const auto& c : std::vector<Case>{{true, 10, 10, true}, {true, 11, 10, false}, {false, 11, 0, true},
                                           {true, 11, std::numeric_limits<std::int64_t>::max(), true}}) {
        auto message = text_message(c.id, "x");
        message["is_outgoing"] = c.outgoing;
        EXPECT_EQ(parse(telegram, message, c.last_read).is_read, c.read) << c.id << " " << c.last_read;
    }
}

// Deletion is allowed when either flag is true, or when neither is present as a boolean. Deletion
// for everyone needs the first flag itself to be true; absence does not grant it.
TEST(ChatMessageModel, deletion_follows_the_two_flags_and_their_absence) {
    FakeRequests telegram;
    struct Case {
        Json for_all;
        Json only_self;
        bool can_delete;
        bool for_everyone;
    };
    // A marker for leaving the flag out of the message. It is a string, so it differs from the
    // booleans and from the number 1 used in the table, and it is not itself written into a
    // message.
    const Json absent = "absent";
    // One present flag is enough to end the permissive default: absent with false gives no
    // deletion, while absent with absent allows it. The last row shows that the number 1 is not
    // taken for true: both flags count as missing, so deletion is allowed but not for everyone.
    const std::vector<Case> cases = {
        {true, absent, true, true},   {true, false, true, true},  {false, true, true, false},
        {false, false, false, false}, {false, absent, false, false}, {absent, true, true, false},
        {absent, false, false, false}, {absent, absent, true, false}, {1, 1, true, false},
    };
    for (const auto& c : cases) {
        auto message = text_message(1, "x");
        if (c.for_all != absent) message["can_be_deleted_for_all_users"] = c.for_all;
        if (c.only_self != absent) message["can_be_deleted_only_for_self"] = c.only_self;
        const auto parsed = parse(telegram, message);
        EXPECT_EQ(parsed.can_delete, c.can_delete) << c.for_all << " " << c.only_self;
        EXPECT_EQ(parsed.can_delete_for_all, c.for_everyone) << c.for_all << " " << c.only_self;
        // No case sets can_be_edited, so this checks that editing, unlike deletion, is denied when
        // its flag is missing.
        EXPECT_FALSE(parsed.can_edit);
    }
}

TEST(ChatMessageModel, sender_names_are_looked_up_once_per_call_and_failures_get_default_names) {
    FakeRequests telegram;
    // Three outcomes by user id: 601 has a name, 602 answers with empty names, and any other id
    // fails.
    telegram.answers["getUser"] = [](const Json& request) -> Result<Json> {
        if (request["user_id"] == 601) return Json{{"@type", "user"}, {"first_name", " Ann "}, {"last_name", "Lee "}};
        if (request["user_id"] == 602) return Json{{"@type", "user"}, {"first_name", ""}, {"last_name", ""}};
        return fail("CONTACT_SYNC_FAILED:User not found");
    };
    // Chat -5 has an empty title, which is still a string and is kept as it is. Any other chat has
    // a number for a title, which counts as no title and leads to the default name.
    telegram.answers["getChat"] = [](const Json& request) -> Result<Json> {
        if (request["chat_id"] == -5) return Json{{"@type", "chat"}, {"title", ""}};
        return Json{{"@type", "chat"}, {"title", 12}};
    };
    const auto from = [](Json sender) {
        auto message = text_message(1, "x");
        message["sender_id"] = std::move(sender);
        return message;
    };
    SenderNameCache cache;
    // Each call through this lambda uses the one cache above, so the request counts further down
    // cover the whole sequence.
    const auto name = [&](const Json& sender) { return parse_message(telegram, 7, 1, from(sender), 0, cache); };
    const Json ann = {{"@type", "messageSenderUser"}, {"user_id", 601}};
    // The names are joined with a blank before the outer blanks go: " Ann " and "Lee " become "
    // Ann  Lee ", then "Ann  Lee" with two blanks in the middle.
    EXPECT_EQ(name(ann).sender_name, "Ann  Lee");
    EXPECT_EQ(name(ann).sender_id, "messageSenderUser:601");
    // Two empty names leave nothing but the joining blank, which trims to nothing and gives the
    // default. An empty chat title, by contrast, is not replaced.
    EXPECT_EQ(name({{"@type", "messageSenderUser"}, {"user_id", 602}}).sender_name, "Telegram user");
    EXPECT_EQ(name({{"@type", "messageSenderUser"}, {"user_id", 603}}).sender_name, "Telegram user");
    EXPECT_EQ(name({{"@type", "messageSenderUser"}, {"user_id", "604"}}).sender_name, "Telegram user");
    EXPECT_EQ(name({{"@type", "messageSenderChat"}, {"chat_id", -5}}).sender_name, "");
    EXPECT_EQ(name({{"@type", "messageSenderChat"}, {"chat_id", -6}}).sender_name, "Telegram chat");
    // A sender of unknown type gets the general name, even though it carries a chat_id.
    EXPECT_EQ(name({{"@type", "messageSenderOther"}, {"chat_id", -6}}).sender_name, "Telegram");
    // 601, 602 and 603 once each (a failure is cached too); "604" is no integer and sends nothing.
    EXPECT_EQ(telegram.of_type("getUser").size(), 3u);
    EXPECT_EQ(name({{"@type", "messageSenderUser"}, {"user_id", 603}}).sender_name, "Telegram user");
    EXPECT_EQ(telegram.of_type("getUser").size(), 3u);
    // Chats -5 and -6 account for both requests, so the unknown sender type caused none.
    EXPECT_EQ(telegram.of_type("getChat").size(), 2u);

    SenderNameCache fresh;
    (void)parse_message(telegram, 7, 1, from(ann), 0, fresh);
    EXPECT_EQ(telegram.of_type("getUser").size(), 4u) << "a new call looks the sender up again";
}

TEST(ChatMessageModel, attachments_by_kind_with_their_files_and_previews) {
    FakeRequests telegram;
    // The size is derived from the id, so an expected size of 1004 proves that file 4 was measured
    // and not another file in the same message.
    const auto file = [](std::int64_t id, const std::string& path, bool done) {
        return Json{{"@type", "file"}, {"id", id}, {"size", 1000 + id},
                    {"local", {{"path", path}, {"is_downloading_completed", done}}}};
    };
    const auto with = [](Json content) { return Json{{"@type", "message"}, {"id", 3}, {"content", std::move(content)}}; };

    // The two sizes play different parts: the last one is the attachment's file, while the smaller
    // one, already on disk, supplies the preview.
    const Json photo = with({{"@type", "messagePhoto"},
                             {"photo", {{"sizes", Json::array({{{"photo", file(1, "/small.jpg", true)}},
                                                               {{"photo", file(2, "", false)}}})}}}});
    const auto photo_attachment = parse(telegram, photo).attachment;
    ASSERT_TRUE(photo_attachment);
    EXPECT_EQ(photo_attachment->file_id, 2) << "the largest size names the file";
    EXPECT_EQ(photo_attachment->preview_path, std::optional<std::string>("/small.jpg"));
    // TDLib gives an empty path for a file that is not on disk; the record turns it into no path
    // at all.
    EXPECT_EQ(photo_attachment->local_path, std::nullopt);
    EXPECT_FALSE(photo_attachment->downloaded);

    // The thumbnail and the clip have different ids, paths and sizes, so a mix-up between them
    // would show in the comparison below.
    const Json video = with({{"@type", "messageVideo"},
                             {"video", {{"file_name", "clip.mp4"}, {"mime_type", "video/mp4"},
                                        {"thumbnail", {{"file", file(9, "/thumb.jpg", true)}}},
                                        {"video", file(4, "/clip.mp4", true)}}}});
    const auto video_attachment = parse(telegram, video).attachment;
    ASSERT_TRUE(video_attachment);
    EXPECT_EQ(to_json(*video_attachment),
              (Json{{"fileId", 4}, {"kind", "video"}, {"fileName", "clip.mp4"}, {"mimeType", "video/mp4"},
                    {"size", 1004}, {"localPath", "/clip.mp4"}, {"previewPath", "/thumb.jpg"}, {"downloaded", true}}));

    const Json voice = with({{"@type", "messageVoiceNote"},
                             {"voice_note", {{"mime_type", "audio/ogg"}, {"voice", file(5, "", false)}}}});
    const auto voice_attachment = parse(telegram, voice).attachment;
    ASSERT_TRUE(voice_attachment);
    // The kind is the content type without its "message" prefix and in lower case, so
    // messageVoiceNote gives one word without a separator.
    EXPECT_EQ(voice_attachment->kind, "voicenote");
    EXPECT_EQ(voice_attachment->file_name, "");
    EXPECT_EQ(voice_attachment->mime_type, "") << "a voice note has no media object to name it";

    const Json document = with({{"@type", "messageDocument"}, {"document", {{"file_name", "a.pdf"}}}});
    EXPECT_FALSE(parse(telegram, document).attachment) << "no file object, no attachment";
    EXPECT_FALSE(parse(telegram, with({{"@type", "messagePhoto"}, {"photo", {{"sizes", Json::array()}}}})).attachment);
    EXPECT_FALSE(parse(telegram, with({{"@type", "messageSticker"}})).attachment);
}

TEST(ChatMessageModel, emoji_reactions_only_with_chosen_from_either_field) {
    FakeRequests telegram;
    auto message = text_message(3, "x");
    // Four reactions go in and three come out: the custom emoji is dropped and the others keep
    // their order, so index 1 below is the third entry here. A missing count reads as 0 and an
    // empty emoji is kept. A chosen_order of 0 already means chosen, so testing it for being
    // non-zero would be wrong; -1 means not chosen.
    message["interaction_info"] = {
        {"reactions",
         {{"reactions",
           Json::array({{{"type", {{"@type", "reactionTypeEmoji"}, {"emoji", "👍"}}}, {"total_count", 3}, {"is_chosen", true}},
                        {{"type", {{"@type", "reactionTypeCustomEmoji"}, {"custom_emoji_id", "5"}}}, {"total_count", 1}},
                        {{"type", {{"@type", "reactionTypeEmoji"}, {"emoji", "🔥"}}}, {"chosen_order", 0}},
                        {{"type", {{"@type", "reactionTypeEmoji"}, {"emoji", ""}}}, {"total_count", 2}, {"chosen_order", -1}}})}}}};
    const auto reactions = parse(telegram, message).reactions;
    ASSERT_EQ(reactions.size(), 3u);
    EXPECT_EQ(to_json(reactions[0]), (Json{{"emoji", "👍"}, {"count", 3}, {"chosen", true}}));
    EXPECT_EQ(to_json(reactions[1]), (Json{{"emoji", "🔥"}, {"count", 0}, {"chosen", true}}));
    EXPECT_EQ(to_json(reactions[2]), (Json{{"emoji", ""}, {"count", 2}, {"chosen", false}}));
}

TEST(ChatMessageModel, flags_and_ids_read_leniently) {
    FakeRequests telegram;
    // Several members have the wrong type on purpose. The string "12" is not read as an id and
    // gives 0, the number 1 is not a true flag, and 1.5 is not cut to 1 but gives date 0.
    Json message = {{"@type", "message"}, {"id", "12"}, {"is_outgoing", 1}, {"is_pinned", true}, {"date", 1.5},
                    {"edit_date", 3}, {"reply_to", {{"message_id", 77}}}, {"forward_info", nullptr},
                    {"can_be_edited", true}, {"content", {{"@type", 5}}}};
    const auto parsed = parse(telegram, message);
    EXPECT_EQ(parsed.id, "0");
    EXPECT_FALSE(parsed.is_outgoing);
    EXPECT_TRUE(parsed.is_pinned);
    EXPECT_EQ(parsed.date, 0);
    EXPECT_TRUE(parsed.edited);
    EXPECT_EQ(parsed.reply_to_message_id, std::optional<std::string>("77"));
    EXPECT_FALSE(parsed.forwarded);
    EXPECT_TRUE(parsed.can_edit);
    EXPECT_EQ(parsed.content_type, "unsupported");
    // Presence of an object is what marks a forward: an empty object counts, the null used above
    // does not.
    message["forward_info"] = Json::object();
    EXPECT_TRUE(parse(telegram, message).forwarded);
}

}  // namespace
}  // namespace qp::chats
