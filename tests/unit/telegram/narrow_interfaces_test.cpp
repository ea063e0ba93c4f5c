// The domains reach Telegram through narrow interfaces; these tests drive a plain in-process fake of the
// sending interface, with no TDLib (real or double) loaded, the way a campaign's tests will.
#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <string>
#include <type_traits>
#include <vector>

#include "telegram/interfaces.hpp"
#include "telegram/telegram_service.hpp"

namespace qp::telegram {
namespace {

// Checked while compiling, so a service that stops deriving from one of these interfaces breaks
// the build rather than a test run.
static_assert(std::is_base_of_v<MessageSender, TelegramService>);
static_assert(std::is_base_of_v<RecipientResolver, TelegramService>);
static_assert(std::is_base_of_v<ChatReader, TelegramService>);

// Answers each chat with what the test scripted (a message id by default) and records every call.
class FakeSender final : public MessageSender {
public:
    // What text holds depends on kind: the message for "text", path and caption for "attachment",
    // and the id of the message to withdraw for "cancel".
    struct Call {
        std::string kind;
        std::int64_t account_id;
        std::string chat_id;
        std::string text;
    };

    // Fill this before sending starts: record() reads it under the mutex, but a test writes to it
    // without one.
    std::map<std::string, std::string> failures;  // chat id -> error text

    Result<std::string> send_campaign_text(std::int64_t account_id, const std::string& chat_id,
                                           const std::string& text) const override {
        return record({"text", account_id, chat_id, text});
    }
    Result<std::string> send_campaign_attachment(std::int64_t account_id, const std::string& chat_id,
                                                 const std::string& path, const std::string& caption,
                                                 const std::string&) const override {
        // Path and caption share one field, as in "/tmp/a.png|Hello". The last argument is not
        // recorded.
        return record({"attachment", account_id, chat_id, path + "|" + caption});
    }
    // The answer from record() is dropped, so a cancel succeeds even for a chat listed in
    // failures. It still enters the call list and so moves the numbering of later message ids.
    Status cancel_message(std::int64_t account_id, const std::string& chat_id,
                          const std::string& message_id) const override {
        (void)record({"cancel", account_id, chat_id, message_id});
        return ok();
    }

    // Returns a copy made under the lock, so the caller can walk through it without holding the
    // mutex.
    std::vector<Call> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }

private:
    // The call is stored before failures is consulted, so refused sends show up in calls() too.
    // Ids come from the length of the list: the first call answers "91", and if the second is
    // refused the third still answers "93".
    Result<std::string> record(Call call) const {
        std::lock_guard lock(mutex_);
        calls_.push_back(call);
        if (auto it = failures.find(call.chat_id); it != failures.end()) return fail(it->second);
        return "9" + std::to_string(calls_.size());
    }
    // Mutable because the interface's methods are const, yet each of them has to append to the
    // list.
    mutable std::mutex mutex_;
    mutable std::vector<Call> calls_;
};

struct Outcome {
    std::string chat_id;
    bool sent;
    std::string detail;  // the message id, or the error text
};

// A campaign's shape in miniature: one message per recipient, in order, a failure recorded and passed over,
// and a send that is withdrawn when the run is cancelled after it.
std::vector<Outcome> run_campaign(const MessageSender& sender, std::int64_t account_id,
                                  const std::vector<std::string>& chats, const std::string& text,
                                  const std::string& attachment, std::size_t cancel_after) {
    std::vector<Outcome> outcomes;
    for (const auto& chat : chats) {
        // With an attachment the campaign text travels as its caption; an empty attachment path
        // selects the plain text call.
        auto sent = attachment.empty() ? sender.send_campaign_text(account_id, chat, text)
                                       : sender.send_campaign_attachment(account_id, chat, attachment, text, "png");
        outcomes.push_back({chat, sent.has_value(), sent ? *sent : sent.error()});
        // Compared after the outcome is added, so 1 stops after the first chat, whether or not it
        // was sent. The size is at least 1 here, so 0 never matches and the run goes through all
        // chats. A failed send has no message id and therefore nothing to withdraw.
        if (outcomes.size() == cancel_after) {
            if (sent) (void)sender.cancel_message(account_id, chat, *sent);
            break;
        }
    }
    return outcomes;
}

TEST(NarrowInterfaces, a_campaign_like_run_drives_a_fake_sender_without_tdlib) {
    FakeSender sender;
    sender.failures["-100"] = "CONTACT_SYNC_RATE_LIMITED:35";

    struct Case {
        const char* name;
        std::string attachment;
        std::size_t cancel_after;
        std::vector<std::string> expected_kinds;
    };
    // The refused chat comes second in each run, so the uncancelled cases also show that the third
    // chat is still tried. With cancel_after 1 the run ends before the refused chat: one text,
    // then its cancel.
    const std::vector<Case> cases = {
        {"text to everyone", "", 0, {"text", "text", "text"}},
        {"attachment to everyone", "/tmp/a.png", 0, {"attachment", "attachment", "attachment"}},
        {"cancelled after the first", "", 1, {"text", "cancel"}},
    };
    for (const auto& c : cases) {
        FakeSender fresh;
        // Only the scripted failures are carried over. A new sender per case starts with no calls,
        // so the kinds of one case cannot mix with those of another.
        fresh.failures = sender.failures;
        const auto outcomes = run_campaign(fresh, 7, {"501", "-100", "502"}, "Hello", c.attachment, c.cancel_after);
        std::vector<std::string> kinds;
        for (const auto& call : fresh.calls()) {
            kinds.push_back(call.kind);
            EXPECT_EQ(call.account_id, 7) << c.name;
        }
        EXPECT_EQ(kinds, c.expected_kinds) << c.name;
        ASSERT_FALSE(outcomes.empty()) << c.name;
        EXPECT_TRUE(outcomes.front().sent) << c.name;
        // The cancelled case has a single outcome; the other two have three, which makes the
        // indexes 1 and 2 valid.
        if (outcomes.size() > 1) {
            EXPECT_FALSE(outcomes[1].sent) << c.name;
            EXPECT_EQ(outcomes[1].detail, "CONTACT_SYNC_RATE_LIMITED:35") << c.name;
            EXPECT_TRUE(outcomes[2].sent) << c.name;
        }
    }
}

TEST(NarrowInterfaces, the_cancelled_send_names_the_message_the_fake_answered) {
    FakeSender sender;
    const auto outcomes = run_campaign(sender, 3, {"501", "502"}, "Hi", "", 1);
    ASSERT_EQ(outcomes.size(), 1u);
    const auto calls = sender.calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[1].kind, "cancel");
    EXPECT_EQ(calls[1].chat_id, "501");
    // For a cancel, text is the message id, and the outcome's detail is the id the send returned,
    // here "91". Their equality shows that the id was passed on unchanged.
    EXPECT_EQ(calls[1].text, outcomes[0].detail);
}

}  // namespace
}  // namespace qp::telegram
