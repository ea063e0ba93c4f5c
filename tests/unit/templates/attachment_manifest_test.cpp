// The attachment manifest that campaigns, templates and automatic-reply rules store: its writer and
// its forgiving reader, and the strict reader of the same records in command arguments.
#include "campaigns/campaign_attachment.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "commands/template_commands.hpp"

namespace qp::campaigns {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Compares text, not parsed JSON, so key order and the lack of spaces are fixed too. A default
// attachment still writes all four keys, and placeholders and "ü" pass through unescaped.
TEST(AttachmentManifest, is_written_compact_with_keys_in_field_order) {
    EXPECT_EQ(write_manifest({}), "[]");
    EXPECT_EQ(write_manifest({{"/home/ana/a \"b\".pdf", "a \"b\".pdf", "Für {{company}}", "pdf"}, {}}),
              R"([{"path":"/home/ana/a \"b\".pdf","name":"a \"b\".pdf","caption":"Für {{company}}","mediaType":"pdf"},)"
              R"({"path":"","name":"","caption":"","mediaType":""}])");
}

// Relies on the equality of CampaignAttachment, so a field lost by either the writer or the reader
// shows here.
TEST(AttachmentManifest, reads_back_what_it_wrote) {
    const std::vector<CampaignAttachment> list = {{"/a.jpg", "a.jpg", "", "jpg"}, {"/b", "b", "Hi {{name}}", "b"}};
    EXPECT_EQ(read_manifest(write_manifest(list)), list);
}

TEST(AttachmentManifest, reads_missing_keys_as_empty_and_ignores_unknown_ones) {
    struct Case {
        const char* text;
        std::vector<CampaignAttachment> expected;
    };
    // An element may be an object or an array read by position as path, name, caption, media type.
    // One list may mix both, and a short array leaves the rest empty: ["/p","n"] sets only the
    // first two.
    const Case cases[] = {
        {"[{}]", {CampaignAttachment{}}},
        {R"([{"path":"/a","size":12,"extra":{"x":[1,2]}}])", {{"/a", "", "", ""}}},
        {R"([{"caption":"c"}, ["/p", "n"]])", {{"", "", "c", ""}, {"/p", "n", "", ""}}},
        {R"( [ ["/p","n","c","t"] ] )", {{"/p", "n", "c", "t"}}},
    };
    for (const auto& c : cases) EXPECT_EQ(read_manifest(c.text), c.expected) << c.text;
}

TEST(AttachmentManifest, anything_else_reads_as_the_empty_list) {
    // The caller gets no sign of the fault: a damaged manifest looks the same as a valid "[]".
    // Repeated keys are refused even inside the value of an ignored key, which a plain nlohmann
    // parse would let through, and a fifth array element is refused as well.
    const char* const texts[] = {
        "",
        "null",
        "{}",
        "[]",
        "not json",
        R"([{"path":"/a"}] trailing)",
        R"([{"path":"/a"},{"caption":5}])",  // one faulty element loses the whole list
        R"([{"path":null}])",
        R"([{"path":"/a","path":"/b"}])",
        R"([{"path":"/a","x":{"k":1,"k":2}}])",
        R"([{"path":"/a"}, "/b"])",
        R"([["/p","n","c","t","extra"]])",
        R"([["/p",1]])",
        R"({"path":"/a"})",
    };
    for (const char* text : texts) EXPECT_THAT(read_manifest(text), IsEmpty()) << text;
}

// Accepts the same two element forms as the stored manifest, but reports the first fault as text
// instead of returning an empty list.
TEST(AttachmentArguments, take_defaults_but_refuse_a_wrong_type) {
    auto read = commands::read_attachments(Json::parse(R"([{"path":"/a","unknown":1}, ["/b","b"], {}])"));
    ASSERT_TRUE(read) << read.error();
    EXPECT_THAT(*read, ElementsAre(CampaignAttachment{"/a", "", "", ""}, CampaignAttachment{"/b", "b", "", ""},
                                   CampaignAttachment{}));

    struct Case {
        const char* json;
        const char* error;
    };
    // The texts are compared whole, including how the offending value is quoted: integers and
    // booleans in backquotes, strings in double quotes, null and map bare. In the third row the
    // list itself is fine and its element is the bare string.
    const Case cases[] = {
        {R"([{"path":5}])", "invalid type: integer `5`, expected a string"},
        {R"([{"caption":null}])", "invalid type: null, expected a string"},
        {R"(["/a"])", "invalid type: string \"/a\", expected struct CampaignAttachment"},
        {R"([["/a","a","c","t","x"]])", "invalid length 5, expected struct CampaignAttachment with 4 elements"},
        {R"([[true]])", "invalid type: boolean `true`, expected a string"},
        {R"({"path":"/a"})", "invalid type: map, expected a sequence"},
    };
    for (const auto& c : cases) {
        auto refused = commands::read_attachments(Json::parse(c.json));
        // Stops the test before error() is read from a result that holds a value.
        ASSERT_FALSE(refused) << c.json;
        EXPECT_EQ(refused.error(), c.error);
    }
}

}  // namespace
}  // namespace qp::campaigns
