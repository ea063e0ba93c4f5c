/*
 * Checks on a real directory tree how temporary files are named, recorded, renamed and cleaned up
 * after a killed process. Each fixture test has a data folder, which holds the records, and a
 * separate target folder, where temporary files appear beside their targets. Several tests create
 * files through TemporaryFile and then compare both folders by means of names_in and read_file.
 * The start-up test instead writes records and leftovers by hand and lets
 * remove_orphaned_temporary_files sort them. Inner scopes matter: leaving one destroys the
 * TemporaryFile, and the checks behind it look at what destruction left.
 */
#include "db/temp_files.hpp"

#include <gmock/gmock.h>
#include <sys/stat.h>

#include <fstream>
#include <set>
#include <thread>

#include "file_checks.hpp"
#include "support/temp_dir.hpp"

namespace qp::db::testing {
namespace {

using qp::test::TempDir;
using qp::test::mode_of;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;

namespace fs = std::filesystem;

// Replaces earlier content, and closes the stream on return, so the next step can read the file
// back.
void write_file(const fs::path& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary);
    out << content;
}

// With the error_code overload a folder that cannot be opened yields no entries instead of
// throwing, so a missing folder reads as empty. The order of entries is unspecified, hence the
// size checks and unordered matchers in the callers.
std::vector<std::string> names_in(const fs::path& directory) {
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(directory, error)) names.push_back(entry.path().filename());
    return names;
}

class TempFiles : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(data());
        fs::create_directories(folder());
    }
    fs::path data() const { return dir.path() / "data"; }
    // SetUp does not create this folder, so a test that writes records by hand has to make it
    // first.
    fs::path records() const { return data() / "temp-files"; }
    // The operator's folder, where backups go.
    fs::path folder() const { return dir.path() / "chosen"; }

    TempDir dir{"temp-files"};
};

TEST(TemporaryName, recognises_only_the_hidden_random_form) {
    struct Case {
        const char* name;
        bool temporary;
    };
    // An accepted name is a dot, a target name, another dot and six letters or digits. In
    // ".b.AAAAAA" the target is "b"; ".backup.qpbbackup" fails because nine characters follow its
    // last dot.
    const Case cases[] = {
        {".backup.qpbbackup.Ab9xZ0", true},
        {".b.AAAAAA", true},
        {".pre-restore-20240305-070809.qpbbackup.q1W2e3", true},
        {"backup.qpbbackup.Ab9xZ0", false},    // not hidden
        {"..AAAAAA", false},                   // no target name
        {".backup.qpbbackup.Ab9xZ", false},    // random part too short
        {".backup.qpbbackup.Ab9-Z0", false},   // not from the alphabet
        {".backup.qpbbackup", false},
        {"quillpost.sqlite3", false},
        {"restore-staging.sqlite3", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_temporary_name(c.name), c.temporary) << c.name;
}

TEST_F(TempFiles, a_temporary_file_is_recorded_while_it_exists) {
    // Declared outside the scope so that the path can still be checked once its owner is gone.
    fs::path path;
    {
        auto temporary = TemporaryFile::create(data(), folder() / "backup.qpbbackup");
        ASSERT_TRUE(temporary) << temporary.error();
        path = temporary->path();
        EXPECT_EQ(path.parent_path(), folder());
        EXPECT_TRUE(is_temporary_name(path.filename().string())) << path;
        EXPECT_TRUE(fs::is_regular_file(path));
        EXPECT_EQ(fs::file_size(path), 0u);
        EXPECT_EQ(mode_of(path), 0600u);
        EXPECT_EQ(mode_of(records()), 0700u);
        const auto records_now = names_in(records());
        ASSERT_EQ(records_now.size(), 1u);
        // The closing newline marks a record as complete; start-up ignores the path in a record
        // that lacks it.
        EXPECT_EQ(read_file(records() / records_now[0]), path.string() + "\n");
        // A journal SQLite left beside it goes with it.
        write_file(path.string() + "-journal", "journal");
    }
    EXPECT_FALSE(fs::exists(path));
    EXPECT_FALSE(fs::exists(path.string() + "-journal"));
    EXPECT_THAT(names_in(records()), IsEmpty());
}

TEST_F(TempFiles, a_renamed_file_stays_and_its_record_goes) {
    const auto destination = folder() / "backup.qpbbackup";
    // The destination exists already, so the rename has to replace a file and not merely create
    // one.
    write_file(destination, "earlier");
    {
        auto temporary = TemporaryFile::create(data(), destination);
        ASSERT_TRUE(temporary) << temporary.error();
        write_file(temporary->path(), "new");
        ASSERT_TRUE(temporary->rename_to(destination));
    }
    // Destruction after a successful rename must leave the destination alone.
    EXPECT_EQ(read_file(destination), "new");
    EXPECT_THAT(names_in(folder()), UnorderedElementsAre("backup.qpbbackup"));
    EXPECT_THAT(names_in(records()), IsEmpty());
}

TEST_F(TempFiles, a_folder_that_cannot_hold_it_is_reported_without_a_record) {
    // Nobody creates "missing", so the temporary file cannot be opened beside its target, and the
    // system's own error text comes back.
    auto temporary = TemporaryFile::create(data(), folder() / "missing" / "backup.qpbbackup");
    ASSERT_FALSE(temporary);
    EXPECT_EQ(temporary.error(), "No such file or directory");
    EXPECT_THAT(names_in(records()), IsEmpty());
}

// Backups of many threads at once each get their own file and their own record.
TEST_F(TempFiles, concurrent_files_for_one_target_never_share_a_name_or_a_record) {
    constexpr int kThreads = 8, kEach = 25;
    std::vector<std::vector<fs::path>> made(kThreads);
    std::vector<std::thread> threads;
    std::atomic<int> alive = 0;
    std::atomic<bool> release = false;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            // Keeps the files alive until release. Without it each would vanish at the end of its
            // loop pass and the 200 would never exist together.
            std::vector<TemporaryFile> held;
            for (int i = 0; i < kEach; ++i) {
                auto temporary = TemporaryFile::create(data(), folder() / "backup.qpbbackup");
                if (!temporary) {
                    // Breaking out still reaches the count below. Returning from the lambda here
                    // would leave the main thread waiting for the eighth thread forever.
                    ADD_FAILURE() << temporary.error();
                    break;
                }
                // No lock is needed: the outer vector has its full size before the threads start,
                // and each thread appends to its own element.
                made[t].push_back(temporary->path());
                held.push_back(std::move(*temporary));
            }
            ++alive;
            while (!release) std::this_thread::yield();
        });
    }
    while (alive < kThreads) std::this_thread::yield();
    // The set drops duplicates, so one shared name among 8 * 25 = 200 paths would make it 199.
    std::set<fs::path> distinct;
    for (const auto& paths : made) distinct.insert(paths.begin(), paths.end());
    EXPECT_EQ(distinct.size(), static_cast<std::size_t>(kThreads * kEach));
    EXPECT_EQ(names_in(records()).size(), static_cast<std::size_t>(kThreads * kEach));
    // Released after the counts are taken; the joins then guarantee that the held files are
    // destroyed before the folders are checked.
    release = true;
    for (auto& thread : threads) thread.join();
    EXPECT_THAT(names_in(folder()), IsEmpty());
    EXPECT_THAT(names_in(records()), IsEmpty());
}

