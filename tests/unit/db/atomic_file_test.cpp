/*
 * Checks that replacing a file either puts the complete new content in place or leaves everything
 * as it was. Each test works in a temporary directory with two folders: the application's data
 * folder, where the half-written files live under temp-files, and a folder standing for one the
 * user chose. A target is judged first, a filler then writes the temporary file, and the target is
 * judged again before the rename. The tests step in at each of these points and afterwards look at
 * the bytes, the names left in both folders and the file modes.
 */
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

// Reads the bytes unchanged. A file that is missing also reads as an empty string, so absence has
// to be checked with exists.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Directory iteration has no fixed order, so the names are sorted to compare them with a written
// list. A directory that does not exist throws, so expecting an empty list also requires the
// folder to be there.
std::vector<std::string> sorted_names_in(const fs::path& directory) {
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
    // The plain case, with fixed bytes and default options; tests that need their own filler or
    // options call replace_file_atomically themselves.
    Status write(const fs::path& target, std::string_view bytes) { return replace_file_atomically(data, target, bytes_filler(bytes)); }

    // Must stay ahead of the two paths, which are built from it while the members are initialised
    // in order of declaration.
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
    EXPECT_THAT(sorted_names_in(folder), ElementsAre("out.csv"));
    // The temporary file is gone after success, while its folder stays for the next write.
    EXPECT_THAT(sorted_names_in(data / "temp-files"), IsEmpty());
}

TEST_F(AtomicFile, refuses_targets_that_are_not_plain_files_and_leaves_them_as_they_were) {
    const auto elsewhere = dir.path() / "elsewhere.txt";
    { std::ofstream(elsewhere) << "precious"; }
    ASSERT_EQ(::symlink(elsewhere.c_str(), (folder / "link").c_str()), 0);
    // A link to nothing: exists() follows links and would report no file here, so the link itself
    // has to be examined.
    ASSERT_EQ(::symlink((folder / "nowhere").c_str(), (folder / "dangling").c_str()), 0);
    // Opening a FIFO to write blocks until someone reads, so it must be recognised without being
    // opened.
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
    // Writing through the dangling link would have created this file.
    EXPECT_FALSE(fs::exists(folder / "nowhere"));
    // The four special entries are all still there, and no temporary or new file has joined them.
    EXPECT_THAT(sorted_names_in(folder), ElementsAre("dangling", "fifo", "folder", "link"));
}

TEST_F(AtomicFile, a_failing_filler_or_disk_keeps_the_earlier_file) {
    const auto target = folder / "out.csv";
    ASSERT_TRUE(write(target, "earlier"));
    // This filler leaves a partial temporary file behind before it fails, so the clean-up has
    // something to remove.
    const auto failed = replace_file_atomically(data, target, [](const fs::path& temporary) -> Status {
        std::ofstream(temporary) << "half of it";
        return fail("the writer gave up");
    });
    // The filler's own message is passed on unchanged.
    EXPECT_EQ(failed.error(), "the writer gave up");
    // Stands in for a full disk. The hook is shared by the whole process, so it is cleared right
    // after the one write it is meant for.
    set_atomic_file_fault([](const fs::path&) -> Status { return fail("No space left on device"); });
    EXPECT_EQ(write(target, "replacement").error(), "No space left on device");
    set_atomic_file_fault(nullptr);
    EXPECT_EQ(read_file(target), "earlier");
    EXPECT_THAT(sorted_names_in(folder), ElementsAre("out.csv"));
    EXPECT_THAT(sorted_names_in(data / "temp-files"), IsEmpty());
}

