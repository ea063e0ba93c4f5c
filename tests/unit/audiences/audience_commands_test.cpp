// The seven saved-audience commands through the real dispatcher and runtime, on a real store.
#include "commands/audience_commands.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "commands/args.hpp"
#include "support/dispatcher_fixture.hpp"

namespace qp::commands {
namespace {

using ::testing::ElementsAre;
using ::testing::StartsWith;

// Sends commands by name, each with its arguments as raw JSON text, and checks either the JSON
// answer or the error text. The fixture registers the full command set, so a request takes the
// same path through argument reading as it would beside the other commands. State passes between
// calls through the store: a name saved by one call makes the next one clash, and the id from a
// create feeds the later requests. Errors come in two forms, a bare upper-case code from the
// command itself and a sentence starting with "invalid args" when the arguments cannot be read.
class AudienceCommands : public test::DispatcherTest {
protected:
    AudienceCommands() : DispatcherTest("audience-commands") {}

    void register_commands(Dispatcher& dispatcher) override { app::register_all_commands(dispatcher); }
};

TEST_F(AudienceCommands, create_answers_the_audience_with_its_eight_keys) {
    const auto created = ok_text("create_saved_audience",
                            R"({"input":{"name":" VIP ","description":"","rules":{"countryCodes":["my"]},"extra":1}})");
    // ElementsAre compares order as well, so the answer has to keep its keys as they were
    // inserted; sorted by name, createdAt would come first.
    std::vector<std::string> keys;
    for (const auto& item : created.items()) keys.push_back(item.key());
    EXPECT_THAT(keys, ElementsAre("id", "name", "description", "rules", "isFavourite", "matchCount", "createdAt",
                                  "updatedAt"));
    // The name was sent as " VIP ", and the unknown key "extra" did not get the input refused.
    EXPECT_EQ(created["name"], "VIP");
    // One rule was sent and the other five are filled in with their defaults. The code stays "my"
    // as given, because upper-casing belongs to matching and not to storage.
    EXPECT_EQ(created["rules"], Json::parse(R"({"contactIds":[],"tagIds":[],"countryCodes":["my"],"hasUsername":null,
        "hasPhone":null,"consentStatus":""})"));
    EXPECT_EQ(created["matchCount"], 0);
    // "vip" clashes with the stored "VIP".
    EXPECT_EQ(error_text("create_saved_audience", R"({"input":{"name":"vip","description":"","rules":{}}})"),
              "SAVED_AUDIENCE_NAME_EXISTS");
}

TEST_F(AudienceCommands, unreadable_input_is_refused_by_the_dispatcher) {
    const std::string prefix = "invalid args `input` for command `create_saved_audience`: ";
    // One fault per body. A description may be empty and rules may be {}, yet leaving out either
    // key is refused, and so is a null for the consent or for a list.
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
    for (const auto* body : bodies) EXPECT_THAT(error_text("create_saved_audience", body), StartsWith(prefix)) << body;
    EXPECT_EQ(error_text("create_saved_audience", "{}"),
              "invalid args `input` for command `create_saved_audience`: command create_saved_audience missing "
              "required key input");
    // A null for either availability rule is the absence of the rule, and is accepted.
    ok_text("create_saved_audience", R"({"input":{"name":"a","description":"","rules":{"hasUsername":null,"hasPhone":null}}})");
}

TEST_F(AudienceCommands, update_favourite_delete_and_contacts_by_id) {
    const auto id = ok_text("create_saved_audience", R"({"input":{"name":"One","description":"","rules":{}}})")["id"];
    // The id goes into the request text without quotes, since a quoted id is refused, as the last
    // check shows.
    const auto sid = std::to_string(id.get<std::int64_t>());
    // Both the id and the name are bad here; the name error wins, so the input is validated before
    // the audience is looked up.
    EXPECT_EQ(error_text("update_saved_audience", R"({"audienceId":999,"input":{"name":" ","description":"","rules":{}}})"),
              "SAVED_AUDIENCE_NAME_INVALID");
    EXPECT_EQ(ok_text("update_saved_audience",
                 R"({"audienceId":)" + sid + R"(,"input":{"name":"Two","description":"d","rules":{}}})")["name"],
              "Two");
    EXPECT_EQ(ok_text("set_saved_audience_favourite", R"({"audienceId":)" + sid + R"(,"favourite":true})")["isFavourite"],
              true);
    // The "d" came from the update, so the favourite change in between left the description alone.
    EXPECT_EQ(ok_text("get_saved_audience", R"({"audienceId":)" + sid + "}")["description"], "d");
    // Empty rules select every contact, so an empty array also means that this store holds none.
    EXPECT_EQ(ok_text("list_saved_audience_contacts", R"({"audienceId":)" + sid + "}"), Json::array());
    EXPECT_EQ(ok_text("list_saved_audiences", R"({"search":" TW "})").size(), 1u);
    EXPECT_EQ(ok_text("delete_saved_audience", R"({"audienceId":)" + sid + "}"), Json(nullptr));
    EXPECT_EQ(error_text("delete_saved_audience", R"({"audienceId":)" + sid + "}"), "SAVED_AUDIENCE_NOT_FOUND");
    EXPECT_EQ(error_text("get_saved_audience", R"({"audienceId":"1"})").rfind("invalid args `audienceId`", 0), 0u);
}

}  // namespace
}  // namespace qp::commands
