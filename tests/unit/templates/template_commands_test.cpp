// The nine template commands through the real dispatcher and runtime, on a real store.
#include "commands/template_commands.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include "support/dispatcher_fixture.hpp"

namespace qp::commands {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Each test sends commands by name through the base fixture's dispatcher and can look beneath them
// with query_text, which reads the database directly.
class TemplateCommands : public test::DispatcherTest {
protected:
    TemplateCommands() : DispatcherTest("template-commands") {}

    // The application's own registration, so the commands are tested as the page reaches them.
    void register_commands(Dispatcher& dispatcher) override { app::register_all_commands(dispatcher); }

    // A failed connection or query returns its error text as if it were the result, so the cause
    // appears in the failed comparison of the calling test.
    std::string query_text(const std::string& sql) const {
        auto connection = state_->database.connect();
        if (!connection) return connection.error();
        auto text = connection->query_text(sql);
        return text ? *text : text.error();
    }

    // Input with something to tidy in several fields: blanks around the name, a placeholder used
    // twice with different spacing, tags that differ only in case, and an empty tag. Each call
    // returns a fresh value, so a test may change its copy freely.
    static Json promo_input() {
        return Json::parse(R"({"name":" Promo ","templateType":"message","category":"Marketing","description":"",
            "message":"Hi {{ first_name }} {{company}} {{first_name}}","attachments":[],
            "tags":[" VIP ","vip","","New"],"language":"en-US"})");
    }
};

TEST_F(TemplateCommands, create_answers_the_whole_record_and_a_favourite_leads_the_list) {
    // This one is created only to give the later list a competitor; without it, the favourite
    // would come first whatever the ordering did.
    auto earlier = call("create_message_template", {{"input", promo_input()}});
    ASSERT_TRUE(earlier) << earlier.error();
    auto created = call("create_message_template", {{"input", promo_input()}});
    ASSERT_TRUE(created) << created.error();

    std::vector<std::string> keys;
    // The loop follows the object's own iteration order, and ElementsAre compares in order, so the
    // sequence of keys in the answer is checked along with their presence.
    for (const auto& [key, value] : created->items()) keys.push_back(key);
    EXPECT_THAT(keys, ElementsAre("id", "name", "templateType", "category", "description", "message", "variables",
                                  "attachments", "tags", "language", "isFavourite", "createdAt", "updatedAt"));
    EXPECT_EQ((*created)["name"], "Promo");
    // The names come back once each and sorted: the message mentions first_name first and twice,
    // yet company leads.
    EXPECT_EQ((*created)["variables"], Json::parse(R"(["company","first_name"])"));
    // "vip" is dropped as a repeat of "VIP" regardless of case, the first spelling wins, and the
    // empty tag disappears.
    EXPECT_EQ((*created)["tags"], Json::parse(R"(["VIP","New"])"));
    EXPECT_EQ((*created)["isFavourite"], false);
    const auto id = (*created)["id"].get<std::int64_t>();
    // Two creations have been logged by now, so the newest row must be picked to match the id of
    // the second template.
    EXPECT_EQ(query_text("SELECT detail FROM audit_log WHERE event_type = 'template_created' ORDER BY id DESC LIMIT 1"),
              "{\"templateId\":" + std::to_string(id) + "}");

    // The two templates are alike to the second; the favourite flag alone puts the second one first.
    auto favoured = call("set_message_template_favourite", {{"templateId", id}, {"favourite", true}});
    ASSERT_TRUE(favoured) << favoured.error();
    EXPECT_EQ((*favoured)["isFavourite"], true);
    auto listed = call("list_message_templates", {{"query", Json::object()}});
    ASSERT_TRUE(listed) << listed.error();
    // The size is asserted first because the next lines index the array.
    ASSERT_EQ(listed->size(), 2u);
    EXPECT_EQ((*listed)[0]["id"], id);
    // Compares the full record, so the list and the favourite command must describe a template
    // identically, down to its timestamps.
    EXPECT_EQ((*listed)[0], *favoured);
}

// One template is carried through its whole life, and each step uses what the previous one left.
// The order matters: the copy is made after the renaming and before the deletion.
TEST_F(TemplateCommands, each_command_answers_as_the_page_expects) {
    auto created = call("create_message_template", {{"input", promo_input()}});
    ASSERT_TRUE(created) << created.error();
    const auto id = (*created)["id"].get<std::int64_t>();

    auto fetched = call("get_message_template", {{"templateId", id}});
    ASSERT_TRUE(fetched) << fetched.error();
    EXPECT_EQ(*fetched, *created);

    // An update takes a complete input, as creation does, so the test starts from the full record
    // and changes only the name.
    auto input = promo_input();
    input["name"] = "Renamed";
    auto updated = call("update_message_template", {{"templateId", id}, {"input", input}});
    ASSERT_TRUE(updated) << updated.error();
    EXPECT_EQ((*updated)["name"], "Renamed");

    auto copy = call("duplicate_message_template", {{"templateId", id}});
    ASSERT_TRUE(copy) << copy.error();
    EXPECT_EQ((*copy)["name"], "Renamed (copy)");

    auto deleted = call("delete_message_template", {{"templateId", id}});
    ASSERT_TRUE(deleted) << deleted.error();
    // Success without data is a JSON null, not an empty object.
    EXPECT_TRUE(deleted->is_null());
    // Deleting the same id again must be an error and not a silent success.
    auto again = call("delete_message_template", {{"templateId", id}});
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), "TEMPLATE_NOT_FOUND");

    auto categories = call("list_template_categories");
    ASSERT_TRUE(categories) << categories.error();
    EXPECT_EQ(categories->size(), 7u);
    auto added = call("create_template_category", {{"name", " Birthday "}});
    ASSERT_TRUE(added) << added.error();
    // The answer is a list and not the new name alone. The trimmed name stands at index 1, so a
    // change in how categories are ordered would fail here.
    EXPECT_EQ((*added)[1], "Birthday");

    // The copy is still stored at this point, so the empty result comes from the type filter and
    // not from an empty table.
    auto media = call("list_message_templates", {{"query", {{"templateType", "media"}}}});
    ASSERT_TRUE(media) << media.error();
    EXPECT_TRUE(media->empty());
}