TEST_F(AtomicFile, a_link_put_in_place_while_writing_is_not_replaced) {
    // The folder is the operator's: the target is looked at again just before the rename.
    const auto target = folder / "out.csv";
    const auto elsewhere = dir.path() / "elsewhere.txt";
    { std::ofstream(elsewhere) << "precious"; }
    // The target does not exist when the call starts, and the link appears while the filler runs.
    // Only a look taken after the filler has returned can notice it.
    const auto written = replace_file_atomically(data, target, [&](const fs::path& temporary) -> Status {
        std::ofstream(temporary) << "content";
        EXPECT_EQ(::symlink(elsewhere.c_str(), target.c_str()), 0);
        return ok();
    });
    ASSERT_FALSE(written);
    EXPECT_THAT(written.error(), HasSubstr("a symbolic link"));
    // A rename would have replaced the link itself and left the file behind it alone, so the
    // link's survival is what proves that no rename took place.
    EXPECT_TRUE(fs::is_symlink(target));
    EXPECT_EQ(read_file(elsewhere), "precious");
    EXPECT_THAT(sorted_names_in(folder), ElementsAre("out.csv"));
}

}  // namespace
}  // namespace qp::db::testing

namespace qp::db::testing {
namespace {

// The application's own files, however the path is spelt: each target is refused with its reason before
// anything is created, and the file behind it keeps its bytes.
TEST_F(AtomicFile, the_application_s_own_files_are_refused_however_the_path_is_spelt) {
    const auto database = data / "quillpost.sqlite3";
    { std::ofstream(database) << "live"; }
    { std::ofstream(data / "quillpost.sqlite3-wal") << "wal"; }
    { std::ofstream(data / "launch.url") << "http://127.0.0.1:1/launch?token=x"; }
    fs::create_directories(data / "telegram" / "0f0e" / "db");
    { std::ofstream(data / "telegram" / "0f0e" / "db" / "td.binlog") << "binlog"; }
    fs::create_directories(data / "media-cache");
    // Three detours to the database from outside the data folder: a symbolic link to the file, a
    // hard link, and a link to the folder that holds it.
    ASSERT_EQ(::symlink(database.c_str(), (folder / "link.csv").c_str()), 0);
    // A hard link is a second name with no path leading back to the first, so comparing resolved
    // paths cannot reveal it; the file's identity has to be compared.
    ASSERT_EQ(::link(database.c_str(), (folder / "hard.csv").c_str()), 0);
    ASSERT_EQ(::symlink(data.c_str(), (folder / "data-link").c_str()), 0);
    struct Case {
        fs::path target;
        const char* reason;
    };
    // The -shm and -journal files do not exist and are refused by name alone, as SQLite may create
    // them at any time. Paths in folders not yet made are refused too. In the last case a NUL
    // follows victim.csv: system calls stop reading there and would replace victim.csv instead of
    // the file named.
    const Case cases[] = {
        {database, kTargetIsDatabase},
        {data / "quillpost.sqlite3-wal", kTargetIsDatabase},
        {data / "quillpost.sqlite3-shm", kTargetIsDatabase},
        {data / "quillpost.sqlite3-journal", kTargetIsDatabase},
        {data / "." / "quillpost.sqlite3", kTargetIsDatabase},
        {data / "telegram" / ".." / "quillpost.sqlite3", kTargetIsDatabase},
        {folder / "link.csv", kTargetIsDatabase},
        {folder / "hard.csv", kTargetIsDatabase},
        {folder / "data-link" / "quillpost.sqlite3", kTargetIsDatabase},
        {data / "launch.url", kTargetInDataFolder},
        {data / "telegram" / "0f0e" / "db" / "td.binlog", kTargetInDataFolder},
        {data / "media-cache" / "x.jpg", kTargetInDataFolder},
        {data / "not-yet" / "deeper" / "x.csv", kTargetInDataFolder},
        {folder / "data-link" / "export.csv", kTargetInDataFolder},
        {fs::path(folder.native() + "/victim.csv" + std::string(1, '\0') + "x"), kPathHasNul},
    };
    { std::ofstream(folder / "victim.csv") << "victim"; }
    for (const auto& c : cases) {
        const auto written = write(c.target, "company\n");
        ASSERT_FALSE(written) << c.target;
        EXPECT_EQ(written.error(), c.reason) << c.target;
        EXPECT_TRUE(is_refused_target(written.error()) || written.error() == kPathHasNul) << c.target;
    }
    EXPECT_EQ(read_file(database), "live");
    EXPECT_EQ(read_file(data / "quillpost.sqlite3-wal"), "wal");
    EXPECT_EQ(read_file(data / "telegram" / "0f0e" / "db" / "td.binlog"), "binlog");
    EXPECT_EQ(read_file(folder / "victim.csv"), "victim");
    // A refused target must not come into being, nor may the folders on the way to it.
    EXPECT_FALSE(fs::exists(data / "quillpost.sqlite3-shm"));
    EXPECT_FALSE(fs::exists(data / "not-yet"));
    // No temp-files folder is listed, which shows that the refusal comes before any temporary file
    // is prepared.
    EXPECT_THAT(sorted_names_in(data), ElementsAre("launch.url", "media-cache", "quillpost.sqlite3",
                                                   "quillpost.sqlite3-wal", "telegram"));
    EXPECT_THAT(sorted_names_in(data / "media-cache"), IsEmpty());
}

TEST_F(AtomicFile, a_writer_s_own_area_of_the_data_folder_is_allowed) {
    fs::create_directories(data / "media-cache" / "7");
    const auto target = data / "media-cache" / "7" / "x.jpg";
    // The option opens just the named subfolder of the data folder to this writer; without it, a
    // target under media-cache is refused.
    ASSERT_TRUE(replace_file_atomically(data, target, bytes_filler("jpeg"), {.own_area = "media-cache"}));
    EXPECT_EQ(read_file(target), "jpeg");
    // Its own area is no way out of the rest of the data folder.
    const auto escaped = replace_file_atomically(data, data / "media-cache" / ".." / "launch.url", bytes_filler("x"),
                                                 {.own_area = "media-cache"});
    ASSERT_FALSE(escaped);
    EXPECT_EQ(escaped.error(), kTargetInDataFolder);
}

// Exports get the mode a plain file gets; a file replaced keeps the mode its owner gave it; a private
// file (a backup) stays readable by the owner only whatever the umask.
TEST_F(AtomicFile, modes_follow_the_umask_for_new_files_and_are_kept_for_replaced_ones) {
    const auto mode_of = [](const fs::path& path) {
        // Zeroed first, so a file that cannot be examined yields mode 0 and fails the comparison.
        struct stat info {};
        ::stat(path.c_str(), &info);
        // Keeps the permission bits and drops the file type, which st_mode also holds.
        return info.st_mode & 07777;
    };
    struct Case {
        mode_t umask;
        mode_t plain;
    };
    // A plain new file starts from 0666 less the umask: 022 leaves 0644 and 077 leaves 0600.
    for (const Case c : {Case{022, 0644}, Case{077, 0600}}) {
        // The umask belongs to the whole process. The outcomes are therefore collected as bools
        // and asserted only once it is restored, since a failed ASSERT returns at once and would
        // leave it changed.
        const mode_t previous = ::umask(c.umask);
        // to_string writes the mask in decimal, so the names end in 18 and 63 and the two rounds
        // never share a file.
        const auto fresh = folder / ("new-" + std::to_string(c.umask));
        const auto kept = folder / ("kept-" + std::to_string(c.umask));
        const auto secret = folder / ("private-" + std::to_string(c.umask));
        const bool wrote_fresh = static_cast<bool>(write(fresh, "a"));
        { std::ofstream(kept) << "old"; }
        ::chmod(kept.c_str(), 0664);
        // The old file was set to 0664, a mode neither umask would give a new file, so finding it
        // afterwards means it was carried over.
        const bool wrote_kept = static_cast<bool>(write(kept, "b"));
        const bool wrote_secret =
            static_cast<bool>(replace_file_atomically(data, secret, bytes_filler("c"), {.private_file = true}));
        ::umask(previous);
        ASSERT_TRUE(wrote_fresh && wrote_kept && wrote_secret);
        EXPECT_EQ(mode_of(fresh), c.plain) << std::oct << c.umask;
        EXPECT_EQ(mode_of(kept), 0664u) << std::oct << c.umask;
        // The round with 022 is the telling one, as a plain file would get 0644 there; under 077
        // both kinds end up as 0600.
        EXPECT_EQ(mode_of(secret), 0600u) << std::oct << c.umask;
    }
}

}  // namespace
}  // namespace qp::db::testing
