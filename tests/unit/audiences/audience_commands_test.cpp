// The seven saved-audience commands through the real dispatcher and runtime, on a real store.
#include "commands/audience_commands.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>

#include "app/commands.hpp"
#include "app/runtime.hpp"
#include "commands/args.hpp"
#include "commands/dispatcher.hpp"
#include "platform/recording_desktop.hpp"
#include "state/app_state.hpp"
#include "support/temp_dir.hpp"

namespace qp::commands {
namespace {

using ::testing::ElementsAre;
using ::testing::StartsWith;

class AudienceCommands : public ::testing::Test {
protected:
    void SetUp() override {
        shell_.data_directory = root_ / "data";
        shell_.opener = &opener_;
        shell_.events = &events_;
        auto database = db::Database::initialize(shell_.data_directory);
        ASSERT_TRUE(database) << database.error();
        auto logger = logging::DiagnosticLogger::initialize(shell_.data_directory);
        ASSERT_TRUE(logger) << logger.error();
        auto update = update::UpdateRuntime::create();
        auto ai = ai::AiService::initialize(shell_, *database, *logger, update);
        ASSERT_TRUE(ai) << ai.error();
        telegram::ServiceOptions options;
        options.executable_path = root_ / "no-tdlib-here" / "quillposter";
        auto telegram = telegram::TelegramService::initialize(shell_, *database, *logger, shell_.data_directory, options);
        auto campaigns = campaigns::CampaignService::initialize(shell_, *database, telegram, *logger, update);
        ASSERT_TRUE(campaigns) << campaigns.error();
        auto bots = bots::BotService::initialize(shell_, *database, *logger, *ai, update);
        ASSERT_TRUE(bots) << bots.error();
        state_ = std::make_shared<const state::AppState>(
            state::AppState{*database, *logger, update, *ai, telegram, *campaigns, *bots, &shell_, &runtime_});
        dispatcher_ = std::make_unique<Dispatcher>(executor_, state_);
        app::register_all_commands(*dispatcher_);
    }

    void TearDown() override {
        runtime_.stop();
        dispatcher_.reset();
        state_.reset();
    }

    Result<Json> call_text(const std::string& name, const std::string& body) {
        std::promise<Result<Json>> answer;
        auto future = answer.get_future();
        EXPECT_TRUE(dispatcher_->dispatch(name, body, [&answer](Result<Json> result) {
            answer.set_value(std::move(result));
        }));
        return future.get();
    }
    Json ok(const std::string& name, const std::string& body) {
        auto answer = call_text(name, body);
        EXPECT_TRUE(answer) << name << " " << body << ": " << answer.error();
        return answer.value_or(Json());
    }
    std::string error(const std::string& name, const std::string& body) {
        auto answer = call_text(name, body);
        EXPECT_FALSE(answer) << name << " " << body << " answered " << answer.value_or(Json()).dump();
        return answer ? std::string() : answer.error();
    }

    test::TempDir temp_{"audience-commands"};
    const std::filesystem::path root_ = temp_.path();
    platform::RecordingOpener opener_;
    platform::RecordingEvents events_;
    platform::Shell shell_;
    app::Runtime runtime_{2, 1};
    app::RuntimeExecutor executor_{runtime_};
    std::shared_ptr<const state::AppState> state_;
    std::unique_ptr<Dispatcher> dispatcher_;
};

TEST_F(AudienceCommands, create_answers_the_audience_with_its_eight_keys) {
    const auto created = ok("create_saved_audience",
                            R"({"input":{"name":" VIP ","description":"","rules":{"countryCodes":["my"]},"extra":1}})");
    std::vector<std::string> keys;
    for (const auto& item : created.items()) keys.push_back(item.key());
    EXPECT_THAT(keys, ElementsAre("id", "name", "description", "rules", "isFavourite", "matchCount", "createdAt",
                                  "updatedAt"));
    EXPECT_EQ(created["name"], "VIP");
    EXPECT_EQ(created["rules"], Json::parse(R"({"contactIds":[],"tagIds":[],"countryCodes":["my"],"hasUsername":null,
        "hasPhone":null,"consentStatus":""})"));
    EXPECT_EQ(created["matchCount"], 0);
    EXPECT_EQ(error("create_saved_audience", R"({"input":{"name":"vip","description":"","rules":{}}})"),
              "SAVED_AUDIENCE_NAME_EXISTS");
}

TEST_F(AudienceCommands, unreadable_input_is_refused_by_the_dispatcher) {
    const std::string prefix = "invalid args `input` for command `create_saved_audience`: ";
    const char* bodies[] = {
        R"({"input":{"name":"a","description":"","rules":{"tagIds":[1],"tagIds":[2]}}})",
        R"({"input":{"name":"a","description":"","rules":{"consentStatus":null}}})",
        R"({"input":{"name":"a","description":"","rules":{"contactIds":null}}})",
        R"({"input":{"name":"a","description":"","rules":{"contactIds":[1.5]}}})",
        R"({"input":{"name":"a","description":"","rules":{"hasUsername":"yes"}}})",
        R"({"input":{"name":"a","description":"","rules":[]}})",
        R"({"input":{"name":"a","description":null,"rules":{}}})",
        R"({"input":{"name":"a","rules":{}}})",
        R"({"input":{"name":"a","description":""}})",
        R"({"input":{"name":5,"description":"","rules":{}}})",
        R"({"input":"a"})",
    };
    for (const auto* body : bodies) EXPECT_THAT(error("create_saved_audience", body), StartsWith(prefix)) << body;
    EXPECT_EQ(error("create_saved_audience", "{}"),
              "invalid args `input` for command `create_saved_audience`: command create_saved_audience missing "
              "required key input");
    // A null for either availability rule is the absence of the rule, and is accepted.
    ok("create_saved_audience", R"({"input":{"name":"a","description":"","rules":{"hasUsername":null,"hasPhone":null}}})");
}

TEST_F(AudienceCommands, update_favourite_delete_and_contacts_by_id) {
    const auto id = ok("create_saved_audience", R"({"input":{"name":"One","description":"","rules":{}}})")["id"];
    const auto sid = std::to_string(id.get<std::int64_t>());
    EXPECT_EQ(error("update_saved_audience", R"({"audienceId":999,"input":{"name":" ","description":"","rules":{}}})"),
              "SAVED_AUDIENCE_NAME_INVALID");
    EXPECT_EQ(ok("update_saved_audience",
                 R"({"audienceId":)" + sid + R"(,"input":{"name":"Two","description":"d","rules":{}}})")["name"],
              "Two");
    EXPECT_EQ(ok("set_saved_audience_favourite", R"({"audienceId":)" + sid + R"(,"favourite":true})")["isFavourite"],
              true);
    EXPECT_EQ(ok("get_saved_audience", R"({"audienceId":)" + sid + "}")["description"], "d");
    EXPECT_EQ(ok("list_saved_audience_contacts", R"({"audienceId":)" + sid + "}"), Json::array());
    EXPECT_EQ(ok("list_saved_audiences", R"({"search":" TW "})").size(), 1u);
    EXPECT_EQ(ok("delete_saved_audience", R"({"audienceId":)" + sid + "}"), Json(nullptr));
    EXPECT_EQ(error("delete_saved_audience", R"({"audienceId":)" + sid + "}"), "SAVED_AUDIENCE_NOT_FOUND");
    EXPECT_EQ(error("get_saved_audience", R"({"audienceId":"1"})").rfind("invalid args `audienceId`", 0), 0u);
}

}  // namespace
}  // namespace qp::commands
