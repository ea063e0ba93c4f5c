/*
 * Drives HeadlessDialogs through a real dialog-answers.json in a temporary directory, where the
 * file plays the person choosing paths. A test writes the file if it needs one, builds the dialogs
 * on the same root, asks, and then checks the answer and sometimes what is left on disk. An answer
 * with no paths means the dialog was cancelled, while a failed result means the file could not be
 * used.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/headless_desktop.hpp"
#include "support/temp_dir.hpp"

namespace qp::platform {
namespace {

namespace fs = std::filesystem;

class HeadlessDialogsTest : public ::testing::Test {
protected:
    void write_answers(const std::string& text) { std::ofstream(root_ / "dialog-answers.json") << text; }
    std::string read_answers() const {
        std::ifstream in(root_ / "dialog-answers.json");
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    static DialogRequest request(DialogKind kind) {
        DialogRequest r;
        r.kind = kind;
        return r;
    }

    test::TempDir temp_{"answers"};
    const fs::path root_ = temp_.path();
};

TEST_F(HeadlessDialogsTest, without_an_answers_file_every_dialog_is_cancelled) {
    HeadlessDialogs dialogs(root_);
    auto answer = dialogs.ask(request(DialogKind::Save));
    ASSERT_TRUE(answer);
    EXPECT_TRUE(answer->empty());
    EXPECT_FALSE(fs::exists(root_ / "dialog-answers.json"));
}

TEST_F(HeadlessDialogsTest, answers_are_consumed_in_order_and_the_rest_is_kept_private) {
    write_answers(R"(["/tmp/one.csv", null, ["/tmp/a.png", "/tmp/b.pdf"], ["/tmp/first.csv", "/tmp/second.csv"], "relative.csv"])");
    HeadlessDialogs dialogs(root_);
    using Paths = std::vector<fs::path>;
    EXPECT_EQ(dialogs.ask(request(DialogKind::OpenOne)), Paths{"/tmp/one.csv"});

    struct stat info {};
    ASSERT_EQ(::stat((root_ / "dialog-answers.json").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    // One ask has used up one of the five entries, and the shorter list is already back on disk.
    EXPECT_EQ(Json::parse(read_answers()).size(), 4u);

    EXPECT_EQ(dialogs.ask(request(DialogKind::Save)), Paths{});
    EXPECT_EQ(dialogs.ask(request(DialogKind::OpenMany)), (Paths{"/tmp/a.png", "/tmp/b.pdf"}));
    EXPECT_EQ(dialogs.ask(request(DialogKind::OpenOne)), Paths{"/tmp/first.csv"}) << "a single-file dialog takes the first";
    // A relative entry still counts as an answer, one empty path, which differs from the empty
    // list of a cancel.
    EXPECT_EQ(dialogs.ask(request(DialogKind::OpenOne)), Paths{fs::path()}) << "a relative path is not a local file";
    EXPECT_EQ(dialogs.ask(request(DialogKind::OpenOne)), Paths{}) << "an exhausted list cancels";
    EXPECT_EQ(Json::parse(read_answers()), Json::array());
}

TEST_F(HeadlessDialogsTest, a_malformed_answer_is_a_dialog_failure) {
    // In the last text the first path is fine and only the 7 is wrong: the whole entry is checked
    // even though OpenOne would take just the first.
    for (const char* text : {"{\"path\": \"/tmp/x\"}", "not json", "[42]", "[[\"/ok\", 7]]"}) {
        SCOPED_TRACE(text);
        write_answers(text);
        HeadlessDialogs dialogs(root_);
        auto answer = dialogs.ask(request(DialogKind::OpenOne));
        ASSERT_FALSE(answer);
        EXPECT_NE(answer.error().find("dialog-answers.json"), std::string::npos) << answer.error();
    }
}

}  // namespace
}  // namespace qp::platform
