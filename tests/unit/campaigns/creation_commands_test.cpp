// The creation, read, maintenance and username-file commands through the real dispatcher, as the page
// reaches them: argument errors, the details answer written as text, and files on the blocking pool.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <future>

#include "commands/args.hpp"
#include "support/dispatcher_fixture.hpp"
#include "unit/campaigns/campaign_rows.hpp"

namespace qp::commands {
namespace {

using ::testing::AllOf;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Fixture for running commands through a dispatcher that holds the whole command set. The helpers
// ok, error and call send a command and hand back its value, its error text or the undecoded
// result.
class CreationCommands : public test::DispatcherTest {
protected:
    CreationCommands() : DispatcherTest("creation-commands") {}

    void register_commands(Dispatcher& dispatcher) override { app::register_all_commands(dispatcher); }

    // Builds a complete, valid create_campaign argument, so a test can break one key and know that
    // key caused the error. The audience has three names, but "Alice_1" and "alice_1" differ only
    // in case and count once, which is why the tests expect two recipients. It reads account_, so
    // it is only valid after SetUp.
    Json input() const {
        return Json{{"name", "Spring"},      {"accountId", account_},    {"audienceType", "usernames"},
                    {"audience", Json{{"usernames", {"Alice_1", "alice_1", "bob_12345"}}}},
                    {"message", "Hi"},       {"messageVariants", Json::array()}, {"attachments", Json::array()},
                    {"minDelaySeconds", 0},  {"maxDelaySeconds", 5},     {"notes", ""}};
    }

    void SetUp() override {
        DispatcherTest::SetUp();
        // A fatal failure in the base SetUp only returns from that function; without this check
        // the insert below would run on a store that was not set up.
        if (HasFatalFailure()) return;
        account_ = campaigns::test::insert_account(database(), "Main");
    }

