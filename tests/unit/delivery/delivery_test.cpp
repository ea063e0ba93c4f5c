/*
 * Checks how a campaign text or attachment travels from the service to TDLib and how the outcome
 * comes back, either as the server's message id or as an error text. The fixture tests bring the
 * account online first, then tell the TDLib double how to answer, call the service and compare the
 * recorded requests with the expected JSON. A send blocks until a verdict, a timeout or the loss
 * of its client ends it, so tests that move the clock or emit updates run it on a second thread.
 * Unfinished sends live in a map shared between threads, which the tests read only under its
 * mutex.
 */
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "delivery_fixture.hpp"
#include "telegram/delivery.hpp"

namespace qp::telegram {
namespace {

using test::DeliveryTest;
using test::formatted;
using test::plain;
using test::tdlib_error;

// Compared as a whole string, so a change of wording in the service has to be repeated here.
constexpr const char* kUpdateRequired =
    "A required QuillPoster update must be installed before sending or automation can continue.";

TEST(DeliveryRules, chat_ids_are_signed_64_bit_decimals_and_nothing_else) {
    struct Case {
        std::string text;
        std::optional<std::int64_t> value;
    };
    // The two limits of the range are tested from both sides. 9223372036854775807 fits, and one
    // more must give nullopt instead of wrapping round to a negative id. -9223372036854775808 fits
    // too, which a parser that reads the digits as a positive int64 and negates them afterwards
    // would miss. Signs need care as well: "+42" is valid although std::from_chars takes no
    // leading plus, while a sign without digits or a second sign is refused.
    const std::vector<Case> cases = {
        {"42", 42},
        {"+42", 42},
        {"-42", -42},
        {"-1001234567890", -1001234567890},
        {"9223372036854775807", INT64_MAX},
        {"-9223372036854775808", INT64_MIN},
        {"0007", 7},
        {"9223372036854775808", std::nullopt},
        {"-9223372036854775809", std::nullopt},
        {"", std::nullopt},
        {"+", std::nullopt},
        {"-", std::nullopt},
        {"+-4", std::nullopt},
        {" 42", std::nullopt},
        {"42 ", std::nullopt},
        {"4a2", std::nullopt},
        {"4.2", std::nullopt},
    };
    // The brackets make blanks visible in a failure message, as in "[42 ]".
    for (const auto& c : cases) EXPECT_EQ(parse_decimal_id(c.text), c.value) << "[" << c.text << "]";
}

TEST(DeliveryRules, the_media_type_picks_the_kind_in_any_letter_case) {
    struct Case {
        const char* media_type;
        AttachmentKind kind;
    };
    // Only the letter case is forgiven. A leading dot or a trailing blank already makes the type
    // unknown, and whatever is unknown falls back to Document, which is also where "webm" and the
    // empty string end up. A new kind therefore needs its exact bare extension in the lookup.
    const std::vector<Case> cases = {
        {"jpg", AttachmentKind::Photo},    {"JPEG", AttachmentKind::Photo},     {"Png", AttachmentKind::Photo},
        {"webp", AttachmentKind::Photo},   {"gif", AttachmentKind::Animation},  {"GIF", AttachmentKind::Animation},
        {"mp4", AttachmentKind::Video},    {"Mp4", AttachmentKind::Video},      {"MOV", AttachmentKind::Video},
        {"mp3", AttachmentKind::Audio},    {"m4a", AttachmentKind::Audio},      {"WAV", AttachmentKind::Audio},
        {"ogg", AttachmentKind::Audio},    {"flac", AttachmentKind::Audio},     {"pdf", AttachmentKind::Document},
        {"docx", AttachmentKind::Document}, {"webm", AttachmentKind::Document}, {"file", AttachmentKind::Document},
        {"", AttachmentKind::Document},    {".jpg", AttachmentKind::Document},  {"jpg ", AttachmentKind::Document},
    };
    for (const auto& c : cases) EXPECT_EQ(attachment_kind(c.media_type), c.kind) << "[" << c.media_type << "]";
}

TEST_F(DeliveryTest, a_text_goes_through_markdown_and_answers_the_confirmed_server_id) {
    start_online();
    auto sent = service->send_campaign_text(account.id, std::to_string(kChat), "Hello *there*");
    ASSERT_TRUE(sent) << sent.error();

    // Read by TDLib on the calling thread: no round trip through the account's client.
    EXPECT_TRUE(sent_requests("parseMarkdown").empty());
    const auto markdown = executed_requests("parseMarkdown");
    ASSERT_EQ(markdown.size(), 1u);
    EXPECT_EQ(markdown[0], plain(Json{{"@type", "parseMarkdown"}, {"text", formatted("Hello *there*")}}));

    const auto sends = sent_requests("sendMessage");
    ASSERT_EQ(sends.size(), 1u);
    // The double echoes the text as parsed; what matters is that the answer, stripped of the
    // router's bookkeeping, is what goes out.
    const Json expected = {{"@type", "sendMessage"},
                           {"chat_id", kChat},
                           {"topic_id", nullptr},
                           {"reply_to", nullptr},
                           {"options", nullptr},
                           {"reply_markup", nullptr},
                           {"input_message_content",
                            {{"@type", "inputMessageText"},
                             {"text", formatted("Hello *there*")},
                             {"link_preview_options", nullptr},
                             {"clear_draft", false}}}};
    // The comparison covers the entire request, null fields included, so leaving out "topic_id" or
    // adding another key fails here just like a wrong text.
    EXPECT_EQ(sends[0], plain(expected));

    // The verdict arrives right behind the pending answer and carries the server id, which is not
    // the temporary one.
    const auto pending = pending_messages();
    ASSERT_EQ(pending.size(), 1u);
    const auto temporary = pending[0]["id"].get<std::int64_t>();
    // The double confirms a message under its temporary id plus one. If the pending answer carried
    // 100, the caller must get "101"; answering "100" would mean that the service returned before
    // the verdict.
    EXPECT_EQ(*sent, std::to_string(temporary + 1));
}

TEST_F(DeliveryTest, markup_that_tdlib_refuses_still_goes_out_as_plain_text) {
    start_online();
    struct Case {
        Json parse_answer;
        Json expected_text;
    };
    // The entity covers offset 0 and length 4, which is the whole of "bold" once the asterisks are
    // gone. It lets the second case tell a parsed answer from the raw input "**bold".
    const Json entities = Json::array({{{"@type", "textEntity"}, {"offset", 0}, {"length", 4},
                                        {"type", {{"@type", "textEntityTypeBold"}}}}});
    // In the first case parsing fails, and the send must neither fail nor lose characters: the
    // text goes out exactly as typed, asterisks included.
    const std::vector<Case> cases = {
        {tdlib_error(400, "Can't parse entities: unclosed"), formatted("**bold")},
        // A parsed answer is sent as TDLib gave it, entities included, without its "@extra".
        {Json{{"@type", "formattedText"}, {"text", "bold"}, {"entities", entities}},
         Json{{"@type", "formattedText"}, {"text", "bold"}, {"entities", entities}}},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        // The forced answer has to be in place before the call, because parsing happens inside
        // send_campaign_text.
        inject("parseMarkdown", cases[i].parse_answer);
        auto sent = service->send_campaign_text(account.id, std::to_string(kChat), "**bold");
        ASSERT_TRUE(sent) << sent.error();
        const auto sends = sent_requests("sendMessage");
        // Requests pile up over the loop, so round i must have added exactly one send, found at
        // index i.
        ASSERT_EQ(sends.size(), i + 1);
        EXPECT_EQ(sends[i]["input_message_content"]["text"], plain(cases[i].expected_text)) << i;
    }
}

TEST_F(DeliveryTest, a_refused_message_is_a_failure_with_the_shared_error_texts) {
    start_online();
    struct Case {
        Json error;
        std::string expected;
    };
    // The code is judged before the text. 429 and 420 yield the number of seconds found in the
    // message, 35 and 12 here, but 406 with the very same "FLOOD_WAIT_12" is a plain rejection
    // without a number. Other codes pass the message on behind the prefix, so an error without a
    // message leaves the prefix with nothing after the colon.
    const std::vector<Case> cases = {
        {tdlib_error(429, "Too Many Requests: retry after 35"), "CONTACT_SYNC_RATE_LIMITED:35"},
        {tdlib_error(420, "FLOOD_WAIT_12"), "CONTACT_SYNC_RATE_LIMITED:12"},
        {tdlib_error(406, "FLOOD_WAIT_12"), "CONTACT_SYNC_REQUEST_REJECTED"},
        {tdlib_error(400, "PEER_ID_INVALID"), "CONTACT_SYNC_FAILED:PEER_ID_INVALID"},
        {Json{{"@type", "error"}, {"code", 403}}, "CONTACT_SYNC_FAILED:"},
    };
    for (const auto& c : cases) {
        // The outcome stays set for both sends below, which must report the same text. The trip
        // through dump and parse rebuilds the error as a nlohmann::json value for the control
        // call.
        world.call({{"op", "send_outcome"}, {"outcome", "failed"}, {"error", nlohmann::json::parse(c.error.dump())}});
        EXPECT_EQ(service->send_campaign_text(account.id, std::to_string(kChat), "Hi").error(), c.expected)
            << c.error.dump();
        EXPECT_EQ(service->send_campaign_attachment(account.id, std::to_string(kChat), "/tmp/a.pdf", "", "pdf").error(),
                  c.expected)
            << c.error.dump();
    }
    // Nothing of a settled send stays behind.
    std::lock_guard lock(state_of(*service)->sends.mutex);
    // The map is read under its mutex because a send and the client's updates may touch it from
    // different threads. An entry left here would mean that a failed send never removed its
    // registration.
    EXPECT_TRUE(state_of(*service)->sends.map.empty());
}

TEST_F(DeliveryTest, the_immediate_answer_decides_when_it_is_not_pending) {
    start_online();
    struct Case {
        const char* name;
        Json answer;
        Result<std::string> expected;
    };
    // An answer without "sending_state" counts as sent, so its id is returned at once: 555 becomes
    // "555", and a missing id reads as "0" rather than as an error. In the last case the answer is
    // a message and not an error, yet its failed state holds one, which must be translated like a
    // direct refusal, giving 7 seconds.
    const std::vector<Case> cases = {
        {"an error answer", tdlib_error(400, "FLOOD_WAIT_8"), fail("CONTACT_SYNC_RATE_LIMITED:8")},
        {"already sent", Json{{"@type", "message"}, {"id", 555}, {"chat_id", kChat}}, std::string("555")},
        {"already sent without an id", Json{{"@type", "message"}, {"chat_id", kChat}}, std::string("0")},
        {"failed at once",
         Json{{"@type", "message"},
              {"id", 9},
              {"chat_id", kChat},
              {"sending_state", {{"@type", "messageSendingStateFailed"},
                                 {"error", tdlib_error(429, "Too Many Requests: retry after 7")}}}},
         fail("CONTACT_SYNC_RATE_LIMITED:7")},
    };
    for (const auto& c : cases) {
        inject("sendMessage", c.answer);
        EXPECT_EQ(service->send_campaign_text(account.id, std::to_string(kChat), "Hi"), c.expected) << c.name;
    }
}

TEST_F(DeliveryTest, a_send_without_verdict_is_taken_back_and_reported_as_timed_out) {
    const auto timeout = std::chrono::milliseconds(200);
    start_online(timeout);
    // With this outcome the message is accepted as pending but no verdict follows, so only the
    // deadline can end the wait.
    world.call({{"op", "send_outcome"}, {"outcome", "none"}});
    auto sent = std::async(std::launch::async,
                           [&] { return service->send_campaign_text(account.id, std::to_string(kChat), "Hi"); });
    // The verdict's wait, told from the requests before it by its deadline: time stands still meanwhile.
    ASSERT_TRUE(clock->wait_for_deadline(clock->steady_now() + timeout));
    // The clock now stands at 199 of 200 milliseconds and the send must still be waiting. The zero
    // wait below merely polls the future and spends no real time.
    clock->advance(timeout - std::chrono::milliseconds(1));
    EXPECT_EQ(sent.wait_for(std::chrono::seconds(0)), std::future_status::timeout) << "gave up early";
    // This last millisecond reaches the deadline exactly, which must be enough to end the wait.
    clock->advance(std::chrono::milliseconds(1));
    EXPECT_EQ(sent.get().error(), "CONTACT_SYNC_REQUEST_TIMEOUT");

    const auto pending = pending_messages();
    ASSERT_EQ(pending.size(), 1u);
    // Polled rather than checked once, since the caller may get its timeout before the delete
    // request has been recorded.
    ASSERT_TRUE(test::eventually([&] { return sent_requests("deleteMessages").size() == 1; }));
    const auto cancel = sent_requests("deleteMessages")[0];
    // The message never got a server id, so it is the temporary one that has to be deleted, and
    // "revoke" asks for the deletion on the recipient's side as well.
    EXPECT_EQ(cancel, plain(Json{{"@type", "deleteMessages"},
                                 {"chat_id", kChat},
                                 {"message_ids", Json::array({pending[0]["id"].get<std::int64_t>()})},
                                 {"revoke", true}}));

    // A verdict that comes after the give-up has nobody to reach and is dropped.
    emit(client(account.id), Json{{"@type", "updateMessageSendSucceeded"},
                                  {"message", {{"@type", "message"}, {"id", 1}, {"chat_id", kChat}}},
                                  {"old_message_id", pending[0]["id"]}});
    // Lets the late update be handled before the map is examined; otherwise the check could pass
    // simply by being early.
    settle(client(account.id));
    std::lock_guard lock(state_of(*service)->sends.mutex);
    EXPECT_TRUE(state_of(*service)->sends.map.empty());
}

TEST_F(DeliveryTest, upload_progress_keeps_a_large_file_waiting_but_repeated_sizes_do_not) {
    // Not the watchdog's period, so that the two waits never share a deadline.
    const auto timeout = std::chrono::seconds(6);
    start_online(timeout);
    world.call({{"op", "send_outcome"}, {"outcome", "none"}});
    struct Case {
        const char* name;
        bool growing;
        std::string expected;
    };
    // Both cases see updates at 0, 4 and 8 seconds and the verdict at 12. With sizes 1000, 2000
    // and 3000 each update restarts the six seconds, moving the deadline to 6, 10 and 14, so the
    // verdict is still in time. With the size stuck at 0 the deadline stays at 6 and has passed
    // when the clock jumps from 4 to 8.
    const std::vector<Case> cases = {
        {"growing", true, "777"},
        {"repeated size", false, "CONTACT_SYNC_REQUEST_TIMEOUT"},
    };
    for (std::size_t k = 0; k < cases.size(); ++k) {
        const auto& c = cases[k];
        auto sent = std::async(std::launch::async, [&] {
            return service->send_campaign_attachment(account.id, std::to_string(kChat), "/tmp/big.mp4", "", "mp4");
        });
        // The clock must not move before the sender has begun its wait, or the deadline would be
        // counted from a later time than the steps below assume.
        ASSERT_TRUE(clock->wait_for_deadline(clock->steady_now() + timeout)) << c.name;
        ASSERT_EQ(pending_messages().size(), k + 1);
        const auto message = pending_messages()[k];
        // The updates are built from the file in the pending message and change only the uploaded
        // size, so they can be matched to the waiting send by the file's own data.
        const auto file = message["content"]["video"]["video"];
        // Updates four seconds apart, three times: longer than the wait altogether, never within one gap.
        for (int step = 1; step <= 3; ++step) {
            auto update = file;
            update["remote"]["uploaded_size"] = c.growing ? step * 1000 : 0;
            emit(client(account.id), Json{{"@type", "updateFile"}, {"file", Json::parse(update.dump())}});
            // The progress has to be handled before time moves on; otherwise the next four seconds
            // would count against the old deadline.
            settle(client(account.id));
            clock->advance(std::chrono::seconds(4));
        }
        auto final_message = Json::parse(message.dump());
        // The verdict brings the new id 777, while "old_message_id" still names the temporary one,
        // which is how it finds the waiting send.
        final_message["id"] = 777;
        final_message.erase("sending_state");
        emit(client(account.id), Json{{"@type", "updateMessageSendSucceeded"},
                                      {"message", final_message},
                                      {"old_message_id", message["id"]}});
        const auto result = sent.get();
        EXPECT_EQ(result.value_or(result.error()), c.expected) << c.name;
    }
}

TEST_F(DeliveryTest, a_client_released_during_the_wait_ends_it_at_once) {
    start_online();
    world.call({{"op", "send_outcome"}, {"outcome", "none"}});
    // Starts as a failure with a text of its own, so the check at the end can only pass if the
    // thread has really stored its result.
    Result<std::string> result = fail("not finished");
    std::thread sender([&] { result = service->send_campaign_text(account.id, std::to_string(kChat), "Hi"); });
    // Closing the client makes sense only once the send is registered. Before that, the call would
    // fail for want of a client and the test would not reach the wait at all.
    ASSERT_TRUE(test::eventually([&] {
        std::lock_guard lock(state_of(*service)->sends.mutex);
        return !state_of(*service)->sends.map.empty();
    }));
    emit(client(account.id), Json{{"@type", "updateAuthorizationState"},
                                  {"authorization_state", {{"@type", "authorizationStateClosed"}}}});
    // Joining comes first because the other thread writes the result; reading it earlier would be
    // a data race.
    sender.join();
    EXPECT_EQ(result.error(), "The Telegram account is not connected to TDLib. Reconnect it first.");
    // Unlike a timeout, a lost client leaves nobody to carry a delete request, so none may be
    // recorded.
    EXPECT_TRUE(sent_requests("deleteMessages").empty());
}

TEST_F(DeliveryTest, invalid_chat_ids_and_missing_clients_send_nothing) {
    start_online();
    for (const std::string chat : {"", "+", "-", " 42", "42 ", "4x2", "9223372036854775808"}) {
        EXPECT_EQ(service->send_campaign_text(account.id, chat, "Hi").error(), "CAMPAIGN_CHAT_ID_INVALID") << chat;
        EXPECT_EQ(service->send_campaign_attachment(account.id, chat, "/tmp/a.png", "", "png").error(),
                  "CAMPAIGN_CHAT_ID_INVALID")
            << chat;
    }
    EXPECT_TRUE(world.control().requests().empty());
    // "+42" is a valid chat id, so the check of the id passes and the missing client decides the
    // error.
    EXPECT_EQ(service->send_campaign_text(account.id + 100, "+42", "Hi").error(),
              "The Telegram account is not connected to TDLib. Reconnect it first.");
}

TEST_F(DeliveryTest, a_required_update_stops_every_delivery_before_anything_else) {
    start_online();
    update.set_required(true);
    EXPECT_EQ(service->send_campaign_text(account.id, std::to_string(kChat), "Hi").error(), kUpdateRequired);
    // This call and the next have a second fault each, a malformed chat id and an unknown account.
    // Both must still report the update, which fixes the order of the checks: update, then chat
    // id, then client.
    EXPECT_EQ(service->send_campaign_text(account.id, "not a chat", "Hi").error(), kUpdateRequired);
    EXPECT_EQ(service->send_campaign_text(account.id + 100, "42", "Hi").error(), kUpdateRequired);
    EXPECT_EQ(service->send_campaign_attachment(account.id, std::to_string(kChat), "/tmp/a.jpg", "c", "jpg").error(),
              kUpdateRequired);
    EXPECT_EQ(service->send_campaign_attachment(account.id, "", "/tmp/a.jpg", "c", "jpg").error(), kUpdateRequired);
    EXPECT_TRUE(world.control().requests().empty());

    // Clearing the flag is enough for the next send to work, so the service must ask for it on
    // each call and not remember an earlier answer.
    update.set_required(false);
    EXPECT_TRUE(service->send_campaign_text(account.id, std::to_string(kChat), "Hi"));
}

TEST_F(DeliveryTest, each_attachment_kind_is_sent_in_its_exact_tdlib_shape) {
    start_online();
    const Json file = {{"@type", "inputFileLocal"}, {"path", "/home/op/files/x"}};
    const Json caption = formatted("Caption for {{name}}");
    struct Case {
        const char* media_type;
        Json content;
    };
    // Sizes and durations go out as 0 because the service does not measure the file. The shapes
    // differ in small ways that are easy to level out by mistake: an animation has no
    // "self_destruct_type", a video sets "supports_streaming", and audio and documents carry
    // nothing but the file part and the caption.
    const std::vector<Case> cases = {
        {"JPG",
         {{"@type", "inputMessagePhoto"},
          {"photo", {{"@type", "inputPhoto"}, {"photo", file}, {"thumbnail", nullptr}, {"video", nullptr},
                     {"added_sticker_file_ids", Json::array()}, {"width", 0}, {"height", 0}}},
          {"caption", caption}, {"show_caption_above_media", false}, {"self_destruct_type", nullptr},
          {"has_spoiler", false}}},
        {"Mp4",
         {{"@type", "inputMessageVideo"},
          {"video", {{"@type", "inputVideo"}, {"video", file}, {"thumbnail", nullptr}, {"cover", nullptr},
                     {"start_timestamp", 0}, {"added_sticker_file_ids", Json::array()}, {"duration", 0},
                     {"width", 0}, {"height", 0}, {"supports_streaming", true}}},
          {"caption", caption}, {"show_caption_above_media", false}, {"self_destruct_type", nullptr},
          {"has_spoiler", false}}},
        {"gif",
         {{"@type", "inputMessageAnimation"},
          {"animation", {{"@type", "inputAnimation"}, {"animation", file}, {"thumbnail", nullptr},
                         {"added_sticker_file_ids", Json::array()}, {"duration", 0}, {"width", 0}, {"height", 0}}},
          {"caption", caption}, {"show_caption_above_media", false}, {"has_spoiler", false}}},
        {"flac",
         {{"@type", "inputMessageAudio"},
          {"audio", {{"@type", "inputAudio"}, {"audio", file}, {"album_cover_thumbnail", nullptr}, {"duration", 0},
                     {"title", ""}, {"performer", ""}}},
          {"caption", caption}}},
        {"pdf",
         {{"@type", "inputMessageDocument"},
          {"document", {{"@type", "inputDocument"}, {"document", file}, {"thumbnail", nullptr},
                        {"disable_content_type_detection", false}}},
          {"caption", caption}}},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto& c = cases[i];
        // The path has no extension, so the kind can come only from the media type. The braces in
        // the caption must arrive untouched, as no placeholder is filled in at this stage.
        auto sent = service->send_campaign_attachment(account.id, std::to_string(kChat), "/home/op/files/x",
                                                      "Caption for {{name}}", c.media_type);
        ASSERT_TRUE(sent) << c.media_type << ": " << sent.error();
        const auto sends = sent_requests("sendMessage");
        ASSERT_EQ(sends.size(), i + 1);
        EXPECT_EQ(sends[i]["input_message_content"], plain(c.content)) << c.media_type;
        EXPECT_EQ(sends[i]["topic_id"], nullptr);
    }
    // The caption is never parsed as Markdown, and an empty one is an empty formatted text.
    EXPECT_TRUE(sent_requests("parseMarkdown").empty());
    // Markdown is executed on the calling thread and never shows up among the sent requests, so
    // this second check is the one that would notice a parsed caption.
    EXPECT_TRUE(executed_requests("parseMarkdown").empty());
    ASSERT_TRUE(service->send_campaign_attachment(account.id, std::to_string(kChat), "/x.doc", "", "doc"));
    EXPECT_EQ(sent_requests("sendMessage").back()["input_message_content"]["caption"], plain(formatted("")));
}

}  // namespace
}  // namespace qp::telegram
