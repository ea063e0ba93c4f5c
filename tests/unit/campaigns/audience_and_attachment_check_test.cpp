// The audience selection as stored and as the page sends it, and the check a new campaign's attachment
// list has to pass.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "campaigns/campaign_attachment.hpp"
#include "campaigns/campaign_audience.hpp"
#include "commands/campaign_commands.hpp"
#include "support/temp_dir.hpp"

namespace qp::campaigns {
namespace {

// Checks how an audience selection is written and read back, and which attachment lists are
// accepted. The same JSON shapes go through two readers: read_audience, for stored text, answers a
// fault with an all-default selection, while commands::read_audience, for the page's arguments,
// returns an error that names the fault. This helper builds the expected selections for both. The
// attachment part lays out real files and links in a temporary directory and passes lists of them
// to check_attachments.
CampaignAudience selection(std::vector<std::int64_t> contacts, std::vector<std::int64_t> tags,
                           std::vector<std::int64_t> groups, std::vector<std::string> usernames, bool all,
                           std::optional<std::int64_t> saved) {
    return CampaignAudience{std::move(contacts), std::move(tags), std::move(groups), std::move(usernames), all, saved};
}

TEST(CampaignAudienceRecord, is_written_compact_in_field_order_and_reads_back) {
    // The quote inside the second username makes the writer escape it and the reader undo that.
    const auto audience = selection({1, 2}, {3}, {}, {"ana_b", "x\"y"}, true, 9);
    const auto text = write_audience(audience);
    EXPECT_EQ(text, R"({"contactIds":[1,2],"tagIds":[3],"groupIds":[],"usernames":["ana_b","x\"y"],)"
                    R"("includeAll":true,"savedAudienceId":9})");
    EXPECT_EQ(read_audience(text), audience);
    // Default fields are written out and not left off, with null standing for no saved audience.
    EXPECT_EQ(write_audience({}),
              R"({"contactIds":[],"tagIds":[],"groupIds":[],"usernames":[],"includeAll":false,"savedAudienceId":null})");
}

