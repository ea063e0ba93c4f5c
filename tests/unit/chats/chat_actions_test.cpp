// The chat workspace's actions on messages and chats over the real Telegram service and the TDLib double:
// what goes to TDLib, what comes back, and what is refused before anything is sent.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <future>

#include "chats/attachments.hpp"
#include "chats/chat_state.hpp"
#include "chats/history.hpp"
#include "chats/message_changes.hpp"
#include "platform/picked_files.hpp"
#include "support/update_gate.hpp"
#include "workspace_fixture.hpp"

namespace qp::chats {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::kUserA;
using test::WorkspaceTest;
using qp::test::kUpdateRequired;

// One code point in four UTF-8 bytes, so a length check that counts bytes and one that counts code
// points would see different sizes.
const std::string kThumbsUp = "\xF0\x9F\x91\x8D";

// The error of a failed operation; a success reads as an empty text.
template <class Outcome>
std::string error_of(const Outcome& outcome) {
    // Works on any result type that converts to bool and has error(). A refusal test that compares
    // this text with an error code therefore also fails when the operation unexpectedly succeeds.
    return outcome ? std::string() : outcome.error();
}

// The entity list is part of every comparison made with this value, so text that was parsed for
// formatting on its way to TDLib would not match.
json formatted_json(const std::string& text) {
    return {{"@type", "formattedText"}, {"text", text}, {"entities", json::array()}};
}

// Account A with chats 9, 10 and 11: in 9 an incoming text (1), the account's own text (2) and photo (3).
class ActionsTest : public WorkspaceTest {
protected:
    // An ASSERT inside a called function returns only from that function, so HasFatalFailure is
    // checked after each step. Without it the setup would go on to add chats to accounts that
    // never started. Chats come before messages because the messages are stored under a chat id.
    void SetUp() override {
        WorkspaceTest::SetUp();
        ASSERT_FALSE(HasFatalFailure());
        start_accounts();
        ASSERT_FALSE(HasFatalFailure());
        for (const auto id : {9, 10, 11}) add_chat(chat(id, "Chat " + std::to_string(id), private_type(id), 100 - id), {kUserA});
        // Built as the account's own message and then given photo content, so only the content
        // differs from a text message. The old caption is there to be replaced in the edit test.
        auto photo = text_message(3, "", 30, kUserA, true);
        photo["content"] = {{"@type", "messagePhoto"}, {"photo", {{"@type", "photo"}, {"sizes", json::array()}}},
                            {"caption", formatted_json("Old cap")}, {"show_caption_above_media", false}};
        add_messages(9, {text_message(1, "hello", 10), text_message(2, "mine", 20, kUserA, true), photo});
    }

    // Sets what the double answers about one message: the body brings "properties" or
    // "available_reactions", and the operation and ids are filled in here. The body is taken by
    // value so that the caller's JSON stays untouched. The function returns void because
    // ASSERT_TRUE needs that.
    void extras(std::int64_t chat_id, std::int64_t message_id, json body) {
        body["op"] = "message_extras";
        body["chat_id"] = chat_id;
        body["message_id"] = message_id;
        ASSERT_TRUE(world.call(body)["ok"]);
    }

    // Counts requests of every method. Equal counts before and after a call show that nothing at
    // all was sent, not even a lookup, which a count of a single method could not show.
    std::size_t request_count() { return world.control().requests().size(); }

    // Reads back through the history service rather than from the double, so a test sees what the
    // workspace would show. It returns a value, so it can only use EXPECT: a failed page is
    // reported as a test failure and gives an empty list.
    std::vector<std::string> history_ids(const std::string& chat_id) {
        std::vector<std::string> ids;
        auto page = chats->chat_history(a.id, chat_id, std::nullopt, 50);
        EXPECT_TRUE(page) << page.error();
        if (page) {
            for (const auto& message : page->messages) ids.push_back(message.id);
        }
        return ids;
    }