TEST_F(TemplateCommands, arguments_are_read_strictly) {
    // Each variant breaks a single thing in an otherwise valid input, so the error text can be
    // traced to that one fault.
    auto without_language = promo_input();
    without_language.erase("language");
    auto numbered_path = promo_input();
    numbered_path["attachments"] = Json::parse(R"([{"path":7}])");
    auto tag_number = promo_input();
    tag_number["tags"] = Json::parse("[1]");

    struct Case {
        const char* command;
        // The body is kept as text because one row repeats the key "path", and a Json object
        // cannot hold a key twice.
        std::string body;
        const char* error;
    };
    // Every error names the argument and the command before the reason. A missing argument reads
    // "missing required key", while a missing field inside one reads "missing field". The update
    // row names template 1, which does not exist, yet the tag is what gets reported: arguments are
    // read before the store is searched. The id "1" is not converted to a number.
    const Case cases[] = {
        {"create_message_template", "{}",
         "invalid args `input` for command `create_message_template`: command create_message_template missing required key input"},
        {"create_message_template", Json{{"input", without_language}}.dump(),
         "invalid args `input` for command `create_message_template`: missing field `language`"},
        {"create_message_template", Json{{"input", numbered_path}}.dump(),
         "invalid args `input` for command `create_message_template`: invalid type: integer `7`, expected a string"},
        {"update_message_template", Json{{"templateId", 1}, {"input", tag_number}}.dump(),
         "invalid args `input` for command `update_message_template`: invalid type: integer `1`, expected a string"},
        {"create_message_template",
         R"({"input":{"name":"a","templateType":"message","category":"c","description":"","message":"m",)"
         R"("attachments":[{"path":"/a","path":"/b"}],"tags":[],"language":"en-US"}})",
         "invalid args `input` for command `create_message_template`: duplicate field `path`"},
        {"list_message_templates", R"({"query":{"search":null}})",
         "invalid args `query` for command `list_message_templates`: invalid type: null, expected a string"},
        {"list_message_templates", R"({"query":{"favouriteOnly":"yes"}})",
         "invalid args `query` for command `list_message_templates`: invalid type: string \"yes\", expected a boolean"},
        {"set_message_template_favourite", R"({"templateId":1})",
         "invalid args `favourite` for command `set_message_template_favourite`: command set_message_template_favourite "
         "missing required key favourite"},
        {"get_message_template", R"({"templateId":"1"})",
         "invalid args `templateId` for command `get_message_template`: invalid type: string \"1\", expected i64"},
        {"create_template_category", R"({"name":5})",
         "invalid args `name` for command `create_template_category`: invalid type: integer `5`, expected a string"},
    };
    for (const auto& c : cases) {
        auto answer = call_text(c.command, c.body);
        ASSERT_FALSE(answer) << c.body;
        EXPECT_EQ(answer.error(), c.error) << c.body;
    }
    // No refused call may leave a row behind. The count is compared as text because query_text
    // returns a string.
    EXPECT_EQ(query_text("SELECT COUNT(*) FROM message_templates"), "0");
}

TEST_F(TemplateCommands, an_attachment_may_come_in_its_array_form) {
    const auto file = root_ / "flyer.pdf";
    // The unnamed stream closes at the end of this statement, so the file is complete on disk
    // before the command runs.
    std::ofstream(file) << "%PDF";
    auto input = promo_input();
    input["templateType"] = "media";
    // Three of the four positions are given, so the media type is left to its default. Json::array
    // at both levels keeps nlohmann from choosing another shape for the brace lists.
    input["attachments"] = Json::array({Json::array({file.string(), "flyer.pdf", "For {{ company }}"})});
    auto created = call("create_message_template", {{"input", input}});
    ASSERT_TRUE(created) << created.error();
    // The array form comes back as an object with all keys, the caption unchanged and the media
    // type empty. The path is pasted into JSON text unescaped, so this works only while the
    // temporary folder's name has no quote or backslash.
    EXPECT_EQ((*created)["attachments"],
              Json::parse(R"([{"path":")" + file.string() + R"(","name":"flyer.pdf","caption":"For {{ company }}","mediaType":""}])"));
}

}  // namespace
}  // namespace qp::commands
