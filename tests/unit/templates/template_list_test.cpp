// The template list with its five filters and order, and the category suggestions, on a real store.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/store_fixture.hpp"
#include "templates/templates.hpp"

namespace qp::templates {
namespace {

using ::testing::ElementsAre;

// Creates templates through create_template, changes single columns with raw SQL, and reads the
// result back through list_templates and the category functions. names() keeps the order of the
// list, so one expected vector checks both which templates a query selects and how they are
// sorted. The tests write updated_at themselves before checking an order, because rows created in
// quick succession could share a time.
class TemplateList : public test::StoreTest {
protected:
    // The type is fixed to "message" and no file is attached, so a test needing a media row
    // changes the column afterwards. A refused input records a failure and gives 0.
    std::int64_t add(const std::string& name, const std::string& category, const std::string& language,
                     const std::string& message, std::vector<std::string> tags = {}) {
        MessageTemplateInput input{name, "message", category, "", message, {}, std::move(tags), language};
        auto created = create_template(db(), input);
        EXPECT_TRUE(created) << created.error();
        return created ? created->id : 0;
    }

    // A failed query records a failure before giving an empty vector, so a case that expects no
    // names cannot pass by accident.
    std::vector<std::string> names(const TemplateQuery& query) const {
        auto list = list_templates(db(), query);
        EXPECT_TRUE(list) << list.error();
        std::vector<std::string> result;
        if (list) {
            for (const auto& record : *list) result.push_back(record.name);
        }
        return result;
    }
};

TEST_F(TemplateList, a_new_database_suggests_the_seven_seeded_categories_in_name_order) {
    const std::vector<std::string> seeded = {"Announcement", "Customer Service", "Event", "Follow-up",
                                             "Marketing",    "Personal",         "Reminder"};
    auto listed = list_categories(db());
    ASSERT_TRUE(listed) << listed.error();
    EXPECT_EQ(*listed, seeded);

    // The answer is the full list, so comparing it with the seeded names also shows that
    // "Marketing" kept its spelling.
    auto same = create_category(db(), "marketing");
    ASSERT_TRUE(same) << same.error();
    EXPECT_EQ(*same, seeded) << "a name listed in another case is not added";

    for (const std::string& refused : {std::string(61, 'a'), std::string("   "), std::string("")}) {
        auto answer = create_category(db(), refused);
        ASSERT_FALSE(answer) << refused;
        EXPECT_EQ(answer.error(), "TEMPLATE_CATEGORY_INVALID");
    }
    EXPECT_EQ(query_int("SELECT COUNT(*) FROM template_categories"), 7);

    // The ideographic space U+3000 is trimmed like an ASCII blank. "birthday" lands after
    // "Announcement" because sorting ignores case; byte order would put it behind "Reminder".
    auto added = create_category(db(), "  birthday \u3000");
    ASSERT_TRUE(added) << added.error();
    EXPECT_THAT(*added, ElementsAre("Announcement", "birthday", "Customer Service", "Event", "Follow-up", "Marketing",
                                    "Personal", "Reminder"));
    // Sixty letters is the longest name accepted, against the 61 refused above.
    auto sixty = create_category(db(), std::string(60, 'z'));
    ASSERT_TRUE(sixty) << sixty.error();
    EXPECT_EQ(sixty->back(), std::string(60, 'z'));
}

TEST_F(TemplateList, the_five_filters_select_the_templates) {
    add("Welcome", "Marketing", "en-US", "Hello {{first_name}}", {"VIP", "New"});
    add("Reminder 50%", "Reminder", "ms-MY", "Jumpa esok", {"vip"});
    add("Launch", "Event", "zh-CN", "新品发布");
    const auto media_id = add("Poster", "Marketing", "en-US", "See the poster");
    // Creating a media template needs a file, which add() does not supply, so the type is set
    // directly.
    exec("UPDATE message_templates SET template_type = 'media' WHERE id = " + std::to_string(media_id));
    exec("UPDATE message_templates SET is_favourite = 1 WHERE name = 'Launch'");
    // A known order: the newest change first among equals.
    exec("UPDATE message_templates SET updated_at = '2026-01-0' || id || ' 00:00:00'");

    struct Case {
        const char* label;
        TemplateQuery query;
        std::vector<std::string> expected;
    };
    // Filters not named in a case keep their defaults. The comma is found in ["VIP","New"], where
    // it separates the tags; ["vip"] has none. In the last case "o" also occurs in Poster, but its
    // media type excludes it.
    const Case cases[] = {
        {"no filter", {}, {"Launch", "Poster", "Reminder 50%", "Welcome"}},
        {"search in the name, any ASCII case", {.search = "  wel  "}, {"Welcome"}},
        {"search in the message", {.search = "esok"}, {"Reminder 50%"}},
        {"search in the tags' JSON, any ASCII case", {.search = "VIP"}, {"Reminder 50%", "Welcome"}},
        {"a comma finds every template with two tags", {.search = ","}, {"Welcome"}},
        {"% is a wildcard", {.search = "r%50"}, {"Reminder 50%"}},
        {"_ is a wildcard", {.search = "L_unch"}, {"Launch"}},
        {"type", {.template_type = "media"}, {"Poster"}},
        {"type compared exactly", {.template_type = "Media"}, {}},
        {"category without ASCII case", {.category = "marketing"}, {"Poster", "Welcome"}},
        {"language", {.language = " ms-MY "}, {"Reminder 50%"}},
        {"language compared exactly", {.language = "ms-my"}, {}},
        {"favourites only", {.favourite_only = true}, {"Launch"}},
        {"filters combine", {.search = "o", .template_type = "message", .category = "Marketing"}, {"Welcome"}},
    };
    for (const auto& c : cases) EXPECT_EQ(names(c.query), c.expected) << c.label;
}

TEST_F(TemplateList, favourites_come_first_then_the_newest_change_then_the_name) {
    for (const char* name : {"beta", "Alpha", "gamma", "Delta", "epsilon"}) add(name, "Event", "en-US", "text");
    // Equal times leave the name to decide. Alpha, beta, Delta is the order without regard to
    // case; by bytes Delta would come before beta.
    exec("UPDATE message_templates SET updated_at = '2026-01-01 00:00:00'");
    exec("UPDATE message_templates SET updated_at = '2026-02-01 00:00:00' WHERE name IN ('gamma', 'epsilon')");
    EXPECT_THAT(names({}), ElementsAre("epsilon", "gamma", "Alpha", "beta", "Delta"));

    // Favouring changes the time, so the template just favoured leads the favourites.
    exec("UPDATE message_templates SET is_favourite = 1, updated_at = '2026-03-01 00:00:00' WHERE name = 'Delta'");
    auto favoured = list_templates(db(), {});
    ASSERT_TRUE(favoured) << favoured.error();
    // With Delta favoured the list is Delta, epsilon, gamma, Alpha, beta, so index 4 is beta; the
    // name check guards that position.
    const auto beta = favoured->at(4).id;
    ASSERT_EQ(favoured->at(4).name, "beta");
    // set_favourite writes its own change time. beta leads Delta as long as that time is not
    // before 2026-03-01.
    ASSERT_TRUE(set_favourite(db(), beta, true));
    EXPECT_THAT(names({}), ElementsAre("beta", "Delta", "epsilon", "gamma", "Alpha"));
}

}  // namespace
}  // namespace qp::templates
