// Message templates on a real store in a temporary directory: the input rules in their order, the
// placeholder and tag rules, and the single-template operations.
#include "templates/templates.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/store_fixture.hpp"

namespace qp::templates {
namespace {

using campaigns::CampaignAttachment;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Drives the single-template operations on a store in a temporary directory and compares the
// returned record, the raw columns and the audit log. Tests start from message_input(), which
// passes the input rules, and change what they want to examine. create() stores such an input and
// hands back the record whose id the later calls use. Raw SQL then sets times or damages columns
// where the operations themselves offer no way to do so.
class Templates : public test::StoreTest {
protected:
    // A file that exists, for attachments that must pass.
    std::string file(const std::string& name) const {
        const auto path = dir.path() / name;
        // The unnamed stream is destroyed at the end of this statement, which flushes and closes
        // the file before its path is handed out.
        std::ofstream(path) << "content";
        return path.string();
    }

    // The values are positional: name, type, category, description, message, attachments, tags,
    // language. Since the defaults are valid, an error after changing one field comes from that
    // field's rule.
    static MessageTemplateInput message_input(std::string name = "Promo", std::string message = "Hello {{first_name}}") {
        return MessageTemplateInput{std::move(name), "message", "Marketing", "", std::move(message), {}, {}, "en-US"};
    }

    // On failure the caller gets an empty record and the test goes on, already marked as failed.
    // ASSERT_TRUE cannot be used here because it returns without a value.
    MessageTemplate create(const MessageTemplateInput& input) const {
        auto created = create_template(db(), input);
        EXPECT_TRUE(created) << created.error();
        return created.value_or(MessageTemplate{});
    }