    // The actions get the service as a const reference; the fixture keeps ownership.
    const telegram::TelegramService& tg() const { return *service; }
};

// --- Attachments --------------------------------------------------------------------------------------

class AttachmentTest : public ActionsTest {
protected:
    // The stream is a temporary that closes at the end of its statement, so the bytes are written
    // before the path is returned. Creating a file does not pick it: a test has to call
    // picked.remember itself before a send can succeed.
    std::string make_file(const std::string& name) {
        const auto path = files.path() / name;
        std::ofstream(path) << "bytes";
        return path.string();
    }
    // Always sends to chat 9 from account A. The default caption has blanks at both ends, so any
    // trimming on the way to TDLib shows up in the request.
    Result<ChatMessage> send(const std::string& path, const std::string& caption = "  cap  ",
                             std::optional<std::string> reply = std::nullopt) {
        // The check asks the fixture's list at the moment of the send, so files remembered after
        // the fixture was built count too.
        return send_chat_attachment(tg(), update, [this](const std::string& p) { return picked.allows(p); }, a.id,
                                    "9", path, caption, reply);
    }
    qp::test::TempDir files{"picked"};
    // GoogleTest builds a new fixture object for each test, so every test starts with its own list
    // and has to remember its files again.
    platform::PickedFiles picked;
};

// Each pass makes a file, picks it, sends it and then reads the newest sendMessage request. The
// names cover upper and mixed case, a GIF, a name without a dot and a name ending in one; the last
// three all go out as documents.
TEST_F(AttachmentTest, each_picked_file_goes_out_by_its_extension_with_the_path_and_caption_unchanged) {
    const json none = nullptr;
    const json file_of = {{"@type", "inputFileLocal"}};
    struct Case {
        const char* name;
        const char* content_type;
        const char* answer_type;
    };
    for (const auto& c : std::vector<Case>{{"x.JPG", "inputMessagePhoto", "photo"},
                                           {"clip.WebM", "inputMessageVideo", "video"},
                                           {"a.gif", "inputMessageDocument", "document"},
                                           {"noext", "inputMessageDocument", "document"},
                                           {"end.", "inputMessageDocument", "document"}}) {
        const auto path = make_file(c.name);
        // Without this the send would be refused with kChatFileUnavailable and no request would
        // exist to look at.
        picked.remember(path);
        const auto sent = send(path);
        ASSERT_TRUE(sent) << c.name << ": " << sent.error();
        // A copy, not a reference into the returned list: content on the next line refers into it
        // and must stay valid for the rest of the pass.
        const auto request = sent_requests("sendMessage").back();
        const auto& content = request["input_message_content"];
        EXPECT_EQ(content["@type"], c.content_type) << c.name;
        EXPECT_EQ(content["caption"], formatted_json("  cap  ")) << c.name;
        EXPECT_TRUE(request["reply_to"].is_null());
        EXPECT_EQ(sent->content_type, c.answer_type) << c.name;
        // The id the double gave the message when it took it. The answer must carry a different
        // one, which shows that the send waited for the final message instead of returning the
        // provisional one.
        const auto pending = world.call({{"op", "sent"}})["messages"].back()["id"].get<std::int64_t>();
        EXPECT_NE(sent->id, std::to_string(pending)) << c.name << ": the answer carries the final id";
        EXPECT_TRUE(sent->is_read);
        const auto file = json{{"@type", "inputFileLocal"}, {"path", path}};
        if (std::string(c.answer_type) == "photo") {
            // The photo content is compared as a whole, so an extra or missing field fails. The
            // other two branches compare only the inner object, as type and caption were already
            // checked above for all kinds.
            EXPECT_EQ(content, (json{{"@type", "inputMessagePhoto"},
                                     {"photo", {{"@type", "inputPhoto"}, {"photo", file}, {"thumbnail", none},
                                                {"video", none}, {"added_sticker_file_ids", json::array()},
                                                {"width", 0}, {"height", 0}}},
                                     {"caption", formatted_json("  cap  ")}, {"show_caption_above_media", false},
                                     {"self_destruct_type", none}, {"has_spoiler", false}}));
        } else if (std::string(c.answer_type) == "video") {
            EXPECT_EQ(content["video"], (json{{"@type", "inputVideo"}, {"video", file}, {"thumbnail", none},
                                              {"cover", none}, {"start_timestamp", 0},
                                              {"added_sticker_file_ids", json::array()}, {"duration", 0},
                                              {"width", 0}, {"height", 0}, {"supports_streaming", true}}));
        } else {
            EXPECT_EQ(content["document"], (json{{"@type", "inputDocument"}, {"document", file}, {"thumbnail", none},
                                                 {"disable_content_type_detection", false}}));
        }
    }
}

// A pick alone is not enough: the file is looked at again when it is sent. Three files are picked,
// then one is removed and one is turned into a folder, and both must be refused although their
// paths were remembered.
TEST_F(AttachmentTest, only_files_picked_in_this_run_and_still_there_are_sent) {
    const auto kept = make_file("kept.pdf");
    const auto gone = make_file("gone.pdf");
    const auto never = make_file("never.pdf");
    picked.remember(kept);
    const auto replaced = make_file("replaced.pdf");
    picked.remember(gone);
    picked.remember(replaced);
    fs::remove(gone);
    // Still there under its name, but no longer a file.
    fs::remove(replaced);
    fs::create_directory(replaced);
    // Two links with opposite outcomes. This one leads to a picked file and is accepted below; the
    // next leads to the database, which was never picked, and is refused. The decision thus
    // depends on the target and not on the place or name of the link.
    fs::create_symlink(kept, files.path() / "alias.pdf");
    fs::create_symlink(database->path(), files.path() / "db-link.pdf");

    const auto before = sent_requests("sendMessage").size();
    // Never picked, removed, now a folder, the database itself, a link to it, the folder holding
    // the files, and an empty path. All give the same error, so the caller is not told which
    // reason applied.
    for (const auto& path : {never, gone, replaced, database->path().string(), (files.path() / "db-link.pdf").string(),
                             files.path().string(), std::string()}) {
        EXPECT_EQ(error_of(send(path)), kChatFileUnavailable) << path;
    }
    EXPECT_EQ(sent_requests("sendMessage").size(), before) << "nothing unpicked reaches TDLib";

    // A link to a picked file is that file; the path still goes to TDLib as the page gave it.
    const auto alias = (files.path() / "alias.pdf").string();
    ASSERT_TRUE(send(alias));
    // The inner "document" is the inputFileLocal within the inputDocument. Its path is the link's
    // own, not the resolved target that the check went by.
    EXPECT_EQ(sent_requests("sendMessage").back()["input_message_content"]["document"]["document"]["path"], alias);
}

TEST_F(AttachmentTest, replies_refusals_and_the_gate) {
    const auto path = make_file("x.png");
    picked.remember(path);
    // The reply id comes as text and goes out as the number 2. The empty caption is still sent as
    // a formattedText with empty text, not as null.
    ASSERT_TRUE(send(path, "", std::string("2")));
    EXPECT_EQ(sent_requests("sendMessage").back()["reply_to"],
              (json{{"@type", "inputMessageReplyToMessage"}, {"message_id", 2}, {"quote", nullptr}, {"checklist_task_id", 0}}));
    EXPECT_EQ(sent_requests("sendMessage").back()["input_message_content"]["caption"], formatted_json(""));
    // An empty reply id means no reply, the same as nullopt. Only a non-empty text that is not a
    // number is an error, as the "x" further down shows.
    ASSERT_TRUE(send(path, "c", std::string("")));
    EXPECT_TRUE(sent_requests("sendMessage").back()["reply_to"].is_null());

    world.call({{"op", "send_outcome"}, {"outcome", "failed"}});
    // TDLib took the message and then reported that sending failed. That later verdict becomes the
    // result, with TDLib's own text after the prefix.
    EXPECT_EQ(error_of(send(path)), "CONTACT_SYNC_FAILED:PEER_ID_INVALID") << "a refused upload is not reported as sent";
    world.call({{"op", "send_outcome"}, {"outcome", "succeeded"}});

    const auto before = request_count();
    EXPECT_EQ(error_of(send(path, "c", std::string("x"))), kMessageIdInvalid);
    // The pick check is null here, so this answer also shows that the chat id is judged before the
    // check would be called.
    EXPECT_EQ(error_of(send_chat_attachment(tg(), update, nullptr, a.id, "nine", path, "c", std::nullopt)), kChatIdInvalid);
    // Switched on last, because from here on every send is refused. The call below repeats the bad
    // chat id "nine" and now gets the update error, so the gate comes before the id check.
    update.set_required(true);
    EXPECT_EQ(error_of(send_chat_attachment(tg(), update, nullptr, a.id, "nine", "/etc/passwd", "c", std::nullopt)),
              kUpdateRequired);
    // Covers all three refusals above: a bad reply id, a bad chat id and the gate each stop the
    // call without a single request.
    EXPECT_EQ(request_count(), before);
}

// Works on the text of the path alone, so no fixture and no real file is needed.
TEST(AttachmentKind, the_extension_of_the_last_component_alone_decides) {
    using telegram::AttachmentKind;
    // The edge cases: ".jpg" is a name without an extension, a dot in a folder name does not
    // count, and of "x.tar.png" only the last part is used. A byte that is not valid UTF-8 and an
    // empty path both fall back to a document instead of failing.
    const std::vector<std::pair<std::string, AttachmentKind>> cases = {
        {"a.jpg", AttachmentKind::Photo},      {"A.JPEG", AttachmentKind::Photo},   {"b.Png", AttachmentKind::Photo},
        {"c.webp", AttachmentKind::Photo},     {"d.mp4", AttachmentKind::Video},    {"e.MOV", AttachmentKind::Video},
        {"f.mkv", AttachmentKind::Video},      {"g.WebM", AttachmentKind::Video},   {"h.gif", AttachmentKind::Document},
        {"i.mp3", AttachmentKind::Document},   {"j.ogg", AttachmentKind::Document}, {"noext", AttachmentKind::Document},
        {"end.", AttachmentKind::Document},    {".jpg", AttachmentKind::Document},  {"/dir.jpg/file", AttachmentKind::Document},
        {"/d/x.tar.png", AttachmentKind::Photo}, {"k.j\xFFpg", AttachmentKind::Document}, {"", AttachmentKind::Document},
    };
    for (const auto& [path, kind] : cases) EXPECT_EQ(chat_attachment_kind(path), kind) << path;
}

// --- Edit -----------------------------------------------------------------------------------------------

TEST_F(ActionsTest, an_edit_asks_first_then_edits_text_or_caption_as_plain_text) {
    // An answer without any permission fields counts as a refusal. It replaces the double's
    // default for message 2, so this message stays uneditable for the rest of the test.
    extras(9, 2, {{"properties", json::object()}});
    EXPECT_EQ(error_of(edit_chat_message(tg(), update, a.id, "9", "2", "new")), kEditNotAllowed);
    EXPECT_TRUE(sent_requests("editMessageText").empty());
    EXPECT_EQ(sent_requests("getMessageProperties").back(),
              (json{{"@type", "getMessageProperties"}, {"chat_id", 9}, {"message_id", 2}}));

    // Message 3 is the photo, so the same call must choose editMessageCaption. The caller only
    // passes text; the kind of the stored message decides the request.
    const auto caption = edit_chat_message(tg(), update, a.id, "9", "3", "New cap");
    ASSERT_TRUE(caption) << caption.error();
    EXPECT_EQ(sent_requests("editMessageCaption").back(),
              (json{{"@type", "editMessageCaption"}, {"chat_id", 9}, {"message_id", 3}, {"reply_markup", nullptr},
                    {"caption", formatted_json("New cap")}, {"show_caption_above_media", false}}));
    // The result is the message after the edit, with its id unchanged, so a caller can put it in
    // place of the old one.
    EXPECT_EQ(caption->full_text, "New cap");
    EXPECT_TRUE(caption->edited);
    EXPECT_TRUE(caption->is_read);
    EXPECT_EQ(caption->id, "3");

    // A text message the double holds as the account's own: allowed by default properties.
    add_messages(9, {text_message(4, "typo", 40, kUserA, true)});
    // A new message is needed because message 2 was given empty properties above and would be
    // refused again.
    ASSERT_TRUE(edit_chat_message(tg(), update, a.id, "9", "4", "fixed"));
    EXPECT_EQ(sent_requests("editMessageText").back(),
              (json{{"@type", "editMessageText"}, {"chat_id", 9}, {"message_id", 4}, {"reply_markup", nullptr},
                    {"input_message_content", {{"@type", "inputMessageText"}, {"text", formatted_json("fixed")},
                                               {"link_preview_options", nullptr}, {"clear_draft", false}}}}));
    // A page of one holds the newest message, which is number 4, so this reads the edited text
    // back through the history.
    EXPECT_EQ(chats->chat_history(a.id, "9", std::nullopt, 1)->messages.back().full_text, "fixed");

    // Without an answer on the properties the edit goes ahead, and TDLib answers for it.
    world.call({{"op", "inject"}, {"method", "getMessageProperties"}, {"error", {{"@type", "error"}, {"code", 500}, {"message", "Internal"}}}});
    // An editMessageText request is already on record from the edit before, so only a count can
    // show that this one was sent too.
    const auto edits = sent_requests("editMessageText").size();
    ASSERT_TRUE(edit_chat_message(tg(), update, a.id, "9", "4", "again"));
    EXPECT_EQ(sent_requests("editMessageText").size(), edits + 1);

    // A message the chat does not hold fails on the lookup, before any permission is asked.
    const auto asked = sent_requests("getMessageProperties").size();
    // 404 is simply an id that chat 9 does not hold. The unchanged count below shows that the
    // message is looked up first and its properties only afterwards.
    EXPECT_EQ(error_of(edit_chat_message(tg(), update, a.id, "9", "404", "x")), "CONTACT_SYNC_FAILED:Not Found");
    EXPECT_EQ(sent_requests("getMessageProperties").size(), asked);
}

// --- Delete and forward ---------------------------------------------------------------------------------

TEST_F(ActionsTest, a_delete_goes_by_what_telegram_allows_and_the_callers_flag_only_when_it_cannot_say) {
    // One row pairs Telegram's answer and the caller's flag with the revoke value that should
    // reach TDLib.
    struct Case {
        const char* name;
        std::optional<json> properties;  // nothing: the lookup fails
        bool revoke;
        std::optional<bool> sent;  // nothing: refused
    };
    // Telegram's answer outranks the flag both ways: the first row asks for self only and is sent
    // with revoke true, the second asks for all and is sent with false. The values 1 and "true"
    // are not booleans and grant nothing. Only in the last two rows, where the lookup fails, does
    // the flag pass through unchanged.
    const std::vector<Case> cases = {
        {"for all, asked only for self", json{{"can_be_deleted_for_all_users", true}}, false, true},
        {"self only, asked for all", json{{"can_be_deleted_only_for_self", true}}, true, false},
        {"neither", json{{"can_be_deleted_for_all_users", false}, {"can_be_deleted_only_for_self", false}}, true, std::nullopt},
        {"no fields", json::object(), false, std::nullopt},
        {"not booleans", json{{"can_be_deleted_for_all_users", 1}, {"can_be_deleted_only_for_self", "true"}}, true, std::nullopt},
        {"lookup fails, caller says all", std::nullopt, true, true},
        {"lookup fails, caller says self", std::nullopt, false, false},
    };
    // Raised before use, so the rows take messages 101 to 107. Each row has its own message, and
    // neither a deletion nor the properties set for one row can affect the next.
    std::int64_t id = 100;
    for (const auto& c : cases) {
        ++id;
        add_messages(10, {text_message(id, "m", id)});
        if (c.properties) {
            extras(10, id, {{"properties", *c.properties}});
        } else {
            world.call({{"op", "inject"}, {"method", "getMessageProperties"},
                        {"error", {{"@type", "error"}, {"code", 500}, {"message", "Internal"}}}});
        }
        // Earlier rows have already sent deletes, so a refusal can only be seen by the count
        // staying the same; the newest request would belong to another row.
        const auto before = sent_requests("deleteMessages").size();
        const auto deleted = delete_chat_message(tg(), update, a.id, "10", std::to_string(id), c.revoke);
        if (!c.sent) {
            EXPECT_EQ(error_of(deleted), kDeleteNotAllowed) << c.name;
            EXPECT_EQ(sent_requests("deleteMessages").size(), before) << c.name;
            continue;
        }
        ASSERT_TRUE(deleted) << c.name << ": " << deleted.error();
        EXPECT_EQ(sent_requests("deleteMessages").back(),
                  (json{{"@type", "deleteMessages"}, {"chat_id", 10}, {"message_ids", {id}}, {"revoke", *c.sent}}))
            << c.name;
        // The request alone does not prove the effect, so the history is read again and must no
        // longer hold the id.
        const auto ids = history_ids("10");
        EXPECT_EQ(std::count(ids.begin(), ids.end(), std::to_string(id)), 0) << c.name << ": the message left the history";
    }
}

TEST_F(ActionsTest, a_forward_is_a_real_forward_and_counts_only_once_telegram_confirmed_the_copy) {
    // Chat 10 is empty at this point, so the one message read back below can only be the forwarded
    // copy.
    ASSERT_TRUE(forward_chat_message(tg(), update, a.id, "9", "1", "10"));
    // With send_copy false Telegram keeps the mark of a forward, which the copy then shows through
    // its forwarded flag.
    EXPECT_EQ(sent_requests("forwardMessages").back(),
              (json{{"@type", "forwardMessages"}, {"chat_id", 10}, {"topic_id", nullptr}, {"from_chat_id", 9},
                    {"message_ids", {1}}, {"options", nullptr}, {"send_copy", false}, {"remove_caption", false}}));
    const auto copy = chats->chat_history(a.id, "10", std::nullopt, 1);
    ASSERT_TRUE(copy && copy->messages.size() == 1);
    EXPECT_TRUE(copy->messages[0].forwarded);
    EXPECT_EQ(copy->messages[0].full_text, "hello");

    const auto before = request_count();
    // The target chat id and the message id are both parsed before anything is sent, so neither
    // call even looks up the message.
    EXPECT_EQ(error_of(forward_chat_message(tg(), update, a.id, "9", "1", "x")), kChatIdInvalid);
    EXPECT_EQ(error_of(forward_chat_message(tg(), update, a.id, "9", "one", "10")), kMessageIdInvalid);
    EXPECT_EQ(request_count(), before);

    extras(9, 2, {{"properties", {{"can_be_forwarded", false}}}});
    const auto refused = error_of(forward_chat_message(tg(), update, a.id, "9", "2", "10"));
    // rfind with position 0 can only match at the start, so this tests for the prefix and leaves
    // the detail after it open. The missing message below gives the plain kForwardFailed instead.
    EXPECT_EQ(refused.rfind("CHAT_FORWARD_FAILED:", 0), 0u) << refused;
    EXPECT_EQ(error_of(forward_chat_message(tg(), update, a.id, "9", "999", "10")), kForwardFailed);

    world.call({{"op", "send_outcome"}, {"outcome", "failed"}});
    // The forward request itself is accepted here and the copy fails afterwards, so the call has
    // to wait for the verdict before it may report success.
    EXPECT_EQ(error_of(forward_chat_message(tg(), update, a.id, "9", "1", "11")), "CONTACT_SYNC_FAILED:PEER_ID_INVALID");
    // The source may be the target.
    world.call({{"op", "send_outcome"}, {"outcome", "succeeded"}});
    EXPECT_TRUE(forward_chat_message(tg(), update, a.id, "9", "1", "9"));
}

// Derives from WorkspaceTest directly, because ActionsTest starts the accounts in its SetUp and
// would leave no chance to pass a timeout of its own.
class ForwardTimeoutTest : public WorkspaceTest {};

TEST_F(ForwardTimeoutTest, a_forwarded_copy_without_verdict_is_given_up_after_the_send_wait) {
    // Measured on the test's clock, which moves only when it is advanced below, so the test does
    // not really wait 90 seconds.
    const auto timeout = std::chrono::seconds(90);
    start_accounts(timeout);
    ASSERT_FALSE(HasFatalFailure());
    add_chat(chat(9, "From", private_type(9), 100), {kUserA});
    add_chat(chat(10, "To", private_type(10), 90), {kUserA});
    add_messages(9, {text_message(1, "hello", 10)});
    // The double takes the message but reports neither success nor failure, which leaves the
    // deadline as the only way out.
    world.call({{"op", "send_outcome"}, {"outcome", "none"}});
    // The forward blocks until a verdict or the deadline, so it needs a thread of its own while
    // this one moves the clock. With launch::async it starts at once; a deferred call would not
    // run before get() and would never set a deadline.
    auto forwarded = std::async(std::launch::async, [&] { return forward_chat_message(*service, update, a.id, "9", "1", "10"); });
    // The clock may move only after the forward has set its deadline. Advancing earlier would make
    // it count its 90 seconds from a later start, and the steps below would miss the limit.
    ASSERT_TRUE(clock->wait_for_deadline(clock->steady_now() + timeout));
    // Stops at 89.999 seconds, where the call must still be waiting; the zero wait only polls the
    // future. One more millisecond reaches exactly 90 seconds, and that is already enough to give
    // up.
    clock->advance(timeout - std::chrono::milliseconds(1));
    EXPECT_EQ(forwarded.wait_for(std::chrono::seconds(0)), std::future_status::timeout) << "gave up early";
    clock->advance(std::chrono::milliseconds(1));
    EXPECT_EQ(error_of(forwarded.get()), "CONTACT_SYNC_REQUEST_TIMEOUT");
}

// --- Chat state -----------------------------------------------------------------------------------------

TEST_F(ActionsTest, read_typing_open_and_close_send_one_request_each) {
    auto busy = chat(12, "Busy", private_type(12), 50);
    busy["unread_count"] = 7;
    add_chat(busy, {kUserA});
    // The message id is checked first, so an empty one sends no viewMessages. The unread count of
    // 7 is left for the valid call to clear.
    EXPECT_EQ(error_of(mark_chat_read(tg(), a.id, "12", "")), kMessageIdInvalid);
    EXPECT_TRUE(sent_requests("viewMessages").empty());
    // The double was given no message 5, so the id goes to TDLib without a lookup.
    ASSERT_TRUE(mark_chat_read(tg(), a.id, "12", "5"));
    EXPECT_EQ(sent_requests("viewMessages").back(),
              (json{{"@type", "viewMessages"}, {"chat_id", 12}, {"message_ids", {5}}, {"source", nullptr}, {"force_read", true}}));
    // Drops from 7 to 0. The fallback of -1 keeps a missing field from passing as zero.
    EXPECT_EQ(tg().chat(a.id, 12)->value("unread_count", -1), 0);

    // Repeated typing is not held back: two calls with true give two equal requests, and the call
    // with false sends a cancel instead of nothing, which makes three.
    ASSERT_TRUE(set_chat_typing(tg(), a.id, "9", true));
    ASSERT_TRUE(set_chat_typing(tg(), a.id, "9", true));
    ASSERT_TRUE(set_chat_typing(tg(), a.id, "9", false));
    const auto actions = sent_requests("sendChatAction");
    ASSERT_EQ(actions.size(), 3u);
    const json typing = {{"@type", "sendChatAction"}, {"chat_id", 9}, {"topic_id", nullptr},
                         {"business_connection_id", ""}, {"action", {{"@type", "chatActionTyping"}}}};
    EXPECT_EQ(actions[0], typing);
    EXPECT_EQ(actions[1], typing);
    EXPECT_EQ(actions[2]["action"], (json{{"@type", "chatActionCancel"}}));

    ASSERT_TRUE(open_workspace_chat(tg(), a.id, "9"));
    ASSERT_TRUE(close_workspace_chat(tg(), a.id, "9"));
    // The whole list is compared, so a second openChat or closeChat would fail as well.
    EXPECT_EQ(sent_requests("openChat"), (std::vector<json>{{{"@type", "openChat"}, {"chat_id", 9}}}));
    EXPECT_EQ(sent_requests("closeChat"), (std::vector<json>{{{"@type", "closeChat"}, {"chat_id", 9}}}));
    EXPECT_EQ(error_of(open_workspace_chat(tg(), a.id, "")), kChatIdInvalid);
}

TEST_F(ActionsTest, a_mute_sends_the_chats_own_settings_back_with_only_the_mute_changed) {
    // True and false are mixed across the fields, so one that is dropped, swapped or reset on the
    // way back is noticed. The sound ids are texts because TDLib writes 64-bit numbers as strings
    // in JSON.
    const json settings = {{"@type", "chatNotificationSettings"},
                           {"use_default_mute_for", true},  {"mute_for", 0},
                           {"use_default_sound", false},    {"sound_id", "77"},
                           {"use_default_show_preview", false}, {"show_preview", true},
                           {"use_default_mute_stories", false}, {"mute_stories", true},
                           {"use_default_story_sound", true},   {"story_sound_id", "0"},
                           {"use_default_show_story_poster", false}, {"show_story_poster", true},
                           {"use_default_disable_pinned_message_notifications", true},
                           {"disable_pinned_message_notifications", false},
                           {"use_default_disable_mention_notifications", false},
                           {"disable_mention_notifications", true}};
    // Eight pairs of a use_default flag and its value, plus "@type", make 17. A key typed twice
    // would merge into one and lower the count.
    ASSERT_EQ(settings.size(), 17u) << "sixteen fields and the type";
    // Muting uses 2147483647, the largest 32-bit signed number, and unmuting uses 0. Both set
    // use_default_mute_for to false, so an unmuted chat gets its own value of 0 instead of going
    // back to the default.
    for (const auto& [muted, mute_for] : {std::pair{true, 2147483647}, std::pair{false, 0}}) {
        auto c = chat(20, "Loud", private_type(20), 10);
        // The chat is added again with the original settings on each pass, so the second pass does
        // not start from what the first one stored.
        c["notification_settings"] = settings;
        add_chat(c, {kUserA});
        ASSERT_TRUE(set_chat_muted(tg(), update, a.id, "20", muted));
        auto expected = settings;
        expected["use_default_mute_for"] = false;
        expected["mute_for"] = mute_for;
        EXPECT_EQ(sent_requests("setChatNotificationSettings").back(),
                  (json{{"@type", "setChatNotificationSettings"}, {"chat_id", 20}, {"notification_settings", expected}}));
    }
    // The unmute ran last, so 0 is the value left in place.
    EXPECT_EQ(tg().chat(a.id, 20)->at("notification_settings")["mute_for"], 0) << "the double keeps what was set";

    auto null_settings = chat(21, "Null", private_type(21), 10);
    null_settings["notification_settings"] = nullptr;
    add_chat(null_settings, {kUserA});
    add_chat(chat(22, "None", private_type(22), 10), {kUserA});
    const auto before = sent_requests("setChatNotificationSettings").size();
    // Settings that are present but null are invalid; chat 22, which was added without setting
    // any, gives unavailable. Neither sends a request, as there are no current values to send back
    // along with the mute.
    EXPECT_EQ(error_of(set_chat_muted(tg(), update, a.id, "21", true)), kNotificationSettingsInvalid);
    EXPECT_EQ(error_of(set_chat_muted(tg(), update, a.id, "22", true)), kNotificationSettingsUnavailable);
    EXPECT_EQ(sent_requests("setChatNotificationSettings").size(), before);
}

TEST_F(ActionsTest, a_chat_is_pinned_in_the_list_named_by_the_archived_flag) {
    add_chat(chat(30, "Old", private_type(30), 10, "chatListArchive", true), {kUserA});
    // The two flags are the list and then the pin state: true chooses the archive and false
    // unpins. The chat was added as pinned, so the unpin has something to change.
    ASSERT_TRUE(set_chat_pinned(tg(), update, a.id, "30", true, false));
    EXPECT_EQ(sent_requests("toggleChatIsPinned").back(),
              (json{{"@type", "toggleChatIsPinned"}, {"chat_list", {{"@type", "chatListArchive"}}}, {"chat_id", 30},
                    {"is_pinned", false}}));
    EXPECT_FALSE(tg().chat(a.id, 30)->at("positions")[0]["is_pinned"].get<bool>());
    ASSERT_TRUE(set_chat_pinned(tg(), update, a.id, "9", false, true));
    EXPECT_EQ(sent_requests("toggleChatIsPinned").back()["chat_list"], (json{{"@type", "chatListMain"}}));
    EXPECT_TRUE(tg().chat(a.id, 9)->at("positions")[0]["is_pinned"].get<bool>());
}

// --- Message pins and reactions -------------------------------------------------------------------------

TEST_F(ActionsTest, pinning_and_unpinning_both_need_telegrams_word) {
    // A missing field, a false one and a text in place of a boolean all refuse. The loop asks for
    // an unpin, which shows that taking a pin away needs the same permission as setting it.
    for (const auto& properties : {json::object(), json{{"can_be_pinned", false}}, json{{"can_be_pinned", "yes"}}}) {
        extras(9, 1, {{"properties", properties}});
        EXPECT_EQ(error_of(set_chat_message_pinned(tg(), update, a.id, "9", "1", false)), kMessagePinNotAllowed)
            << properties.dump();
    }
    EXPECT_TRUE(sent_requests("unpinChatMessage").empty());

    // Replaces the refusing answer left by the loop; without it the pin and the unpin below would
    // be refused too.
    extras(9, 1, {{"properties", {{"can_be_pinned", true}}}});
    ASSERT_TRUE(set_chat_message_pinned(tg(), update, a.id, "9", "1", true));
    EXPECT_EQ(sent_requests("pinChatMessage").back(),
              (json{{"@type", "pinChatMessage"}, {"chat_id", 9}, {"message_id", 1}, {"disable_notification", true},
                    {"only_for_self", false}}));
    auto page = chats->chat_history(a.id, "9", std::nullopt, 50);
    ASSERT_TRUE(page);
    // Pages run from the oldest message to the newest, so the front is message 1.
    EXPECT_TRUE(page->messages.front().is_pinned);
    ASSERT_TRUE(set_chat_message_pinned(tg(), update, a.id, "9", "1", false));
    EXPECT_EQ(sent_requests("unpinChatMessage").back(),
              (json{{"@type", "unpinChatMessage"}, {"chat_id", 9}, {"message_id", 1}}));
}

TEST_F(ActionsTest, reactions_are_listed_from_telegram_and_set_with_the_trimmed_emoji) {
    auto reaction = [](const std::string& emoji) {
        return json{{"@type", "availableReaction"}, {"type", {{"@type", "reactionTypeEmoji"}, {"emoji", emoji}}},
                    {"needs_premium", false}};
    };
    // B stands in two lists but is returned once, at its first place, which gives A, B, C in the
    // order top, recent, popular.
    extras(9, 1, {{"available_reactions", {{"@type", "availableReactions"},
                                           {"top_reactions", {reaction("A"), reaction("B")}},
                                           {"recent_reactions", json::array()},
                                           {"popular_reactions", {reaction("B"), reaction("C")}}}}});
    EXPECT_EQ(available_chat_reactions(tg(), a.id, "9", "1").value(), (std::vector<std::string>{"A", "B", "C"}));
    EXPECT_EQ(sent_requests("getMessageAvailableReactions").back(),
              (json{{"@type", "getMessageAvailableReactions"}, {"chat_id", 9}, {"message_id", 1}, {"row_size", 8}}));

    // The blanks around the emoji are removed before it is sent. The final false means that the
    // reaction is to be added; true further down has it removed.
    ASSERT_TRUE(set_chat_message_reaction(tg(), update, a.id, "9", "1", " " + kThumbsUp + " ", false));
    EXPECT_EQ(sent_requests("addMessageReaction").back(),
              (json{{"@type", "addMessageReaction"}, {"chat_id", 9}, {"message_id", 1},
                    {"reaction_type", {{"@type", "reactionTypeEmoji"}, {"emoji", kThumbsUp}}}, {"is_big", false},
                    {"update_recent_reactions", true}}));
    auto page = chats->chat_history(a.id, "9", std::nullopt, 50);
    ASSERT_TRUE(page);
    ASSERT_EQ(page->messages.front().reactions.size(), 1u);
    EXPECT_EQ(page->messages.front().reactions[0].emoji, kThumbsUp);
    EXPECT_TRUE(page->messages.front().reactions[0].chosen);

    ASSERT_TRUE(set_chat_message_reaction(tg(), update, a.id, "9", "1", kThumbsUp, true));
    EXPECT_EQ(sent_requests("removeMessageReaction").back(),
              (json{{"@type", "removeMessageReaction"}, {"chat_id", 9}, {"message_id", 1},
                    {"reaction_type", {{"@type", "reactionTypeEmoji"}, {"emoji", kThumbsUp}}}}));
    EXPECT_TRUE(chats->chat_history(a.id, "9", std::nullopt, 50)->messages.front().reactions.empty());

    const auto before = request_count();
    // Trimming only touches the ends, so the line break in the middle stays and the text is
    // refused before any request.
    EXPECT_EQ(error_of(set_chat_message_reaction(tg(), update, a.id, "9", "1", "a\nb", false)), kReactionInvalid);
    EXPECT_EQ(request_count(), before);
}

TEST(ReactionList, the_first_24_emoji_in_list_order_each_once) {
    // Half-open: list(0, 10) gives e0 to e9.
    auto list = [](int from, int to) {
        json out = json::array();
        for (int k = from; k < to; ++k) {
            out.push_back({{"type", {{"@type", "reactionTypeEmoji"}, {"emoji", "e" + std::to_string(k)}}}});
        }
        return out;
    };
    // The second e3 must not use up one of the 24 places. If it did, the result would end at e22
    // instead of e23.
    auto top = list(0, 10);
    top.push_back({{"type", {{"@type", "reactionTypeEmoji"}, {"emoji", "e3"}}}});
    // 31 entries with 30 different emoji. Top and recent supply e0 to e19, so only e20 to e23 of
    // the popular list still fit.
    const json answer = {{"top_reactions", top}, {"recent_reactions", list(10, 20)}, {"popular_reactions", list(20, 30)}};
    std::vector<std::string> expected;
    for (int k = 0; k < 24; ++k) expected.push_back("e" + std::to_string(k));
    EXPECT_EQ(reaction_emoji(answer), expected);

    // Three kinds of input that give nothing: a custom emoji, an empty emoji text and a value that
    // is not a list. None of them may throw, and neither may the null answer below.
    const json custom = {{"top_reactions", {{{"type", {{"@type", "reactionTypeCustomEmoji"}, {"custom_emoji_id", "5"}}}}}},
                         {"recent_reactions", {{{"type", {{"@type", "reactionTypeEmoji"}, {"emoji", ""}}}}}},
                         {"popular_reactions", "not a list"}};
    EXPECT_TRUE(reaction_emoji(custom).empty());
    EXPECT_TRUE(reaction_emoji(json(nullptr)).empty());
}

TEST(ReactionCheck, one_to_sixteen_code_points_without_control_characters_after_trimming) {
    const std::string flag = "\xF0\x9F\x87\xBA\xF0\x9F\x87\xA6";         // two code points
    const std::string heart = "\xE2\x9D\xA4\xEF\xB8\x8F";               // heart and variation selector
    // Sixteen code points of two bytes each, 32 bytes in all. It passes because the limit counts
    // code points; one more letter makes seventeen and is refused.
    const std::string sixteen = [] {
        std::string s;
        for (int k = 0; k < 16; ++k) s += "\xC3\xA9";
        return s;
    }();
    // A tab at the end is trimmed away, while a line break between letters is an error. The last
    // literal is split in two because b is a hex digit and would otherwise be read as part of the
    // escape before it.
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {" " + kThumbsUp + " ", kThumbsUp},
        {"\xE3\x80\x80" + heart + "\t", heart},  // ideographic space and a tab are white space
        {flag, flag},
        {sixteen, sixteen},
        {sixteen + "e", std::nullopt},
        {"", std::nullopt},
        {"  ", std::nullopt},
        {"a\nb", std::nullopt},
        {"a\x7F", std::nullopt},
        {"a\xC2\x85" "b", std::nullopt},  // U+0085 is a control character
    };
    for (const auto& [input, expected] : cases) {
        const auto checked = checked_reaction(input);
        if (expected) {
            EXPECT_EQ(checked.value_or("<refused>"), *expected) << input;
        } else {
            EXPECT_EQ(error_of(checked), kReactionInvalid) << input;
        }
    }
}