// What a killed process left: the records name files of every kind. Only our own regular files go.
TEST_F(TempFiles, start_up_removes_only_recorded_regular_temporary_files) {
    fs::create_directories(records());
    const auto record = [&](const std::string& id, const std::string& content) { write_file(records() / id, content); };

    const auto orphan = folder() / ".backup.qpbbackup.Ab9xZ0";
    write_file(orphan, "half a backup");
    write_file(orphan.string() + "-journal", "its journal");
    record("a.record", orphan.string() + "\n");

    const auto precious = folder() / "precious.txt";
    write_file(precious, "the operator's");
    const auto link = folder() / ".link.qpbbackup.Cd8yW1";
    // The name has the right form but belongs to a symbolic link, so neither the link nor the file
    // it points to may go.
    fs::create_symlink(precious, link);
    record("b.record", link.string() + "\n");

    // A regular file that is recorded, yet its name lacks the hidden random form.
    const auto not_temporary = folder() / "notes.qpbbackup";
    write_file(not_temporary, "a real backup");
    record("c.record", not_temporary.string() + "\n");

    const auto folder_named_like_one = folder() / ".dir.qpbbackup.Ef7vU2";
    fs::create_directory(folder_named_like_one);
    record("d.record", folder_named_like_one.string() + "\n");

    // Cut short mid-write: the name is incomplete and the line has no end.
    const auto cut = folder() / ".cut.qpbbackup.Gh6tS3";
    write_file(cut, "kept: the record never named it whole");
    // Without its last character the path ends in "Gh6tS", five random characters instead of six.
    record("e.record", cut.string().substr(0, cut.string().size() - 1));
    // Here the path is whole, but the newline and the .record ending are absent, and the file must
    // stay as well.
    record("f.partial", cut.string());

    const auto relative_one = fs::path(".rel.qpbbackup.Ij5rQ4");
    record("g.record", relative_one.string() + "\n");

    // Something else in the folder that is not a record is not ours to judge.
    record("README", "hands off");

    remove_orphaned_temporary_files(data());

    EXPECT_FALSE(fs::exists(orphan));
    EXPECT_FALSE(fs::exists(orphan.string() + "-journal"));
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(read_file(precious), "the operator's");
    EXPECT_EQ(read_file(not_temporary), "a real backup");
    EXPECT_TRUE(fs::is_directory(folder_named_like_one));
    EXPECT_EQ(read_file(cut), "kept: the record never named it whole");
    // Records go even where the file they name was spared, so a later start does not look at them
    // again.
    EXPECT_THAT(names_in(records()), UnorderedElementsAre("README"));

    // Nothing recorded, or no records folder at all: nothing happens.
    remove_orphaned_temporary_files(data());
    remove_orphaned_temporary_files(dir.path() / "no-data-here");
    EXPECT_THAT(names_in(records()), UnorderedElementsAre("README"));
}

}  // namespace
}  // namespace qp::db::testing