    std::int64_t count_templates() const { return query_int("SELECT COUNT(*) FROM message_templates"); }
};

TEST_F(Templates, input_rules_apply_in_their_order) {
    const std::string existing = file("photo.jpg");
    const std::string letters(120, 'a');
    const std::string folder = (dir.path() / "folder").string();
    std::filesystem::create_directory(folder);
    std::filesystem::create_symlink(existing, dir.path() / "link.jpg");
    // A symbolic link may be created without its target, which gives a path that exists as a link
    // but leads to no file.
    std::filesystem::create_symlink(dir.path() / "gone.jpg", dir.path() / "dangling.jpg");
    std::string chinese;
    // 1,366 characters are well below 4,096, but at three bytes each they exceed it, so the case
    // shows that the message limit counts bytes.
    for (int i = 0; i < 1366; ++i) chinese += "\xE4\xB8\xAD";  // 4,098 bytes

    // These break two rules together, too many files and files that do not exist. The limit error
    // in the answer shows that the count is checked first.
    std::vector<CampaignAttachment> eleven_missing;
    for (int i = 0; i < 11; ++i) eleven_missing.push_back({"/no/such/file-" + std::to_string(i), "", "", ""});

    struct Case {
        const char* label;
        std::function<void(MessageTemplateInput&)> change;
        const char* expected;  // nullptr: passes
    };
    // Cases labelled "before" break two rules, and the error names the one checked earlier. The
    // 120 letters pass with blanks around them because the name is trimmed before it is measured.
    // The path followed by a blank must fail, since trimming it would find photo.jpg. The path
    // with a NUL is built from std::string pieces so that the byte and the "x" behind it survive;
    // cut at the NUL, it would name the existing file.
    const Case cases[] = {
        {"blanks only as name", [](auto& in) { in.name = "  \t "; }, "TEMPLATE_NAME_INVALID"},
        {"120 letters with blanks around", [&](auto& in) { in.name = "  " + letters + " "; }, nullptr},
        {"121 letters", [&](auto& in) { in.name = letters + "b"; }, "TEMPLATE_NAME_INVALID"},
        {"name before type", [](auto& in) { in.name = ""; in.template_type = "x"; }, "TEMPLATE_NAME_INVALID"},
        {"type Message", [](auto& in) { in.template_type = "Message"; }, "TEMPLATE_TYPE_INVALID"},
        {"type before category", [](auto& in) { in.template_type = "Media"; in.category = ""; }, "TEMPLATE_TYPE_INVALID"},
        {"blank category", [](auto& in) { in.category = "   "; }, "TEMPLATE_CATEGORY_INVALID"},
        {"61-byte category", [](auto& in) { in.category = std::string(61, 'c'); }, "TEMPLATE_CATEGORY_INVALID"},
        {"60-byte category", [](auto& in) { in.category = std::string(60, 'c'); }, nullptr},
        {"language en-us", [](auto& in) { in.language = "en-us"; }, "TEMPLATE_LANGUAGE_INVALID"},
        {"language before length", [](auto& in) { in.language = ""; in.message = std::string(5000, 'm'); }, "TEMPLATE_LANGUAGE_INVALID"},
        {"4,096 ASCII bytes", [](auto& in) { in.message = std::string(4096, 'm'); }, nullptr},
        {"1,366 three-byte characters", [&](auto& in) { in.message = chinese; }, "TEMPLATE_MESSAGE_TOO_LONG"},
        {"empty message with one file", [&](auto& in) { in.message = ""; in.attachments = {{existing, "photo.jpg", "", "jpg"}}; }, nullptr},
        {"blank message without a file", [](auto& in) { in.message = " \n "; }, "TEMPLATE_CONTENT_REQUIRED"},
        {"media without a file", [](auto& in) { in.template_type = "media"; }, "TEMPLATE_ATTACHMENT_REQUIRED"},
        {"11 missing files", [&](auto& in) { in.attachments = eleven_missing; }, "TEMPLATE_ATTACHMENT_LIMIT"},
        {"a directory", [&](auto& in) { in.attachments = {{folder, "", "", ""}}; }, "TEMPLATE_ATTACHMENT_UNAVAILABLE"},
        {"a link to a file", [&](auto& in) { in.attachments = {{(dir.path() / "link.jpg").string(), "", "", ""}}; }, nullptr},
        {"a dangling link", [&](auto& in) { in.attachments = {{(dir.path() / "dangling.jpg").string(), "", "", ""}}; },
         "TEMPLATE_ATTACHMENT_UNAVAILABLE"},
        {"the path is not trimmed", [&](auto& in) { in.attachments = {{existing + " ", "", "", ""}}; }, "TEMPLATE_ATTACHMENT_UNAVAILABLE"},
        {"a NUL byte cuts no path short", [&](auto& in) { in.attachments = {{existing + std::string(1, '\0') + "x", "", "", ""}}; },
         "TEMPLATE_ATTACHMENT_UNAVAILABLE"},
        {"the second of two files is missing", [&](auto& in) { in.attachments = {{existing, "", "", ""}, {"/no/file", "", "", ""}}; },
         "TEMPLATE_ATTACHMENT_UNAVAILABLE"},
    };
    for (const auto& c : cases) {
        // A fresh input per case keeps one case's change out of the next.
        auto input = message_input();
        c.change(input);
        // Counted again for each case because the passing ones add rows. Several of those share
        // the name "Promo", so a template name need not be unique.
        const auto before = count_templates();
        auto created = create_template(db(), input);
        if (c.expected == nullptr) {
            EXPECT_TRUE(created) << c.label << ": " << created.error();
        } else {
            ASSERT_FALSE(created) << c.label;
            EXPECT_EQ(created.error(), c.expected) << c.label;
            EXPECT_EQ(count_templates(), before) << c.label << ": a refused input stores nothing";
        }
    }
}

TEST_F(Templates, a_create_stores_trimmed_texts_and_cleaned_lists_and_audits_the_id) {
    const std::string photo = file("photo.jpg");
    // Name, category, description and tags carry blanks to be trimmed, and the tags include a
    // repeat and an empty entry. One placeholder is in the message and the other in the caption.
    MessageTemplateInput input{"  Spring sale \u3000", "media", " Marketing ", "  for April  ", "  Hi {{ first_name }} ",
                               {{photo, "photo.jpg", "For {{company}}", "jpg"}}, {" VIP ", "vip", "", "New"}, "ms-MY"};
    const auto created = create(input);
    EXPECT_EQ(created.name, "Spring sale");
    EXPECT_EQ(created.category, "Marketing");
    EXPECT_EQ(created.description, "for April");
    // The message keeps its outer blanks, unlike the name and the description, and the blanks
    // inside its placeholder too. Those are dropped just in the variables list.
    EXPECT_EQ(created.message, "  Hi {{ first_name }} ");
    EXPECT_EQ(created.template_type, "media");
    EXPECT_EQ(created.language, "ms-MY");
    // Variables are sorted, so the caption's "company" comes before the message's "first_name".
    EXPECT_THAT(created.variables, ElementsAre("company", "first_name"));
    // The first spelling of a repeated tag wins, and tags keep the order in which they were given.
    EXPECT_THAT(created.tags, ElementsAre("VIP", "New"));
    EXPECT_THAT(created.attachments, ElementsAre(CampaignAttachment{photo, "photo.jpg", "For {{company}}", "jpg"}));
    EXPECT_FALSE(created.is_favourite);
    EXPECT_FALSE(created.created_at.empty());

    // The raw columns are compared as text, which fixes the compact JSON form without blanks. The
    // template list's search for tags works on this text.
    EXPECT_EQ(query_text("SELECT variables || ' ' || tags FROM message_templates"), R"(["company","first_name"] ["VIP","New"])");
    // The path is pasted into the expected JSON as it is, so it must contain no character that
    // JSON escapes. The key is "mediaType", in this order.
    EXPECT_EQ(query_text("SELECT attachment_manifest FROM message_templates"),
              R"([{"path":")" + photo + R"(","name":"photo.jpg","caption":"For {{company}}","mediaType":"jpg"}])");
    // The audit detail holds the id alone; the name and message stay out of the log.
    EXPECT_EQ(query_text("SELECT event_type || ' ' || detail FROM audit_log"),
              "template_created {\"templateId\":" + std::to_string(created.id) + "}");
}

TEST_F(Templates, placeholders_come_from_the_message_and_the_captions) {
    struct Case {
        std::string message;
        std::vector<std::string> captions;
        std::vector<std::string> expected;
    };
    // A name runs from the first "{{" to the next "}}", so "{{a {{b}}" gives "a {{b". Blank names
    // and an opening without an end give nothing, and the spare "}}" after "{{x}}" is passed over.
    // Names differ by case and sort by bytes, "Name" before "name". The last case shows that
    // message and captions are read separately: joined end to end, "{{open" and "{{a}}" would give
    // "open{{a" instead of "a".
    const Case cases[] = {
        {"Hi {{first_name}} from {{company}}, {{ first_name }}", {}, {"company", "first_name"}},
        {"{{a {{b}}", {}, {"a {{b"}},
        {"{{}} {{  }} {{first_name", {}, {}},
        {"{{Name}} {{name}}", {}, {"Name", "name"}},
        {"{{x}}}} {{y}}", {}, {"x", "y"}},
        {"no placeholders", {"For {{company}}", "", "{{company}} and {{phone}}"}, {"company", "phone"}},
        {"{{z}} {{open", {"{{a}}"}, {"a", "z"}},
    };
    for (const auto& c : cases) {
        std::vector<CampaignAttachment> attachments;
        // The path need not exist, because extract_variables is called directly and not through
        // create_template with its file check.
        for (const auto& caption : c.captions) attachments.push_back({"/f", "f", caption, ""});
        EXPECT_EQ(extract_variables(c.message, attachments), c.expected) << c.message;
    }
}

TEST_F(Templates, tags_are_trimmed_deduplicated_ignoring_ascii_case_and_capped) {
    std::vector<std::string> many;
    for (int i = 0; i < 25; ++i) many.push_back("tag" + std::to_string(i));
    std::vector<std::string> first_twenty(many.begin(), many.begin() + 20);
    struct Case {
        std::vector<std::string> tags;
        std::vector<std::string> expected;
    };
    // A tag of 41 letters is dropped whole, not cut to 40. Blanks outside ASCII, such as U+3000
    // and U+00A0, are trimmed as well. In the last case five blank tags precede the 25 real ones;
    // if they counted, fifteen real tags would remain instead of twenty.
    const Case cases[] = {
        {{" VIP ", "vip", "", "New"}, {"VIP", "New"}},
        {{std::string(41, 'x'), std::string(40, 'y')}, {std::string(40, 'y')}},
        {{"\u3000wide\u00A0"}, {"wide"}},
        {{"\u00C9t\u00E9", "\u00E9t\u00E9"}, {"\u00C9t\u00E9", "\u00E9t\u00E9"}},  // only ASCII letters fold
        {many, first_twenty},
        // Dropped tags do not count toward the twenty.
        {[&] { std::vector<std::string> v(5, "   "); v.insert(v.end(), many.begin(), many.end()); return v; }(), first_twenty},
    };
    for (const auto& c : cases) EXPECT_EQ(clean_tags(c.tags), c.expected);
}

TEST_F(Templates, a_duplicate_is_a_validated_new_template_named_copy) {
    const std::string photo = file("photo.jpg");
    auto input = message_input("Promo");
    input.attachments = {{photo, "photo.jpg", "", "jpg"}};
    input.tags = {"VIP"};
    const auto original = create(input);
    // Favouring the original first makes the copy's cleared flag meaningful: the flag is not
    // copied.
    ASSERT_TRUE(set_favourite(db(), original.id, true));

    auto copy = duplicate_template(db(), original.id);
    ASSERT_TRUE(copy) << copy.error();
    EXPECT_EQ(copy->name, "Promo (copy)");
    EXPECT_NE(copy->id, original.id);
    EXPECT_FALSE(copy->is_favourite);
    EXPECT_EQ(copy->attachments, original.attachments);
    EXPECT_EQ(copy->tags, original.tags);
    EXPECT_EQ(copy->message, original.message);

    // The suffix is added to whatever name the source has, with no check for an earlier one.
    auto second = duplicate_template(db(), copy->id);
    ASSERT_TRUE(second) << second.error();
    EXPECT_EQ(second->name, "Promo (copy) (copy)");
    // The original and its two copies give the three events. Favouring the original adds none.
    EXPECT_EQ(query_int("SELECT COUNT(*) FROM audit_log WHERE event_type = 'template_created'"), 3);

    // The copy is checked again: its name may grow too long, and its files may be gone.
    const auto long_name = create(message_input(std::string(115, 'n')));
    // The suffix " (copy)" has 7 characters, so 115 + 7 = 122 passes the limit of 120, although
    // the source name itself was valid.
    auto too_long = duplicate_template(db(), long_name.id);
    ASSERT_FALSE(too_long);
    EXPECT_EQ(too_long.error(), "TEMPLATE_NAME_INVALID");
    // The stored record still lists the path after the file is gone, so the duplicate is the first
    // call to notice.
    std::filesystem::remove(photo);
    auto gone = duplicate_template(db(), original.id);
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error(), "TEMPLATE_ATTACHMENT_UNAVAILABLE");
}

// Only whether an operation failed, and with which text.
template <class T>
Status outcome(const Result<T>& result) {
    // Dropping the value lets calls with different result types share the one
    // std::function<Status()> used in the cases below.
    if (!result) return fail(result.error());
    return ok();
}

TEST_F(Templates, missing_templates_are_not_found_after_the_input_rules) {
    const auto kept = create(message_input());
    // Deleting here leaves an id that did exist, so "second delete" differs from asking for 999,
    // an id that was not created.
    ASSERT_TRUE(delete_template(db(), kept.id));
    struct Case {
        const char* label;
        std::function<Status()> run;
        const char* expected;
    };
    // In the last case both the id and the name are wrong. The name error wins, so update_template
    // checks its input before it looks for the row.
    const Case cases[] = {
        {"get", [&] { return outcome(get_template(db(), 999)); }, "TEMPLATE_NOT_FOUND"},
        {"favourite", [&] { return outcome(set_favourite(db(), 999, true)); }, "TEMPLATE_NOT_FOUND"},
        {"duplicate", [&] { return outcome(duplicate_template(db(), 999)); }, "TEMPLATE_NOT_FOUND"},
        {"second delete", [&] { return delete_template(db(), kept.id); }, "TEMPLATE_NOT_FOUND"},
        {"update", [&] { return outcome(update_template(db(), 999, message_input())); }, "TEMPLATE_NOT_FOUND"},
        {"update with invalid input", [&] { return outcome(update_template(db(), 999, message_input(" "))); },
         "TEMPLATE_NAME_INVALID"},
    };
    for (const auto& c : cases) {
        auto result = c.run();
        ASSERT_FALSE(result) << c.label;
        EXPECT_EQ(result.error(), c.expected) << c.label;
    }
}

TEST_F(Templates, an_update_rewrites_the_content_but_keeps_the_flag_and_the_creation_time) {
    const auto created = create(message_input("Promo", "Hi {{first_name}}"));
    ASSERT_TRUE(set_favourite(db(), created.id, true));
    // Moving both times to 2020 gives fixed values to compare with. Without it an update within
    // the same second as the create could leave updated_at looking unchanged.
    exec("UPDATE message_templates SET created_at = '2020-01-01 00:00:00', updated_at = '2020-01-01 00:00:00'");

    // The new placeholder replaces the old one, which shows that the variables are worked out
    // again from the new message.
    auto input = message_input(" Renamed ", "Dear {{last_name}}");
    input.category = "Event";
    input.tags = {"a", "A", "b"};
    auto updated = update_template(db(), created.id, input);
    ASSERT_TRUE(updated) << updated.error();
    EXPECT_EQ(updated->name, "Renamed");
    EXPECT_EQ(updated->category, "Event");
    EXPECT_THAT(updated->variables, ElementsAre("last_name"));
    EXPECT_THAT(updated->tags, ElementsAre("a", "b"));
    // MessageTemplateInput is filled here without a favourite flag, so the update has to leave the
    // stored one alone.
    EXPECT_TRUE(updated->is_favourite);
    EXPECT_EQ(updated->created_at, "2020-01-01 00:00:00");
    EXPECT_NE(updated->updated_at, "2020-01-01 00:00:00");
    // The count covers the create, the favouring and the update together.
    EXPECT_EQ(query_int("SELECT COUNT(*) FROM audit_log"), 1) << "only the create is audited";
}

TEST_F(Templates, favouring_counts_as_a_change_even_when_the_flag_is_already_set) {
    const auto created = create(message_input());
    // The second value of each pair repeats the flag already stored, first for true and then for
    // false.
    for (const bool favourite : {true, true, false, false}) {
        // The old time is put back before each call, so the check below proves that this very call
        // wrote a new one.
        exec("UPDATE message_templates SET updated_at = '2020-01-01 00:00:00'");
        auto changed = set_favourite(db(), created.id, favourite);
        ASSERT_TRUE(changed) << changed.error();
        EXPECT_EQ(changed->is_favourite, favourite);
        EXPECT_NE(changed->updated_at, "2020-01-01 00:00:00");
    }
    EXPECT_EQ(query_int("SELECT COUNT(*) FROM audit_log"), 1) << "favouring writes no audit event";
}

TEST_F(Templates, unreadable_stored_lists_read_as_empty) {
    const auto created = create(message_input());
    struct Case {
        const char* column;
        const char* text;
    };
    // The texts are broken JSON, JSON of the wrong shape, or lists holding an element of the wrong
    // type. One bad element empties the whole list: ["a", 1] does not keep "a". They are pasted
    // between single quotes in the SQL, so a new case must not contain one.
    const Case cases[] = {
        {"tags", "not json"},          {"tags", "[\"a\", 1]"},        {"tags", "{\"a\":1}"},
        {"variables", "[null]"},       {"variables", "\"first\""},    {"attachment_manifest", "[{\"path\":1}]"},
        {"attachment_manifest", "{}"}, {"attachment_manifest", ""},   {"attachment_manifest", "null"},
    };
    for (const auto& c : cases) {
        // Resetting the three columns removes the damage of the previous case, so a wrong result
        // belongs to the column under test.
        exec("UPDATE message_templates SET tags = '[]', variables = '[]', attachment_manifest = '[]'");
        exec(std::string("UPDATE message_templates SET ") + c.column + " = '" + c.text + "'");
        auto read = get_template(db(), created.id);
        ASSERT_TRUE(read) << c.column << " " << c.text << ": " << read.error();
        EXPECT_THAT(read->tags, IsEmpty()) << c.text;
        EXPECT_THAT(read->variables, IsEmpty()) << c.text;
        EXPECT_THAT(read->attachments, IsEmpty()) << c.text;
    }
    // The missing bracket spoils just the variables. The tags stay readable, because each column
    // is parsed on its own.
    exec("UPDATE message_templates SET variables = '[\"x\"', tags = '[\"kept\"]'");
    auto read = get_template(db(), created.id);
    ASSERT_TRUE(read) << read.error();
    EXPECT_THAT(read->variables, IsEmpty());
    EXPECT_THAT(read->tags, ElementsAre("kept"));
}

TEST_F(Templates, the_record_has_thirteen_keys_in_order) {
    const auto created = create(message_input());
    std::vector<std::string> keys;
    // The object is kept in a variable because items() refers to it; a temporary could be gone
    // before the loop reads it.
    const Json json = to_json(created);
    // The keys arrive in the order in which to_json added them, not alphabetically, where
    // "attachments" would come first. Moving a field in to_json therefore fails this test.
    for (const auto& [key, value] : json.items()) keys.push_back(key);
    EXPECT_THAT(keys, ElementsAre("id", "name", "templateType", "category", "description", "message", "variables",
                                  "attachments", "tags", "language", "isFavourite", "createdAt", "updatedAt"));
}

}  // namespace
}  // namespace qp::templates