// --- The gate -------------------------------------------------------------------------------------------

TEST_F(ActionsTest, with_an_update_required_every_change_refuses_first_and_reading_still_works) {
    update.set_required(true);
    const auto before = request_count();
    // The ids are malformed on purpose of the order: any check made before the gate would answer
    // with its own error instead of kUpdateRequired. Each call is wrapped so that it runs only in
    // the loop below, after the request count was taken.
    const std::vector<std::pair<const char*, std::function<std::string()>>> gated = {
        {"attachment", [&] { return error_of(send_chat_attachment(tg(), update, nullptr, a.id, "x", "/p", "", std::string("y"))); }},
        {"edit", [&] { return error_of(edit_chat_message(tg(), update, a.id, "x", "y", "t")); }},
        {"delete", [&] { return error_of(delete_chat_message(tg(), update, a.id, "x", "y", true)); }},
        {"forward", [&] { return error_of(forward_chat_message(tg(), update, a.id, "x", "y", "z")); }},
        {"mute", [&] { return error_of(set_chat_muted(tg(), update, a.id, "x", true)); }},
        {"chat pin", [&] { return error_of(set_chat_pinned(tg(), update, a.id, "x", false, true)); }},
        {"message pin", [&] { return error_of(set_chat_message_pinned(tg(), update, a.id, "x", "y", true)); }},
        {"reaction", [&] { return error_of(set_chat_message_reaction(tg(), update, a.id, "x", "y", "", false)); }},
    };
    for (const auto& [name, run] : gated) EXPECT_EQ(run(), kUpdateRequired) << name;
    EXPECT_EQ(request_count(), before) << "nothing reached TDLib";

    // These five calls do not take the gate as an argument at all, so a required update cannot
    // stop them.
    EXPECT_TRUE(mark_chat_read(tg(), a.id, "9", "1"));
    EXPECT_TRUE(set_chat_typing(tg(), a.id, "9", true));
    EXPECT_TRUE(open_workspace_chat(tg(), a.id, "9"));
    EXPECT_TRUE(close_workspace_chat(tg(), a.id, "9"));
    EXPECT_TRUE(available_chat_reactions(tg(), a.id, "9", "1"));
}

}  // namespace
}  // namespace qp::chats
