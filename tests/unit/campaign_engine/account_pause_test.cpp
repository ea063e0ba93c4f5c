// An account that cannot send holds its campaign instead of failing the list.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "campaigns/account_refusal.hpp"
#include "telegram/inner.hpp"
#include "telegram/td_values.hpp"
#include "unit/campaign_engine/engine_fixture.hpp"

namespace qp::campaigns::test {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;

// Two tables check the two sources of a pause: the error text of a send, then the stored account
// states. The match on the text is exact: a trailing blank or a lower-case "unauthorized" gives no
// problem, so a recipient's failure that merely resembles the account's own refusal does not hold
// the whole list.
TEST(AccountRefusal, OnlyTheAccountsOwnRefusalsHoldTheCampaign) {
    struct Case {
        std::string error;
        // The words that complete "Telegram account NAME ...; the campaign is paused.", or nothing
        // when the error is no reason to hold the campaign.
        std::optional<std::string_view> problem;
    };
    const std::vector<Case> cases = {
        {telegram::kNotConnectedText, "is not connected"},
        {"Telegram account is not connected to TDLib.", "is not connected"},
        {std::string(telegram::kRequestFailedPrefix) + "Unauthorized", "is not signed in"},
        {telegram::kAccountNotFound, "is no longer available"},
        // The recipient's own refusals, and texts that only look alike.
        {"CONTACT_SYNC_FAILED:USER_PRIVACY_RESTRICTED", std::nullopt},
        {"CONTACT_SYNC_FAILED:INPUT_USER_DEACTIVATED", std::nullopt},
        {"CONTACT_SYNC_FAILED:USER_IS_BLOCKED", std::nullopt},
        {"CONTACT_SYNC_FAILED:Unauthorized ", std::nullopt},
        {"CONTACT_SYNC_FAILED:unauthorized", std::nullopt},
        {"USERNAME_NOT_OCCUPIED", std::nullopt},
        {"CONTACT_SYNC_RATE_LIMITED:30", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& row : cases) EXPECT_EQ(account_refusal(row.error), row.problem) << row.error;

    struct State {
        std::string authorization;
        std::string connection;
        std::optional<std::string_view> problem;
    };
    // Sign-in is judged before the connection: "initializing" with "connecting" is told as "is not
    // signed in", while "connecting" beside "ready" is told as "is not connected". "updating"
    // counts as connected.
    const std::vector<State> states = {
        {"ready", "connected", std::nullopt},
        {"ready", "updating", std::nullopt},
        {"ready", "connecting", "is not connected"},
        {"ready", "waiting_for_network", "is not connected"},
        {"ready", "disconnected", "is not connected"},
        {"initializing", "connecting", "is not signed in"},
        {"closed", "disconnected", "is not signed in"},
        {"logging_out", "disconnecting", "is not signed in"},
    };
    for (const auto& row : states) {
        // A new account for each row, so nothing carried over from the row before can decide the
        // answer.
        telegram::TelegramAccount account;
        account.authorization_state = row.authorization;
        account.connection_state = row.connection;
        EXPECT_EQ(account_state_problem(account), row.problem) << row.authorization << " " << row.connection;
    }
    EXPECT_EQ(account_pause_text("Sales", "is not connected"),
              "Telegram account Sales is not connected; the campaign is paused.");
}

class AccountDrop : public EngineTest {
protected:
    // Changes the stored row directly, over a connection of its own, so a send script can call it
    // while a campaign runs. The values go into the SQL as they are and must hold no single quote.
    void set_account(const std::string& authorization, const std::string& connection) {
        exec(fmt::format("UPDATE telegram_accounts SET authorization_state = '{}', connection_state = '{}' WHERE id = {}",
                         authorization, connection, account_));
    }
};

// Each row takes one campaign of six through a drop and a resume: the first send succeeds, the
// account goes, the campaign must pause with five recipients untouched, and the resume must reach
// just those five.
TEST_F(AccountDrop, AnAccountThatDropsAfterTheFirstSendPausesAndResumesWithEveryoneOnce) {
    struct Case {
        std::string name;
        // What the runtime shows once the account is gone: the stored states, and the refusal of a send.
        std::string authorization;
        std::string connection;
        // What a send after the drop would answer. Nothing means it would succeed, so in those
        // rows the pause has to come from the stored states, before a second message goes out.
        std::optional<std::string> refusal;
        std::string problem;
    };
    // Stored states win over the refusal: "logged out" refuses with the not-connected text, yet
    // the pause must say "is not signed in" because the stored state is "closed". The last two
    // rows keep "ready" and "connected", so there the refusal alone names the problem.
    const std::vector<Case> cases = {
        {"logged out", "closed", "disconnected", std::string(telegram::kNotConnectedText), "is not signed in"},
        {"not connected", "ready", "waiting_for_network", std::nullopt, "is not connected"},
        {"not ready", "initializing", "connecting", std::nullopt, "is not signed in"},
        {"gone from the runtime", "ready", "connected", std::string(telegram::kNotConnectedText), "is not connected"},
        {"restored session not signed in yet", "ready", "connected", "CONTACT_SYNC_FAILED:Unauthorized",
         "is not signed in"},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        // Undoes the drop of the row before.
        set_account("ready", "connected");
        std::vector<std::string> names;
        // "logged out" gives log1 to log6. Two rows share the names not1 to not6, so the later
        // checks count from a baseline rather than search by name.
        for (int k = 1; k <= 6; ++k) names.push_back(fmt::format("{}{}", row.name.substr(0, 3), k));
        for (auto& name : names) std::replace(name.begin(), name.end(), ' ', '_');
        const auto id = campaign("Hi", names, 2, 2);
        // Sends and notices pile up over the rows; the sizes now mark where this campaign's begin.
        const auto before = telegram_.sent().size();
        const auto notices = notifier_.shown().size();
        std::atomic<bool> dropped{false};
        // Runs inside the fake's send with its mutex held, so it must not call sent() or hold(),
        // which take the same mutex. It refers to `dropped` and `row`, and so is taken out again
        // before the row ends.
        telegram_.script = [&](const SentPart&) -> std::optional<std::string> {
            if (!dropped.exchange(true)) {
                // The first send goes out; the account drops right after it.
                set_account(row.authorization, row.connection);
                return std::nullopt;
            }
            return row.refusal;
        };
        ASSERT_TRUE(service().start(id));
        // Stops as well when the worker ends without a pause, so a wrong outcome shows in the next
        // check instead of after all of drive's rounds.
        ASSERT_TRUE(drive([&] { return status(id) == "paused" || !service().worker_running(id); },
                          std::chrono::milliseconds(1)));
        ASSERT_EQ(status(id), "paused") << recipients(id);
        // The recipient whose send was refused stays pending rather than failed, which leaves it
        // for the resume.
        EXPECT_EQ(recipients(id), "sent pending pending pending pending pending");
        const auto text = "warning|paused|Telegram account Sales desk " + row.problem + "; the campaign is paused.";
        const auto all = logs(id);
        EXPECT_EQ(std::count(all.begin(), all.end(), text), 1) << ::testing::PrintToString(all);
        for (const auto& line : all) EXPECT_THAT(line, Not(HasSubstr("recipient_failed")));
        // The notice and the event follow the committed pause.
        const auto told = [&] {
            std::vector<std::string> titles;
            for (auto k = notices; k < notifier_.shown().size(); ++k) titles.push_back(notifier_.shown()[k].title);
            bool paused_event = false;
            // No baseline is needed here: the campaign's id tells its events from those of earlier
            // rows.
            for (const auto& event : events_.events()) {
                const auto& record = event.payload["campaign"];
                if (record["id"] == id && record["status"] == "paused") paused_event = true;
            }
            return paused_event && std::find(titles.begin(), titles.end(), "Campaign paused") != titles.end();
        };
        EXPECT_TRUE(drive(told, std::chrono::milliseconds(1)));
        EXPECT_EQ(column(id, "pause_requested"), "1");

        // Signed in again: the resume goes on with the second recipient, and nobody hears twice.
        set_account("ready", "connected");
        // Without this, the rows that carry a refusal would have their sends refused again after
        // the resume.
        telegram_.script = nullptr;
        ASSERT_TRUE(service().resume(id));
        ASSERT_TRUE(finish(id));
        EXPECT_EQ(status(id), "completed");
        // The fake does not list refused sends, so six entries in recipient order show that the
        // first message was not repeated and nobody was left out.
        const auto sent = telegram_.sent();
        std::vector<std::string> chats;
        for (auto k = before; k < sent.size(); ++k) chats.push_back(sent[k].chat);
        std::vector<std::string> expected;
        for (const auto& name : names) expected.push_back("chat:" + name);
        EXPECT_EQ(chats, expected);
        auto [stored, recount] = counters(id);
        EXPECT_EQ(stored, recount);
    }
}

// The counterpart: a refusal that belongs to one recipient marks that recipient failed, and the
// campaign goes on to the next without a pause.
TEST_F(AccountDrop, TheRecipientsOwnRefusalsStayItsFailures) {
    for (const std::string refusal : {"CONTACT_SYNC_FAILED:USER_PRIVACY_RESTRICTED",
                                      "CONTACT_SYNC_FAILED:INPUT_USER_DEACTIVATED"}) {
        SCOPED_TRACE(refusal);
        // The length of the text keeps the names of the two rounds apart: 43 characters give r43a
        // and r43b, 42 give r42a and r42b.
        const auto id = campaign("Hi", {"r" + std::to_string(refusal.size()) + "a", "r" + std::to_string(refusal.size()) + "b"});
        telegram_.script = [&](const SentPart& part) -> std::optional<std::string> {
            // The chat is "chat:r43a" by now, so the suffix picks the first recipient.
            if (part.chat.ends_with("a")) return refusal;
            return std::nullopt;
        };
        ASSERT_TRUE(service().start(id));
        ASSERT_TRUE(finish(id));
        EXPECT_EQ(recipients(id), "failed sent");
        EXPECT_EQ(status(id), "partially_completed");
        for (const auto& line : logs(id)) EXPECT_THAT(line, Not(HasSubstr("|paused|")));
        telegram_.script = nullptr;
    }
}

}  // namespace
}  // namespace qp::campaigns::test
