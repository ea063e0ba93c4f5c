#include "db/atomic_file.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>

#include <fstream>
#include <sstream>

#include "support/temp_dir.hpp"

namespace qp::db::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

namespace fs = std::filesystem;

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<std::string> names_in(const fs::path& directory) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(directory)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

class AtomicFile : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(data);
        fs::create_directories(folder);
    }
    Status write(const fs::path& target, std::string_view bytes) { return replace_file_atomically(data, target, bytes_filler(bytes)); }

    qp::test::TempDir dir{"atomic-file"};
    fs::path data = dir.path() / "data";
    fs::path folder = dir.path() / "chosen";
};

TEST_F(AtomicFile, creates_or_replaces_a_regular_file_and_leaves_nothing_else) {
    const auto target = folder / "out.csv";
    ASSERT_TRUE(write(target, "first\n"));
    EXPECT_EQ(read_file(target), "first\n");
    ASSERT_TRUE(write(target, "second\n"));
    EXPECT_EQ(read_file(target), "second\n");
    EXPECT_THAT(names_in(folder), ElementsAre("out.csv"));
    EXPECT_THAT(names_in(data / "temp-files"), IsEmpty());
}

TEST_F(AtomicFile, refuses_targets_that_are_not_plain_files_and_leaves_them_as_they_were) {
    const auto elsewhere = dir.path() / "elsewhere.txt";
    { std::ofstream(elsewhere) << "precious"; }
    ASSERT_EQ(::symlink(elsewhere.c_str(), (folder / "link").c_str()), 0);
    ASSERT_EQ(::symlink((folder / "nowhere").c_str(), (folder / "dangling").c_str()), 0);
    ASSERT_EQ(::mkfifo((folder / "fifo").c_str(), 0600), 0);
    fs::create_directory(folder / "folder");
    struct Case {
        fs::path target;
        const char* reason;
    };
    const Case cases[] = {
        {folder / "link", "a symbolic link"},
        {folder / "dangling", "a symbolic link"},
        {folder / "fifo", "a FIFO"},
        {folder / "folder", "directory"},
        {fs::path("chosen") / "relative.csv", "absolute path"},
    };
    for (const auto& c : cases) {
        const auto written = write(c.target, "new");
        ASSERT_FALSE(written) << c.target;
        EXPECT_THAT(written.error(), HasSubstr(c.reason)) << c.target;
    }
    EXPECT_EQ(read_file(elsewhere), "precious");
    EXPECT_FALSE(fs::exists(folder / "nowhere"));
    EXPECT_THAT(names_in(folder), ElementsAre("dangling", "fifo", "folder", "link"));
}

TEST_F(AtomicFile, a_failing_filler_or_disk_keeps_the_earlier_file) {
    const auto target = folder / "out.csv";
    ASSERT_TRUE(write(target, "earlier"));
    const auto failed = replace_file_atomically(data, target, [](const fs::path& temporary) -> Status {
        std::ofstream(temporary) << "half of it";
        return fail("the writer gave up");
    });
    EXPECT_EQ(failed.error(), "the writer gave up");
    set_atomic_file_fault([](const fs::path&) -> Status { return fail("No space left on device"); });
    EXPECT_EQ(write(target, "replacement").error(), "No space left on device");
    set_atomic_file_fault(nullptr);
    EXPECT_EQ(read_file(target), "earlier");
    EXPECT_THAT(names_in(folder), ElementsAre("out.csv"));
    EXPECT_THAT(names_in(data / "temp-files"), IsEmpty());
}

TEST_F(AtomicFile, a_link_put_in_place_while_writing_is_not_replaced) {
    // The folder is the operator's: the target is looked at again just before the rename.
    const auto target = folder / "out.csv";
    const auto elsewhere = dir.path() / "elsewhere.txt";
    { std::ofstream(elsewhere) << "precious"; }
    const auto written = replace_file_atomically(data, target, [&](const fs::path& temporary) -> Status {
        std::ofstream(temporary) << "content";
        EXPECT_EQ(::symlink(elsewhere.c_str(), target.c_str()), 0);
        return ok();
    });
    ASSERT_FALSE(written);
    EXPECT_THAT(written.error(), HasSubstr("a symbolic link"));
    EXPECT_TRUE(fs::is_symlink(target));
    EXPECT_EQ(read_file(elsewhere), "precious");
    EXPECT_THAT(names_in(folder), ElementsAre("out.csv"));
}

}  // namespace
}  // namespace qp::db::testing
