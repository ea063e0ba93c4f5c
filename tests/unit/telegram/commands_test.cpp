// The account commands through the real dispatcher, against the TDLib double.
#include <gtest/gtest.h>

#include <future>

#include <fmt/format.h>

#include "app/commands.hpp"
#include "app/runtime.hpp"
#include "commands/dispatcher.hpp"
#include "commands/telegram_commands.hpp"
#include "service_fixture.hpp"
#include "state/app_state.hpp"
#include "telegram/account_secrets.hpp"

namespace qp::telegram {
namespace {

using test::eventually;

// Runs command calls the way the app does: JSON text goes in by name, the dispatcher decodes it,
// the handler works on the shared AppState, and a Result comes back. A test has to call
// start_commands() before call(), because dispatcher_ is null until then.
class TelegramCommands : public test::ServiceTest {
protected:
    // Builds the services in dependency order: start_with_double() comes first because campaigns
    // and the state dereference service, and bots need the finished ai service. Each result is
    // checked before it is dereferenced in the AppState.
    void start_commands() {
        start_with_double();
        auto update = update::UpdateRuntime::create();
        auto ai = ai::AiService::initialize(shell, *database, *logger, update);
        ASSERT_TRUE(ai) << ai.error();
        auto campaigns = campaigns::CampaignService::initialize(shell, *database, *service, *logger, update);
        ASSERT_TRUE(campaigns) << campaigns.error();
        auto bots = bots::BotService::initialize(shell, *database, *logger, *ai, update);
        ASSERT_TRUE(bots) << bots.error();
        // shell and runtime_ go in by address, so both have to outlive the state and whatever
        // shares it.
        state_ = std::make_shared<const state::AppState>(
            state::AppState{*database, *logger, update, *ai, *service, *campaigns, *bots, &shell, &runtime_});
        dispatcher_ = std::make_unique<commands::Dispatcher>(executor_, state_);
        commands::register_telegram_commands(*dispatcher_);
    }

    // Takes things down in the reverse order of their use. The runtime stops before the dispatcher
    // whose handlers run on it goes away, and the state is released before the base class tears
    // down what the state was built from.
    void TearDown() override {
        runtime_.stop();
        dispatcher_.reset();
        state_.reset();
        ServiceTest::TearDown();
    }

    // Turns the callback reply into a blocking call. The lambda holds answer by reference, which
    // works because get() keeps this frame alive until the reply is set. There is no timeout, so a
    // command that never replies hangs the test, and a second reply would throw because a promise
    // takes one value.
    Result<Json> call(const std::string& name, const std::string& body = "{}") {
        std::promise<Result<Json>> answer;
        auto future = answer.get_future();
        EXPECT_TRUE(dispatcher_->dispatch(name, body, [&answer](Result<Json> result) { answer.set_value(std::move(result)); }));
        return future.get();
    }