TEST(CampaignAudienceRecord, a_stored_selection_reads_whole_or_as_all_defaults) {
    struct Case {
        const char* text;
        CampaignAudience expected;
    };
    // Both an object and an array are read. In an array the position takes the place of the name,
    // and entries missing at the end keep their defaults, so [[7]] is contact 7 and nothing else.
    // The saved id may be as large as a signed 64-bit integer allows, and one more is a fault.
    // Many faulty rows also carry a valid tag 4, which would show up if the good fields were kept.
    const Case cases[] = {
        {"{}", {}},
        {R"({"tagIds":[4],"unknown":{"a":[null]},"savedAudienceId":null})", selection({}, {4}, {}, {}, false, {})},
        {R"({"savedAudienceId":9223372036854775807})", selection({}, {}, {}, {}, false, 9223372036854775807)},
        {R"([[1],[2],[3],["u"],true,5])", selection({1}, {2}, {3}, {"u"}, true, 5)},
        {R"([[7]])", selection({7}, {}, {}, {}, false, {})},
        // Everything below loses the whole selection, not only the faulty field.
        {R"({"tagIds":[4],"contactIds":null})", {}},
        {R"({"tagIds":[4],"contactIds":["1"]})", {}},
        {R"({"tagIds":[4],"includeAll":1})", {}},
        {R"({"tagIds":[4],"savedAudienceId":1.5})", {}},
        {R"({"tagIds":[4],"savedAudienceId":9223372036854775808})", {}},
        {R"({"tagIds":[4],"usernames":[null]})", {}},
        {R"({"tagIds":[4],"tagIds":[5]})", {}},
        {R"({"tagIds":[4]} x)", {}},
        {R"([[1],[2],[3],["u"],true,5,6])", {}},
        {"null", {}},
        {"", {}},
        {"not json", {}},
        {"[1]", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(read_audience(c.text), c.expected) << c.text;
}

TEST(CampaignAudienceArguments, take_defaults_but_refuse_a_wrong_type) {
    struct Good {
        const char* json;
        CampaignAudience expected;
    };
    // Missing fields, unknown fields and a null saved audience are accepted here just as in a
    // stored selection.
    const Good good[] = {
        {"{}", {}},
        {R"({"usernames":["a"],"other":5,"savedAudienceId":null})", selection({}, {}, {}, {"a"}, false, {})},
        {R"([[1],[],[2],[],false,3])", selection({1}, {}, {2}, {}, false, 3)},
    };
    for (const auto& c : good) {
        auto read = commands::read_audience(Json::parse(c.json));
        // Has to stop the test on failure, since the next line reads the value, which exists only
        // on success.
        ASSERT_TRUE(read) << c.json << ": " << read.error();
        EXPECT_EQ(*read, c.expected) << c.json;
    }

    struct Bad {
        const char* json;
        const char* error;
    };
    // These rows are all valid JSON, so the parse succeeds and the refusal comes from the reader.
    // The texts are compared whole, including how the offending value is quoted.
    const Bad bad[] = {
        {R"({"contactIds":["1"]})", "invalid type: string \"1\", expected i64"},
        {R"({"contactIds":null})", "invalid type: null, expected a sequence"},
        {R"({"savedAudienceId":1.5})", "invalid type: floating point `1.5`, expected i64"},
        {R"({"includeAll":"yes"})", "invalid type: string \"yes\", expected a boolean"},
        {R"([[],[],[],[],false,null,1])", "invalid length 7, expected struct CampaignAudience with 6 elements"},
        {R"("everyone")", "invalid type: string \"everyone\", expected struct CampaignAudience"},
    };
    for (const auto& c : bad) {
        auto read = commands::read_audience(Json::parse(c.json));
        ASSERT_FALSE(read) << c.json;
        EXPECT_EQ(read.error(), c.error) << c.json;
    }
}

class AttachmentCheck : public ::testing::Test {
protected:
    // The temporary stream is closed at the end of its statement, so the one byte is written
    // before the file is resized.
    std::string file(const std::string& name, std::uintmax_t size) {
        const auto path = dir_.path() / name;
        std::ofstream(path).put('x');
        // Sparse: a 2 GiB file costs no disk space.
        std::filesystem::resize_file(path, size);
        return path.string();
    }
    // The name, caption and type are fixed fillers, as the cases differ only in their paths.
    static CampaignAttachment at(std::string path) { return CampaignAttachment{std::move(path), "n", "", "pdf"}; }

    test::TempDir dir_{"attachment-check"};
};

TEST_F(AttachmentCheck, runs_count_then_files_then_total) {
    const auto small = file("small.pdf", 10);
    // This is 2^30 bytes, or 1 GiB. Two such files make exactly 2 GiB, and one of them with the
    // file below makes 2 GiB plus one byte.
    const auto half = file("half.bin", 1'073'741'824);
    const auto half_and_one = file("half-and-one.bin", 1'073'741'825);
    const auto missing = (dir_.path() / "missing.pdf").string();
    std::filesystem::create_symlink(small, dir_.path() / "link.pdf");
    const auto link = (dir_.path() / "link.pdf").string();
    // A link can be created without its target being there, which gives a path that is present but
    // leads nowhere.
    std::filesystem::create_symlink(missing, dir_.path() / "dangling.pdf");
    const auto dangling = (dir_.path() / "dangling.pdf").string();

    struct Case {
        const char* label;
        std::vector<CampaignAttachment> list;
        std::optional<std::string> error;
    };
    // Several lists break two rules at once, and the error shows which is checked first. Eleven
    // missing files give the limit error, so counting comes before any look at the files. Too many
    // bytes followed by a missing file gives the unavailable error, so the total is judged only
    // after every file has been looked at.
    const std::vector<Case> cases = {
        {"none", {}, std::nullopt},
        {"ten existing files", std::vector<CampaignAttachment>(10, at(small)), std::nullopt},
        {"eleven missing files are counted first", std::vector<CampaignAttachment>(11, at(missing)),
         kAttachmentLimitError},
        {"a directory", {at(small), at(dir_.path().string())}, kAttachmentUnavailableError},
        {"a missing file", {at(missing)}, kAttachmentUnavailableError},
        {"a dangling link", {at(dangling)}, kAttachmentUnavailableError},
        {"the path is not trimmed", {at(" " + small)}, kAttachmentUnavailableError},
        {"an empty path", {at("")}, kAttachmentUnavailableError},
        {"a link to a regular file", {at(link)}, std::nullopt},
        {"exactly 2 GiB", {at(half), at(half)}, std::nullopt},
        {"one byte over 2 GiB", {at(half), at(half_and_one)}, kAttachmentsTooLargeError},
        {"a missing file after too many bytes is reported as missing",
         {at(half), at(half_and_one), at(missing)},
         kAttachmentUnavailableError},
    };
    for (const auto& c : cases) {
        // The second argument is the data folder. The listed files lie beside it and not in it, so
        // it decides none of these cases.
        auto checked = check_attachments(c.list, dir_.path() / "data");
        if (c.error) {
            ASSERT_FALSE(checked) << c.label;
            EXPECT_EQ(checked.error(), *c.error) << c.label;
        } else {
            // The streamed message is evaluated only when the expectation fails, so error() is not
            // touched on a successful result.
            EXPECT_TRUE(checked) << c.label << ": " << checked.error();
        }
    }
}

}  // namespace
}  // namespace qp::campaigns
