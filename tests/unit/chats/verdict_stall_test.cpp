// Sends waiting for Telegram's verdict hold no thread: 32 chat texts whose verdicts the TDLib double
// withholds, and meanwhile reading a chat, listing chats, downloading a file, exporting contacts and backing
// up the store all answer. Once the verdicts come, each send answers its own, once. The real dispatcher, the
// application's runtime with its production pool, and the Telegram service over the double.
#include <gtest/gtest.h>

#include <future>
#include <map>
#include <mutex>

#include "app/commands.hpp"
#include "app/runtime.hpp"
#include "commands/chat_action_commands.hpp"
#include "commands/chat_commands.hpp"
#include "commands/chat_file_commands.hpp"
#include "commands/contact_file_commands.hpp"
#include "commands/data_commands.hpp"
#include "commands/dispatcher.hpp"
#include "state/app_state.hpp"
#include "support/temp_dir.hpp"
#include "unit/chats/workspace_fixture.hpp"

namespace qp::chats {
namespace {

using namespace std::chrono_literals;
using telegram::test::eventually;

// Each send gets its own chat, numbered from kFirstTarget: 1000 to 1031. The chat that is read
// meanwhile has to lie outside that range.
constexpr int kSends = 32;
constexpr std::int64_t kFirstTarget = 1000;
constexpr std::int64_t kReadChat = 77;
// Long enough that a stuck command shows as a failure rather than as a slow pass.
constexpr auto kAnswerDeadline = 30s;

// Builds the application's services around the Telegram double and drives them through the
// dispatcher by command name, as JSON text in and a callback out. A test therefore covers the
// whole way of a command, including the pool it runs on.
class VerdictStall : public test::WorkspaceTest {
protected:
    void SetUp() override {
        WorkspaceTest::SetUp();
        // A fatal failure in the base SetUp returns only from there, so it has to be checked
        // before its members are used. The same goes for start_accounts below.
        if (HasFatalFailure()) return;
        start_accounts(std::chrono::seconds(90), [this](telegram::ServiceOptions& options) {
            // The service hands its follow-up work to the same runtime that runs the commands.
            // Sends and other commands thus compete for one pool, which is the condition under
            // test.
            options.continuations = [this](std::function<void()> job) { runtime_.post_blocking(std::move(job)); };
        });
        if (HasFatalFailure()) return;
        world.call({{"op", "set_state"},
                    {"client_id", client(a.id)},
                    {"files_directory", (std::filesystem::path(a.session_directory) / "files").string()}});
        // The order matters: the bot service takes the AI service, and the state below takes all
        // three. A local may share its namespace's name because C++ considers only namespaces and
        // types before a double colon.
        auto ai = ai::AiService::initialize(shell, *database, *logger, update);
        ASSERT_TRUE(ai) << ai.error();
        auto campaigns = campaigns::CampaignService::initialize(shell, *database, *service, *logger, update);
        ASSERT_TRUE(campaigns) << campaigns.error();
        auto bots = bots::BotService::initialize(shell, *database, *logger, *ai, update);
        ASSERT_TRUE(bots) << bots.error();
        state_ = std::make_shared<const state::AppState>(
            state::AppState{*database, *logger, update, *ai, *service, *campaigns, *bots, &shell, &runtime_});
        // Commands are found by name, so each group used by the test has to be registered before
        // the first dispatch.
        dispatcher_ = std::make_unique<commands::Dispatcher>(executor_, state_);
        commands::register_chat_commands(*dispatcher_);
        commands::register_chat_action_commands(*dispatcher_);
        commands::register_chat_file_commands(*dispatcher_);
        commands::register_contact_file_commands(*dispatcher_);
        commands::register_data_commands(*dispatcher_);
    }

    // The runtime stops first, while the dispatcher and the state its jobs may use still exist.
    // The base fixture comes last because the state was built from its database and services.
    void TearDown() override {
        runtime_.stop();
        dispatcher_.reset();
        state_.reset();
        WorkspaceTest::TearDown();
    }

    std::future<Result<Json>> dispatch(const std::string& name, const nlohmann::json& args) {
        // Shared with the callback, so the promise lives until the answer comes, long after this
        // function has returned. A promise can be set just once, which suits commands expected to
        // answer once; the sends collect their answers differently.
        auto answer = std::make_shared<std::promise<Result<Json>>>();
        auto future = answer->get_future();
        EXPECT_TRUE(dispatcher_->dispatch(name, args.dump(), [answer](Result<Json> result) {
            answer->set_value(std::move(result));
        }));
        return future;
    }

    // Answers within the deadline, or a failure naming the command.
    Result<Json> answer_of(const std::string& name, std::future<Result<Json>>& answer) {
        // Waiting with a limit comes before get(), which would block without end on a command that
        // is stuck. Giving up is harmless: a future from a promise does not wait in its
        // destructor.
        if (answer.wait_for(kAnswerDeadline) != std::future_status::ready) return fail(name + " never answered");
        return answer.get();
    }

