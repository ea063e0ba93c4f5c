// The chat action commands through the real dispatcher, with no TDLib loaded: decoding, the gate, and the
// attachment picks that the dialog command hands to the send.
#include <gtest/gtest.h>

#include <fstream>

#include "commands/chat_action_commands.hpp"
#include "commands/dialog_commands.hpp"
#include "support/dispatcher_fixture.hpp"
#include "support/update_gate.hpp"

namespace qp::chats {
namespace {

using qp::test::kUpdateRequired;

// Registers the dialog commands beside the chat actions, because both work on the same picked_
// set: a dialog command fills it and send_chat_attachment consults it.
class ChatActionCommands : public qp::test::DispatcherTest {
protected:
    ChatActionCommands() : DispatcherTest("chat-action-commands") {}
    void register_commands(commands::Dispatcher& dispatcher) override {
        // The handlers reach the dialogs and the picks through shell_, so both pointers are set
        // before any command is registered.
        shell_.dialogs = &dialogs_;
        shell_.picked_files = &picked_;
        commands::register_dialog_commands(dispatcher);
        commands::register_chat_action_commands(dispatcher);
    }
    // Creates a real file and returns its path, so that a refusal in the tests cannot be put down
    // to a missing file.
    std::string file(const std::string& name) {
        const auto path = root_ / name;
        std::ofstream(path) << "bytes";
        return path.string();
    }
    // A complete argument set in which only the path varies; replyToMessageId is present but null,
    // which stands for no reply.
    Json attachment(const std::string& path) {
        return {{"accountId", 1}, {"chatId", "9"}, {"path", path}, {"caption", ""}, {"replyToMessageId", nullptr}};
    }

    platform::RecordingDialogs dialogs_;
    platform::PickedFiles picked_;
};

// All three files exist with the same content, so the way each path was obtained is the only
// difference between them.
TEST_F(ChatActionCommands, only_what_the_attachment_dialog_returned_passes_the_file_check) {
    const auto chosen = file("chosen.jpg");
    const auto other = file("other.jpg");
    const auto later = file("later.jpg");
    // Another chooser's answer is not an attachment pick.
    dialogs_.push_answer(std::vector<std::filesystem::path>{later});
    ok("choose_contact_import_file");
    // Queued only after the contact chooser has taken its own answer, so each chooser gets the
    // file meant for it.
    dialogs_.push_answer(std::vector<std::filesystem::path>{chosen});
    EXPECT_EQ(ok("choose_campaign_attachments"), Json::array({chosen}));

    EXPECT_EQ(error("send_chat_attachment", attachment(other)), "CHAT_FILE_UNAVAILABLE");
    EXPECT_EQ(error("send_chat_attachment", attachment(later)), "CHAT_FILE_UNAVAILABLE");
    // The picked file gets past the check and on to Telegram, which is not running here.
    EXPECT_NE(error("send_chat_attachment", attachment(chosen)), "CHAT_FILE_UNAVAILABLE");
}

// Each case is wrong in a key that the error must name, either by leaving it out or by giving it
// the wrong type.
TEST_F(ChatActionCommands, arguments_are_decoded_in_order_and_ids_must_be_text) {
    struct Case {
        const char* command;
        Json args;
        const char* key;
    };
    // Chat and message ids must be text, so the numbers 9 and 5 fail, while accountId must be a
    // number, so "1" fails. Where several keys are missing, the first in decoding order is named:
    // the attachment case lacks replyToMessageId as well, but the error is about caption.
    const std::vector<Case> cases = {
        {"forward_chat_message", {{"accountId", 1}, {"fromChatId", 9}, {"messageId", "1"}, {"targetChatId", "10"}}, "fromChatId"},
        {"forward_chat_message", {{"accountId", 1}, {"fromChatId", "9"}, {"messageId", "1"}}, "targetChatId"},
        {"delete_chat_message", {{"accountId", 1}, {"chatId", "9"}, {"messageId", "1"}}, "revoke"},
        {"set_chat_typing", {{"accountId", 1}, {"chatId", "9"}, {"typing", "true"}}, "typing"},
        {"set_chat_pinned", {{"accountId", 1}, {"chatId", "9"}, {"pinned", true}}, "archived"},
        {"send_chat_attachment", {{"accountId", 1}, {"chatId", "9"}, {"path", "/p"}}, "caption"},
        {"set_chat_message_reaction", {{"accountId", "1"}, {"chatId", "9"}}, "accountId"},
        {"mark_chat_read", {{"accountId", 1}, {"chatId", "9"}, {"messageId", 5}}, "messageId"},
    };
    for (const auto& c : cases) {
        const auto text = error(c.command, c.args);
        // The backquotes are part of the search, so `typing` is not found by accident inside the
        // command name set_chat_typing.
        EXPECT_NE(text.find(std::string("`") + c.key + "`"), std::string::npos) << c.command << ": " << text;
    }
}

// With an update required, the same bad ids give two different errors, which shows which check
// each command makes first.
TEST_F(ChatActionCommands, the_gated_commands_refuse_before_reading_their_ids) {
    state_->update.set_required(true);
    // One set with the keys of all the commands in both loops, each of the right type, so decoding
    // succeeds and only the content of the ids is wrong.
    const Json bad = {{"accountId", 1}, {"chatId", "x"}, {"fromChatId", "x"}, {"targetChatId", "x"}, {"messageId", "x"},
                      {"path", "/etc/passwd"}, {"caption", ""}, {"text", "t"}, {"revoke", true}, {"muted", true},
                      {"archived", false}, {"pinned", true}, {"emoji", ""}, {"remove", false}};
    for (const char* command : {"send_chat_attachment", "edit_chat_message", "delete_chat_message", "forward_chat_message",
                                "set_chat_muted", "set_chat_pinned", "set_chat_message_pinned", "set_chat_message_reaction"}) {
        // For send_chat_attachment this also puts the gate ahead of the pick check, as the path
        // was never picked.
        EXPECT_EQ(error(command, bad), kUpdateRequired) << command;
    }
    // The ungated ones look at their ids.
    for (const char* command : {"mark_chat_read", "open_workspace_chat", "close_workspace_chat", "list_chat_message_reactions"}) {
        EXPECT_EQ(error(command, bad), "CHAT_ID_INVALID") << command;
    }
    // Called apart from the loop because it needs a typing key, which the shared arguments do not
    // have.
    EXPECT_EQ(error("set_chat_typing", {{"accountId", 1}, {"chatId", "x"}, {"typing", true}}), "CHAT_ID_INVALID");
}

}  // namespace
}  // namespace qp::chats
