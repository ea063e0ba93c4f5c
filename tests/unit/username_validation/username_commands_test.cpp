// The username commands through the real dispatcher and runtime, registered as the application registers them.
#include "commands/username_commands.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <stdexcept>

#include "telegram/account_store.hpp"
#include "unit/commands/shell_fixture.hpp"

namespace qp::commands {
namespace {

using ::testing::HasSubstr;

// The whole application in-process: the commands are reached by name, as the page reaches them.
class UsernameCommands : public test::ShellFixture {
protected:
    void TearDown() override {
        set_username_command_fault(nullptr);
        ShellFixture::TearDown();
    }

    Result<Json> call(const std::string& name, const Json& args) { return ShellFixture::call(name, args.dump()); }
};

TEST_F(UsernameCommands, validate_username_file_answers_the_report_or_the_checks_error) {
    const auto path = root_ / "list.txt";
    std::ofstream(path) << "Username\n@alice_01\nab\n";
    auto report = call("validate_username_file", {{"path", path.string()}});
    ASSERT_TRUE(report) << report.error();
    EXPECT_EQ((*report)["fileName"], "list.txt");
    EXPECT_EQ((*report)["checked"], 2);
    EXPECT_EQ((*report)["items"][0]["username"], "alice_01");

    auto unsupported = call("validate_username_file", {{"path", (root_ / "com.quillpost.desktop").string()}});
    ASSERT_FALSE(unsupported);
    EXPECT_EQ(unsupported.error(), "USERNAME_FILE_TYPE_UNSUPPORTED");

    auto no_path = call("validate_username_file", Json::object());
    ASSERT_FALSE(no_path);
    EXPECT_THAT(no_path.error(), HasSubstr("`path`"));
}

// The name is judged before the account is read; only a valid name can find an account missing, and
// an account that is not online is answered without asking Telegram.
TEST_F(UsernameCommands, resolve_telegram_username_decides_before_telegram_is_asked) {
    auto invalid = call("resolve_telegram_username", {{"accountId", 999}, {"username", "ab"}});
    ASSERT_TRUE(invalid) << invalid.error();
    EXPECT_EQ(invalid->dump(), R"({"username":"ab","status":"invalid","detailCode":"invalid_format"})");

    auto missing = call("resolve_telegram_username", {{"accountId", 999}, {"username", "https://t.me/valid_name"}});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "Telegram account was not found.");

    telegram::AccountStore accounts(database());
    auto account = accounts.create("00000000-0000-4000-8000-000000000001", 12345, "Desk", (root_ / "telegram").string());
    ASSERT_TRUE(account) << account.error();
    ASSERT_TRUE(accounts.update_state(account->id, std::string("ready"), std::string("disconnected"), std::nullopt, std::nullopt));
    auto offline = call("resolve_telegram_username", {{"accountId", account->id}, {"username", "@Valid_Name"}});
    ASSERT_TRUE(offline) << offline.error();
    EXPECT_EQ(offline->dump(), R"({"username":"Valid_Name","status":"error","detailCode":"account_unavailable"})");
}

TEST_F(UsernameCommands, a_job_that_fails_abnormally_answers_its_prefix) {
    set_username_command_fault([](std::string_view command) { throw std::runtime_error("worker lost during " + std::string(command)); });
    const auto path = root_ / "list.txt";
    std::ofstream(path) << "alice_01\n";
    auto validation = call("validate_username_file", {{"path", path.string()}});
    ASSERT_FALSE(validation);
    EXPECT_EQ(validation.error(), "USERNAME_VALIDATION_FAILED:worker lost during validate_username_file");
    auto resolution = call("resolve_telegram_username", {{"accountId", 1}, {"username", "alice_01"}});
    ASSERT_FALSE(resolution);
    EXPECT_EQ(resolution.error(), "USERNAME_RESOLUTION_FAILED:worker lost during resolve_telegram_username");
}

}  // namespace
}  // namespace qp::commands