    std::int64_t account_ = 0;
};

// Each bad copy differs from input() in one key, and the untouched input() succeeds at the end, so
// the refusals come from the changed key alone.
TEST_F(CreationCommands, CreateReadsEveryKeyStrictly) {
    auto missing = input();
    // Notes may be empty but not absent: input() sends "" and is accepted, while leaving the key
    // out is an argument error that names it.
    missing.erase("notes");
    EXPECT_THAT(error("create_campaign", {{"input", missing}}),
                AllOf(StartsWith("invalid args `input` for command `create_campaign`: "), HasSubstr("notes")));
    auto negative = input();
    negative["minDelaySeconds"] = -1;
    EXPECT_THAT(error("create_campaign", {{"input", negative}}), StartsWith("invalid args `input`"));
    auto fraction = input();
    // Delays are whole numbers; 1.5 is refused, not rounded.
    fraction["maxDelaySeconds"] = 1.5;
    EXPECT_THAT(error("create_campaign", {{"input", fraction}}), StartsWith("invalid args `input`"));

    auto created = ok("create_campaign", {{"input", input()}});
    EXPECT_EQ(created["status"], "draft");
    EXPECT_EQ(created["totalRecipients"], 2);
    // Pins the number of keys in the answer, so a field added or dropped has to be changed here
    // too.
    EXPECT_EQ(created.size(), 28u);
}

TEST_F(CreationCommands, DetailsListsAndMaintenance) {
    const auto created = ok("create_campaign", {{"input", input()}});
    const auto id = created["id"].get<std::int64_t>();
    auto details = call("get_campaign_details", {{"campaignId", id}});
    ASSERT_TRUE(details) << details.error();
    // The details answer is turned into text and parsed again, which lets the campaign inside it
    // be compared whole with what create_campaign returned.
    const auto parsed = Json::parse(to_text(*details));
    EXPECT_EQ(parsed["campaign"], created);
    ASSERT_EQ(parsed["recipients"].size(), 2u);
    EXPECT_EQ(parsed["recipients"][0]["displayName"], "@Alice_1");
    EXPECT_EQ(parsed["logs"][0]["event"], "created");
    EXPECT_EQ(error("get_campaign_details", {{"campaignId", 999}}), "CAMPAIGN_NOT_FOUND");

    // The draft exists at this point, yet a query without keys does not list it.
    EXPECT_EQ(ok("list_campaigns", {{"query", Json::object()}}), Json::array());
    EXPECT_THAT(error("list_campaigns", {{"query", {{"history", "yes"}}}}), StartsWith("invalid args `query`"));
    EXPECT_THAT(error("list_campaigns", Json::object()), HasSubstr("query"));

    const auto copy = ok("duplicate_campaign", {{"campaignId", id}});
    EXPECT_EQ(copy["name"], "Spring (copy)");
    EXPECT_EQ(ok("delete_campaign", {{"campaignId", copy["id"]}}), Json());
    // A second delete of the same id answers CAMPAIGN_NOT_DELETABLE, whereas reading an unknown id
    // answers CAMPAIGN_NOT_FOUND.
    EXPECT_EQ(error("delete_campaign", {{"campaignId", copy["id"]}}), "CAMPAIGN_NOT_DELETABLE");

    const auto report = root_ / "report.csv";
    // The answer counts recipient rows, here 2, and leaves out the header line checked below.
    EXPECT_EQ(ok("export_campaign_report", {{"campaignId", id}, {"path", report.string()}}), 2);
    std::ifstream in(report);
    std::string header;
    std::getline(in, header);
    EXPECT_EQ(header, "recipient,type,name,status,updated_at,error,retries");
}

// Creating, deleting and reading a whole campaign hold their own thread, never the command strand: while
// one of them has not finished (its answer is held back here), a strand command sent after it answers.
TEST_F(CreationCommands, LongStoreWorkLeavesTheStrandFree) {
    const auto draft = ok("create_campaign", {{"input", input()}});
    // The order matters: details needs the draft that the last case deletes. The create case makes
    // a further campaign and leaves the draft alone.
    const std::pair<const char*, Json> cases[] = {
        {"create_campaign", {{"input", input()}}},
        {"get_campaign_details", {{"campaignId", draft["id"]}}},
        {"delete_campaign", {{"campaignId", draft["id"]}}},
    };
    for (const auto& [name, args] : cases) {
        // The callbacks capture these per-round locals by reference, so the round must collect
        // both answers before it ends.
        std::promise<void> release;
        std::shared_future<void> released = release.get_future().share();
        std::promise<Result<Json>> long_answer;
        ASSERT_TRUE(dispatcher_->dispatch(name, args.dump(), [&](Result<Json> answer) {
            // Blocks the thread that delivers the long answer until the test releases it. If that
            // thread were the strand, list_campaigns could not answer.
            released.wait();
            long_answer.set_value(std::move(answer));
        }));
        std::promise<Result<Json>> strand_answer;
        auto strand = strand_answer.get_future();
        ASSERT_TRUE(dispatcher_->dispatch("list_campaigns", R"({"query":{}})", [&](Result<Json> answer) {
            strand_answer.set_value(std::move(answer));
        }));
        // EXPECT and not ASSERT: after a timeout the test must still go on to release the waiting
        // callback and collect both answers, since returning here would destroy promises that are
        // still in use.
        EXPECT_EQ(strand.wait_for(std::chrono::seconds(10)), std::future_status::ready) << name << " held the strand";
        release.set_value();
        auto finished = long_answer.get_future().get();
        EXPECT_TRUE(finished) << name << ": " << finished.error();
        auto listed = strand.get();
        EXPECT_TRUE(listed) << listed.error();
    }
    // Shows that the delete in the last round took effect and did not merely answer.
    EXPECT_EQ(error("get_campaign_details", {{"campaignId", draft["id"]}}), "CAMPAIGN_NOT_FOUND");
}

TEST_F(CreationCommands, ParseUsernames) {
    const auto path = root_ / "names.txt";
    // The temporary stream closes at the end of the statement, so the text is on disk before the
    // command reads it. "ALICE_1" repeats "Alice_1" and the first spelling is kept, both leading @
    // signs of "@@bob_12345" go, and neither "x" nor "abc" reaches the answer.
    std::ofstream(path) << "Alice_1\nALICE_1\n@@bob_12345,x\nabc\n";
    EXPECT_EQ(ok("parse_campaign_usernames", {{"path", path.string()}}), Json({"Alice_1", "bob_12345"}));
    EXPECT_THAT(error("parse_campaign_usernames", {{"path", (root_ / "none.txt").string()}}),
                StartsWith("Unable to inspect audience file: "));
}

}  // namespace
}  // namespace qp::commands