    // Has to be declared before executor_, which is constructed from it; members are also
    // destroyed in reverse order, so the executor goes first.
    app::Runtime runtime_{2, 1};
    app::RuntimeExecutor executor_{runtime_};
    std::shared_ptr<const state::AppState> state_;
    std::unique_ptr<commands::Dispatcher> dispatcher_;
};

TEST_F(TelegramCommands, arguments_are_decoded_strictly_before_anything_runs) {
    start_commands();
    const auto account = add_account("Desk");
    struct Case {
        const char* command;
        std::string body;
        std::string error;
    };
    // An error in a plain argument names that argument, while one inside the login input is
    // reported against `input`, which is decoded as one value. A quoted number is a wrong type;
    // 3000000000 is a number but exceeds the i32 maximum of 2147483647, so it is an invalid value
    // instead.
    const std::vector<Case> cases = {
        {"submit_telegram_phone", R"({"accountId":1})",
         "invalid args `phoneNumber` for command `submit_telegram_phone`: command submit_telegram_phone missing required key phoneNumber"},
        {"submit_telegram_code", R"({"accountId":"1","code":"1"})",
         "invalid args `accountId` for command `submit_telegram_code`: invalid type: string \"1\", expected i64"},
        {"begin_telegram_login", R"({"input":{"label":"Desk","apiId":"12345678","apiHash":"0123456789abcdef"}})",
         "invalid args `input` for command `begin_telegram_login`: invalid type: string \"12345678\", expected i32"},
        {"begin_telegram_login", R"({"input":{"label":"Desk","apiId":3000000000,"apiHash":"0123456789abcdef"}})",
         "invalid args `input` for command `begin_telegram_login`: invalid value: integer `3000000000`, expected i32"},
        {"begin_telegram_login", R"({"input":{"label":"Desk","apiHash":"0123456789abcdef"}})",
         "invalid args `input` for command `begin_telegram_login`: missing field `apiId`"},
        {"begin_telegram_login", R"({"input":"Desk"})",
         "invalid args `input` for command `begin_telegram_login`: invalid type: string \"Desk\", expected struct BeginTelegramLoginInput"},
        {"begin_telegram_login", R"({"input":{"label":"a","label":"b","apiId":1,"apiHash":"0123456789abcdef"}})",
         "invalid args `input` for command `begin_telegram_login`: duplicate field `label`"},
    };
    for (const auto& c : cases) {
        auto answer = call(c.command, c.body);
        ASSERT_FALSE(answer) << c.body;
        EXPECT_EQ(answer.error(), c.error);
    }
    // Decoding failed before any handler had an effect: the double received no request, and the
    // table still holds only the row added above, although five of the cases were login attempts.
    EXPECT_TRUE(world.control().requests().empty());
    EXPECT_EQ(AccountStore(*database).list()->size(), 1u);
    (void)account;
}

TEST_F(TelegramCommands, begin_telegram_login_makes_the_row_both_secrets_and_a_private_session_directory) {
    start_commands();
    // This hash has 15 characters. It decodes as a string and is refused by the command's own
    // check, so the message lacks the "invalid args" prefix; the 16-character hash used in the
    // next test is accepted.
    EXPECT_EQ(call("begin_telegram_login", R"({"input":{"label":"Main","apiId":1,"apiHash":"0123456789abcde"}})").error(),
              "Enter a valid Telegram API hash.");
    EXPECT_TRUE(AccountStore(*database).list()->empty());

    // The spaces around the label and the hash are deliberate: the answer must carry "Main", and
    // the keychain must hold the hash without them.
    auto created = call("begin_telegram_login",
                        R"({"input":{"label":"  Main  ","apiId":12345678,"apiHash":" 0123456789abcdef0123456789abcdef "}})");
    ASSERT_TRUE(created) << created.error();
    EXPECT_EQ((*created)["localLabel"], "Main");
    EXPECT_EQ((*created)["authorizationState"], "initializing");
    EXPECT_EQ((*created)["connectionState"], "connecting");
    EXPECT_EQ((*created)["isActive"], true);
    const std::string uuid = (*created)["accountUuid"];
    // The same uuid names the session directory and both keychain entries, so all three can be
    // found from the row.
    EXPECT_TRUE(is_account_uuid(uuid)) << uuid;
    const auto session = dir.path() / "telegram" / uuid;
    EXPECT_EQ((*created)["sessionDirectory"], session.string());
    // The comparison is exact: read, write and execute for the owner (0700), and no bit for group
    // or others.
    EXPECT_EQ(std::filesystem::status(session).permissions(), std::filesystem::perms::owner_all);

    const auto hash = keychain->find("com.quillpost.desktop.telegram", "telegram-api-hash-" + uuid).value();
    EXPECT_EQ(hash, "0123456789abcdef0123456789abcdef");
    const auto key = keychain->find("com.quillpost.desktop.telegram", "tdlib-database-" + uuid).value().value_or("");
    // 44 characters is Base64 for 32 bytes: ten groups of three bytes give 40 characters, and the
    // last two bytes give three more plus one '='. The first character outside the alphabet must
    // therefore be at index 43. A missing entry becomes "" above and fails here.
    ASSERT_EQ(key.size(), 44u);
    EXPECT_EQ(key.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"), 43u);
    EXPECT_EQ(key.back(), '=');
    // Neither secret is in the answer.
    EXPECT_EQ(created->dump().find("0123456789abcdef0123456789abcdef"), std::string::npos);
    EXPECT_EQ(created->dump().find(key), std::string::npos);
    // One row only, so the refused attempt left no audit entry. The doubled braces are fmt
    // escapes: for id 1 the text is telegram_account_added {"accountId":1}.
    EXPECT_EQ(audit_rows(), (std::vector<std::string>{
                                fmt::format(R"(telegram_account_added {{"accountId":{}}})", (*created)["id"].get<std::int64_t>())}));
}

// Takes one account from login to removal, with a second one beside it for the active switch. The
// steps build on each other, so their order matters.
TEST_F(TelegramCommands, the_account_commands_drive_the_service) {
    start_commands();
    auto status = call("telegram_runtime_status");
    ASSERT_TRUE(status);
    EXPECT_EQ((*status)["available"], true);
    EXPECT_EQ((*status)["libraryPath"], test::fake_library().string());

    // Both the object and the array form of the input are accepted; numbers, not strings.
    auto created = call("begin_telegram_login", R"({"input":{"label":" Desk ","apiId":12345678,"apiHash":"0123456789abcdef"}})");
    ASSERT_TRUE(created) << created.error();
    EXPECT_EQ((*created)["localLabel"], "Desk");
    EXPECT_FALSE(created->contains("apiId"));
    const auto id = (*created)["id"].get<std::int64_t>();
    // In the array form the fields go by position: label, apiId, apiHash.
    auto other = call("begin_telegram_login", R"({"input":["Other",5,"0123456789abcdef"]})");
    ASSERT_TRUE(other) << other.error();
    const auto other_id = (*other)["id"].get<std::int64_t>();

    // A null answer does not mean that the new state is stored already. Each sign-in step
    // therefore waits for the row to reach the expected state before the next command is sent.
    EXPECT_EQ(call("reconnect_telegram_account", fmt::format(R"({{"accountId":{}}})", id)).value(), Json(nullptr));
    QP_WAIT_STATE(id, "wait_phone_number");
    EXPECT_EQ(call("submit_telegram_phone", fmt::format(R"({{"accountId":{},"phoneNumber":"+60123456789"}})", id)).value(),
              Json(nullptr));
    QP_WAIT_STATE(id, "wait_code");
    EXPECT_EQ(call("submit_telegram_code", fmt::format(R"({{"accountId":{},"code":"12345"}})", id)).value(), Json(nullptr));
    QP_WAIT_STATE(id, "wait_registration");
    EXPECT_EQ(call("register_telegram_user", fmt::format(R"({{"accountId":{},"firstName":"Ana","lastName":""}})", id)).value(),
              Json(nullptr));
    QP_WAIT_STATE(id, "ready");
    // The profile (user id, name) is stored by its own answer after "ready"; the lists below compare whole rows.
    ASSERT_TRUE(eventually([&] { return row(id).telegram_user_id.has_value(); }));

    auto renamed = call("rename_telegram_account", fmt::format(R"({{"accountId":{},"label":"  Front desk "}})", id));
    ASSERT_TRUE(renamed);
    EXPECT_EQ((*renamed)["localLabel"], "Front desk");
    EXPECT_EQ(call("rename_telegram_account", R"({"accountId":999,"label":"x"})").error(), "Telegram account was not found.");

    // The answer is the whole list with the newly active account first, although it was created
    // second.
    auto list = call("set_active_telegram_account", fmt::format(R"({{"accountId":{}}})", other_id));
    ASSERT_TRUE(list);
    ASSERT_EQ(list->size(), 2u);
    EXPECT_EQ((*list)[0]["id"], other_id);
    EXPECT_EQ((*list)[0]["isActive"], true);
    EXPECT_EQ(call("list_telegram_accounts").value(), *list);

    // After a logout TDLib closes the client; the next status call gives the account a new one.
    EXPECT_EQ(call("logout_telegram_account", fmt::format(R"({{"accountId":{}}})", id)).value(), Json(nullptr));
    ASSERT_TRUE(eventually([&] { return !service->client_id(id); }));
    ASSERT_TRUE(call("telegram_runtime_status"));
    EXPECT_TRUE(service->client_id(id));
    // The new client starts signing in from the beginning, so the row no longer says "ready".
    EXPECT_EQ(row(id).authorization_state, "initializing");

    EXPECT_EQ(call("remove_telegram_account", fmt::format(R"({{"accountId":{}}})", id)).value(), Json(nullptr));
    EXPECT_EQ(AccountStore(*database).find(id).error(), "Telegram account was not found.");
    // The payload is compared as a whole: the removal event carries the id and no account data.
    EXPECT_TRUE(events.wait_for([&](const test::RecordedEvent& e) {
        return e.name == "telegram-account-status" && e.payload == Json{{"removedAccountId", id}};
    }));
}

}  // namespace
}  // namespace qp::telegram