    // The executor is built from the runtime, so the runtime has to be declared before it; members
    // are constructed in the order of declaration.
    app::Runtime runtime_;
    app::RuntimeExecutor executor_{runtime_};
    std::shared_ptr<const state::AppState> state_;
    std::unique_ptr<commands::Dispatcher> dispatcher_;
};

// The sends go first and are confirmed to have reached the double. Then the five other commands
// run while the verdicts are held back, and only after they have answered are the verdicts
// released.
TEST_F(VerdictStall, sends_waiting_for_verdicts_leave_reading_listing_downloading_exporting_and_backups_answering) {
    for (int k = 0; k < kSends; ++k) add_chat(chat(kFirstTarget + k, "Customer " + std::to_string(k), private_type(kFirstTarget + k), 100 + k));
    add_chat(chat(kReadChat, "Reader", private_type(kReadChat), 10));
    add_messages(kReadChat, {text_message(5, "earlier", 10)});
    // Gives the double a file that downloads completely. The download command below asks for the
    // same id, 15.
    ASSERT_TRUE(world.call({{"op", "add_file"}, {"file_id", 15}, {"name", "file_15.jpg"}, {"size", 3000}, {"outcome", "complete"}})
                    .value("ok", false));
    // This has to precede the sends: from here on the double accepts a message but reports neither
    // success nor failure.
    world.call({{"op", "send_outcome"}, {"outcome", "none"}});

    // Each send's answers, by chat: a send answered twice would show two.
    std::mutex mutex;
    // Callbacks may run on the runtime's threads, so both they and the test take the mutex before
    // touching this map.
    std::map<std::int64_t, std::vector<Result<Json>>> answers;
    for (int k = 0; k < kSends; ++k) {
        const auto chat_id = kFirstTarget + k;
        EXPECT_TRUE(dispatcher_->dispatch(
            "send_chat_text",
            nlohmann::json{{"accountId", a.id}, {"chatId", std::to_string(chat_id)}, {"text", "Hello " + std::to_string(k)}}.dump(),
            [&mutex, &answers, chat_id](Result<Json> result) {
                std::lock_guard lock(mutex);
                answers[chat_id].push_back(std::move(result));
            }));
    }
    // Every send reaches the double at once, none held back behind another's verdict.
    ASSERT_TRUE(eventually([&] { return sent_requests("sendMessage").size() == kSends; }))
        << sent_requests("sendMessage").size();

    nlohmann::json query = {{"list", "main"}, {"search", ""}, {"unreadOnly", false}, {"chatType", ""}, {"favouritesOnly", false}};
    // Outside the application's data folder, where exports and backups may go.
    const qp::test::TempDir elsewhere("verdict-stall-out");
    const auto exported = elsewhere.path() / "contacts.csv";
    const auto backup = elsewhere.path() / "backup.sqlite3";
    // All five commands are dispatched before the first answer is awaited, so they are under way
    // together on top of the 32 waiting sends.
    std::vector<std::pair<std::string, std::future<Result<Json>>>> meanwhile;
    meanwhile.emplace_back("history", dispatch("get_chat_history", {{"accountId", a.id}, {"chatId", std::to_string(kReadChat)}, {"limit", 10}}));
    meanwhile.emplace_back("chat list", dispatch("list_workspace_chats", {{"query", query}}));
    meanwhile.emplace_back("download", dispatch("download_chat_attachment", {{"accountId", a.id}, {"fileId", 15}}));
    meanwhile.emplace_back("export", dispatch("export_contacts", {{"request", {{"path", exported.string()}, {"format", "csv"},
                                                                               {"fields", {"phone_number"}}}}}));
    meanwhile.emplace_back("backup", dispatch("create_database_backup", {{"path", backup.string()}}));
    // Awaited one after the other, each with its own deadline. The name identifies the command
    // that failed or stayed silent.
    for (auto& [name, future] : meanwhile) {
        const auto answer = answer_of(name, future);
        EXPECT_TRUE(answer) << name << ": " << answer.error();
    }
    {
        // Shows that the commands above really ran during the wait. Had a send been answered
        // early, their success would prove nothing about waiting sends.
        std::lock_guard lock(mutex);
        EXPECT_TRUE(answers.empty()) << "a send answered before its verdict";
    }
    EXPECT_TRUE(std::filesystem::exists(exported));
    EXPECT_TRUE(std::filesystem::exists(backup));

    // The count released equals the number of sends, so each of them was still waiting at this
    // point.
    EXPECT_EQ(world.call({{"op", "release_verdicts"}})["released"], kSends);
    ASSERT_TRUE(eventually([&] {
        // The condition runs repeatedly on the test's thread while callbacks fill the map, so each
        // look takes the lock anew and gives it back in between.
        std::lock_guard lock(mutex);
        return answers.size() == kSends;
    }));
    std::lock_guard lock(mutex);
    // The size of the map only shows that each chat got some answer; the length of each vector
    // shows that it got exactly one.
    for (const auto& [chat_id, got] : answers) {
        ASSERT_EQ(got.size(), 1u) << chat_id;
        ASSERT_TRUE(got[0]) << chat_id << ": " << got[0].error();
        EXPECT_EQ((*got[0])["chatId"], std::to_string(chat_id));
        // The text is worked out from the chat id: chat 1005 must answer "Hello 5". An answer
        // delivered to another send's callback would fail here or on the chat id.
        EXPECT_EQ((*got[0])["fullText"], "Hello " + std::to_string(chat_id - kFirstTarget));
        EXPECT_EQ((*got[0])["isRead"], true);
    }
}

}  // namespace
}  // namespace qp::chats
