/*
 * Drives create_backup and validate_backup against real files and checks both the result and what
 * is left on disk. A backup is written to a temporary file, validated there and renamed over the
 * destination, and its backup_history row is in place before the audit row is written; the tests
 * break that chain at different points. Refusals must leave the destination, the live store and
 * the history as they were. The Backup fixture works on a store with two contacts, while
 * Validation needs just a folder of hand-made files.
 */
#include "db/backup.hpp"

#include <gmock/gmock.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <regex>

#include "db/restore.hpp"
#include "db/sqlite.hpp"
#include "file_checks.hpp"
#include "support/store_fixture.hpp"

namespace qp::db::testing {
namespace {

using qp::test::StoreTest;
using qp::test::TempDir;
using qp::test::mode_of;

using reports::BackupStep;
using reports::create_backup;
using reports::same_path;
using reports::validate_backup;
using ::testing::IsEmpty;
using ::testing::StartsWith;

// A plain SQLite file made without the store's rules, as an outside file would be.
void make_sqlite_file(const std::filesystem::path& path, const std::string& sql) {
    // The ASSERT macros need a void function, and a failure in one leaves this helper, not the
    // test that called it.
    auto connection = Connection::open(path);
    ASSERT_TRUE(connection) << connection.error();
    auto status = connection->exec(sql);
    ASSERT_TRUE(status) << status.error();
}

// What lstat says about a path: its kind, identity, device numbers and, for a link, where it points.
struct Shape {
    mode_t mode = 0;
    ino_t inode = 0;
    dev_t device_numbers = 0;
    std::string link_target;
    // Comparing the inode as well catches a destination swapped for a new one of the same kind.
    bool operator==(const Shape&) const = default;
};

Shape shape_of(const std::filesystem::path& path) {
    struct stat info {};
    // lstat does not follow a link, so a link is described itself, dangling or not. On failure the
    // mode stays 0, which no real entry has.
    if (::lstat(path.c_str(), &info) != 0) return {};
    Shape shape{info.st_mode, info.st_ino, info.st_rdev, {}};
    if (S_ISLNK(info.st_mode)) shape.link_target = std::filesystem::read_symlink(path).string();
    return shape;
}

// Binding is what creates the socket's entry on disk, and the entry stays after the descriptor is
// closed.
void make_socket(const std::filesystem::path& path) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // A socket address has a short fixed path field, 108 bytes on Linux, so a long temporary
    // folder name stops here. The strict comparison leaves room for the closing zero byte.
    ASSERT_LT(path.string().size(), sizeof address.sun_path) << path;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << std::strerror(errno);
    ::close(fd);
}

class Backup : public StoreTest {
protected:
    void SetUp() override {
        StoreTest::SetUp();
        exec("INSERT INTO contacts (first_name) VALUES ('Ana'), ('Bo')");
    }
    std::filesystem::path live() const { return db().path(); }
    // The live file is untouched: still a current store with its rows.
    void expect_live_intact() const {
        EXPECT_EQ(db().schema_version().value(), 14);
        EXPECT_EQ(query_int("SELECT COUNT(*) FROM contacts"), 2);
        EXPECT_EQ(query_text("PRAGMA integrity_check"), "ok");
    }
    // A directory is listed in no fixed order, so the names are sorted for exact comparison.
    // Hidden files are listed too, which exposes a forgotten temporary copy.
    std::vector<std::string> files_in(const std::filesystem::path& directory) const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(directory)) names.push_back(entry.path().filename());
        std::sort(names.begin(), names.end());
        return names;
    }
    // A destination that is refused keeps its kind, identity and link target, and nothing is recorded.
    void expect_refused_unchanged(const std::filesystem::path& destination, const std::string& kind) const {
        const Shape before = shape_of(destination);
        // Without this a missing destination would compare equal before and after and prove
        // nothing.
        ASSERT_NE(before.mode, 0u) << destination;
        auto result = create_backup(db(), destination);
        ASSERT_FALSE(result) << destination;
        EXPECT_EQ(result.error(), "Unable to replace backup file: the destination is " + kind + ", not a regular file");
        EXPECT_EQ(shape_of(destination), before) << destination;
        // Holds just while no earlier backup of this store has succeeded, so the helper has to run
        // before a test makes a good one.
        EXPECT_EQ(query_int("SELECT COUNT(*) FROM backup_history"), 0);
    }
};

TEST(SamePath, compares_written_forms_only) {
    struct Case {
        const char* first;
        const char* second;
        bool same;
    };
    // Backslash and slash count as equal, as do ASCII letters of either case. Nothing is resolved:
    // "/a/./b" and "/a//b" stay different from "/a/b", and "É" differs from "é" because case is
    // folded for ASCII alone.
    const Case cases[] = {
        {"/Users/Op/data/quillpost.sqlite3", "/users/op/DATA/QuillPost.SQLITE3", true},
        {"/Users/Op/data/quillpost.sqlite3", "\\Users\\Op\\data\\quillpost.sqlite3", true},
        {"/a/b", "/a/./b", false},
        {"/a/b", "/a//b", false},
        {"/a/b", "/a/b/", false},
        {"/a/É", "/a/é", false},
    };
    for (const auto& c : cases) EXPECT_EQ(same_path(c.first, c.second), c.same) << c.first << " vs " << c.second;
}

TEST_F(Backup, writes_a_valid_private_copy_and_records_it) {
    // Neither "out" nor "deeper" exists yet, so the missing parents have to be created on the way.
    const auto destination = dir.path() / "out" / "deeper" / "quillposter-backup-2024-03-05.qpbbackup";
    auto result = create_backup(db(), destination);
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->path, destination.string());
    EXPECT_EQ(result->size_bytes, static_cast<std::int64_t>(std::filesystem::file_size(destination)));
    // The time is UTC with a "+00:00" offset, and a fraction, if there is one, has 3, 6 or 9
    // digits.
    EXPECT_TRUE(std::regex_match(result->created_at,
                                 std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{3}|\.\d{6}|\.\d{9})?\+00:00)")))
        << result->created_at;
    // Read and write for the owner and nothing for others, since the copy holds the contacts too.
    EXPECT_EQ(mode_of(destination), 0600u);
    EXPECT_TRUE(validate_backup(destination));
    // Nothing else is left beside it.
    EXPECT_THAT(files_in(destination.parent_path()), ::testing::ElementsAre(destination.filename().string()));

    auto copy = Connection::open_read_only(destination);
    EXPECT_EQ(copy->query_int("SELECT COUNT(*) FROM contacts").value(), 2);
    EXPECT_EQ(copy->query_int("PRAGMA user_version").value(), 14);

    EXPECT_EQ(query_text("SELECT file_path || '|' || backup_type || '|' || size_bytes FROM backup_history"),
              destination.string() + "|manual|" + std::to_string(result->size_bytes));
    EXPECT_EQ(query_text("SELECT detail FROM audit_log WHERE event_type = 'backup_created'"),
              R"({"sizeBytes":)" + std::to_string(result->size_bytes) + "}");
    EXPECT_EQ(to_json(*result).dump(), Json({{"path", result->path},
                                             {"sizeBytes", result->size_bytes},
                                             {"createdAt", result->created_at}})
                                           .dump());
}

TEST_F(Backup, an_existing_file_is_replaced) {
    const auto destination = dir.path() / "backup.qpbbackup";
    { std::ofstream old(destination); old << "an older backup"; }
    // The old text is not a database and would fail validation, so a valid file afterwards means
    // that its content was replaced as a whole.
    auto result = create_backup(db(), destination);
    ASSERT_TRUE(result) << result.error();
    EXPECT_TRUE(validate_backup(destination));
    EXPECT_EQ(result->size_bytes, static_cast<std::int64_t>(std::filesystem::file_size(destination)));
}

TEST_F(Backup, never_writes_over_the_live_database_or_its_journals) {
    const auto data = live().parent_path();
    auto keep_open = db().connect();  // so that the -wal and -shm files exist
    ASSERT_TRUE(keep_open->exec("INSERT INTO audit_log (event_type) VALUES ('x')"));
    std::filesystem::create_directory(data / "logs");
    std::filesystem::create_symlink(live(), dir.path() / "link.qpbbackup");
    std::filesystem::create_hard_link(live(), dir.path() / "hard.qpbbackup");
    std::filesystem::create_directory_symlink(data, dir.path() / "data-link");
    // On a file system that minds case, these capitals name no existing file, so the refusal rests
    // on comparing the written paths.
    std::string upper = live().string();
    // toupper is undefined for most negative values, which a plain char may hold, hence the cast.
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    std::string backslashed = live().string();
    // With no leading slash this path is relative here, yet the expected error is the one for the
    // live database, so that check comes before the one for absolute paths.
    std::replace(backslashed.begin(), backslashed.end(), '/', '\\');

    // The list mixes three kinds: other spellings of the path, links that lead to the same file,
    // and the journal names SQLite uses beside it. The -journal file does not exist and is refused
    // by name alone.
    const std::filesystem::path refused[] = {
        live(),
        upper,
        backslashed,
        data / "logs" / ".." / "quillpost.sqlite3",
        data / "." / "quillpost.sqlite3",
        dir.path() / "link.qpbbackup",
        dir.path() / "hard.qpbbackup",
        dir.path() / "data-link" / "quillpost.sqlite3",
        data / "quillpost.sqlite3-wal",
        data / "quillpost.sqlite3-shm",
        data / "quillpost.sqlite3-journal",
        dir.path() / "data-link" / "quillpost.sqlite3-journal",
    };
    for (const auto& destination : refused) {
        auto result = create_backup(db(), destination);
        ASSERT_FALSE(result) << destination;
        EXPECT_EQ(result.error(), "BACKUP_CANNOT_REPLACE_DATABASE") << destination;
    }
    EXPECT_FALSE(std::filesystem::exists(data / "quillpost.sqlite3-journal"));
    keep_open = Connection();
    expect_live_intact();
    EXPECT_EQ(query_int("SELECT COUNT(*) FROM backup_history"), 0);
}

TEST_F(Backup, a_directory_at_the_destination_is_not_replaced) {
    const auto destination = dir.path() / "folder.qpbbackup";
    std::filesystem::create_directory(destination);
    // A directory gets the system's own message rather than the "not a regular file" wording used
    // for links, FIFOs and sockets.
    auto result = create_backup(db(), destination);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "Unable to replace backup file: Is a directory");
    EXPECT_TRUE(std::filesystem::is_directory(destination));
}

TEST_F(Backup, only_nothing_or_a_regular_file_is_replaced) {
    const auto folder = dir.path() / "targets";
    std::filesystem::create_directory(folder);
    { std::ofstream target(folder / "target.txt"); target << "kept"; }
    // Opening a FIFO for writing can block until a reader comes, so its kind has to be known
    // before it is opened.
    ASSERT_EQ(::mkfifo((folder / "fifo").c_str(), 0600), 0) << std::strerror(errno);
    make_socket(folder / "socket");
    std::filesystem::create_symlink(folder / "target.txt", folder / "file-link");
    // This link points at nothing; a writer that followed it would create "missing".
    std::filesystem::create_symlink(folder / "missing", folder / "dangling-link");
    std::filesystem::create_directory_symlink(dir.path(), folder / "folder-link");

    struct Case {
        const char* name;
        const char* kind;
    };
    const Case cases[] = {
        {"fifo", "a FIFO"},
        {"socket", "a socket"},
        {"file-link", "a symbolic link"},
        {"dangling-link", "a symbolic link"},
        {"folder-link", "a symbolic link"},
    };
    for (const auto& c : cases) expect_refused_unchanged(folder / c.name, c.kind);

    // Neither a link's target nor anything beside the refused paths was written.
    EXPECT_EQ(read_file(folder / "target.txt"), "kept");
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(folder / "missing")));
    EXPECT_THAT(files_in(folder), ::testing::ElementsAre("dangling-link", "fifo", "file-link", "folder-link", "socket",
                                                         "target.txt"));
    EXPECT_THAT(leftovers_under(dir.path()), IsEmpty());
    expect_live_intact();

    // A regular file reached through no link is still replaced.
    auto replaced = create_backup(db(), folder / "target.txt");
    ASSERT_TRUE(replaced) << replaced.error();
    EXPECT_TRUE(validate_backup(folder / "target.txt"));
}

// As root this would otherwise turn the device into a file holding the whole database.
TEST_F(Backup, a_character_device_is_refused_and_stays_a_device) {
    const auto device = dir.path() / "null";
    if (::mknod(device.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0) {
        GTEST_SKIP() << "cannot make a character device here (" << std::strerror(errno)
                     << "); making one needs the mknod capability";
    }
    expect_refused_unchanged(device, "a character device");
    EXPECT_TRUE(S_ISCHR(shape_of(device).mode));
    EXPECT_EQ(shape_of(device).device_numbers, makedev(1, 3));
    EXPECT_THAT(files_in(dir.path()), ::testing::ElementsAre("data", "null"));
}

TEST_F(Backup, a_relative_destination_is_refused) {
    const auto working = dir.path() / "working";
    std::filesystem::create_directory(working);
    const auto previous = std::filesystem::current_path();
    // The working directory belongs to the whole process, so the old one is kept and put back
    // after the loop.
    std::filesystem::current_path(working);
    // An empty path counts as relative too. "../backup.qpbbackup" would land in the outer folder,
    // which is why both folders are listed below.
    for (const char* relative : {"backup.qpbbackup", "sub/backup.qpbbackup", "./backup.qpbbackup",
                                 "../backup.qpbbackup", ""}) {
        auto result = create_backup(db(), relative);
        ASSERT_FALSE(result) << relative;
        EXPECT_EQ(result.error(), "Unable to create database backup: the destination must be an absolute path")
            << relative;
    }
    std::filesystem::current_path(previous);
    EXPECT_THAT(files_in(working), IsEmpty());
    EXPECT_THAT(files_in(dir.path()), ::testing::ElementsAre("data", "working"));
    EXPECT_EQ(query_int("SELECT COUNT(*) FROM backup_history"), 0);
}

// The process dies at each step of a backup. An earlier backup at the destination is either kept or
// replaced whole, and the next start removes the hidden copy the kill left in the operator's folder.
TEST_F(Backup, a_kill_at_any_step_leaves_no_temporary_file_after_the_next_start) {
    const BackupStep steps[] = {BackupStep::TemporaryCreated, BackupStep::Written, BackupStep::Validated,
                                BackupStep::Renamed};
    // Each step gets its own folder, named after the step's number, so one round's files do not
    // mix with the next.
    for (BackupStep crash_at : steps) {
        const auto folder = dir.path() / ("killed-" + std::to_string(static_cast<int>(crash_at)));
        const auto destination = folder / "backup.qpbbackup";
        std::filesystem::create_directories(folder);
        { std::ofstream earlier(destination); earlier << "earlier backup"; }

        // Forking lets a process really die in the middle of a backup: the hook is set in the
        // child alone, and the test goes on in the parent.
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // _exit skips destructors and exit handlers, so no cleanup code runs, much as in a
            // real kill.
            reports::set_backup_hook([crash_at](BackupStep step) {
                if (step == crash_at) ::_exit(42);
            });
            (void)create_backup(db(), destination);
            ::_exit(0);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        // 42 proves that the hook was reached at this step; a backup that ran to its end would
        // exit with 0.
        EXPECT_EQ(WEXITSTATUS(status), 42) << static_cast<int>(crash_at);
        // Before the rename the folder holds the earlier backup and the temporary copy, 2 files.
        // The rename gives the copy the destination's name, so there is nothing extra to find
        // after it.
        if (crash_at != BackupStep::Renamed) {
            // The kill really left something behind.
            EXPECT_EQ(files_in(folder).size(), 2u) << static_cast<int>(crash_at);
        }

        // Plays the part of the next start. It is given the data directory, not the folder of the
        // backup, so it must find the leftover without being told where.
        reports::remove_interrupted_files(data_directory());

        EXPECT_THAT(leftovers_under(dir.path()), IsEmpty()) << static_cast<int>(crash_at);
        EXPECT_THAT(files_in(folder), ::testing::ElementsAre("backup.qpbbackup")) << static_cast<int>(crash_at);
        if (crash_at == BackupStep::Renamed) {
            EXPECT_TRUE(validate_backup(destination));
        } else {
            EXPECT_EQ(read_file(destination), "earlier backup") << static_cast<int>(crash_at);
        }
    }
    expect_live_intact();
}

TEST_F(Backup, parent_that_cannot_be_created_is_reported) {
    { std::ofstream blocker(dir.path() / "file"); }
    // A regular file stands where the parent directory should be. The text after the prefix is
    // left unchecked.
    auto result = create_backup(db(), dir.path() / "file" / "x.qpbbackup");
    ASSERT_FALSE(result);
    EXPECT_THAT(result.error(), StartsWith("Unable to create backup directory: "));
}

// A copy that fails its validation never replaces the earlier backup, and leaves no temporary file.
TEST_F(Backup, an_earlier_backup_survives_a_failed_one) {
    const auto destination = dir.path() / "keep" / "backup.qpbbackup";
    std::filesystem::create_directories(destination.parent_path());
    { std::ofstream old(destination); old << "earlier backup"; }
    // The trigger is copied along with the rest of the store, and validation refuses it although
    // it does nothing. That happens before the rename, so the destination is not touched.
    exec("CREATE TRIGGER stamp AFTER INSERT ON contacts BEGIN SELECT 1; END");
    auto result = create_backup(db(), destination);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "BACKUP_CONTENT_INVALID");
    EXPECT_EQ(read_file(destination), "earlier backup");
    EXPECT_THAT(files_in(destination.parent_path()), ::testing::ElementsAre("backup.qpbbackup"));
    EXPECT_EQ(query_int("SELECT COUNT(*) FROM backup_history"), 0);
}

TEST_F(Backup, a_failed_audit_write_is_returned_after_the_file_and_row_exist) {
    exec("DROP TABLE audit_log");
    const auto destination = dir.path() / "b.qpbbackup";
    auto result = create_backup(db(), destination);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "Unable to write the local audit log: no such table: audit_log");
    // The steps done before the audit write are not undone: the caller gets an error although the
    // backup and its history row exist.
    EXPECT_TRUE(std::filesystem::exists(destination));
    EXPECT_EQ(query_int("SELECT COUNT(*) FROM backup_history"), 1);
}

// There is no store here, as validate_backup takes nothing but a path.
class Validation : public ::testing::Test {
protected:
    TempDir dir;
};

TEST_F(Validation, refuses_each_kind_of_unusable_file) {
    const auto p = [&](const char* name) { return dir.path() / name; };
    { std::ofstream text(p("notes.txt")); text << "hello, this is not a database at all" << std::string(200, '.'); }
    { std::ofstream empty(p("empty.qpbbackup")); }
    std::filesystem::create_directory(p("folder"));
    // user_version is 0 in a new SQLite file. That is refused, as is 15 in the next file, while 1
    // and 14 are accepted below.
    make_sqlite_file(p("v0.db"), "CREATE TABLE app_settings (id INTEGER)");
    make_sqlite_file(p("v15.db"), "CREATE TABLE app_settings (id INTEGER); PRAGMA user_version = 15");
    make_sqlite_file(p("v3-no-settings.db"), "CREATE TABLE contacts (id INTEGER); PRAGMA user_version = 3");
    make_sqlite_file(p("v1.db"), "CREATE TABLE app_settings (id INTEGER); PRAGMA user_version = 1");
    // An additional plain table is accepted, unlike a trigger, a view or a virtual table.
    make_sqlite_file(p("extra-table.db"),
                     "CREATE TABLE app_settings (id INTEGER); CREATE TABLE scratch (x); PRAGMA user_version = 14");
    make_sqlite_file(p("trigger.db"),
                     "CREATE TABLE app_settings (id INTEGER); PRAGMA user_version = 14;"
                     "CREATE TRIGGER t AFTER INSERT ON app_settings BEGIN DELETE FROM app_settings; END");
    make_sqlite_file(p("view.db"),
                     "CREATE TABLE app_settings (id INTEGER); PRAGMA user_version = 14;"
                     "CREATE VIEW v AS SELECT * FROM app_settings");
    make_sqlite_file(p("virtual.db"),
                     "CREATE TABLE app_settings (id INTEGER); PRAGMA user_version = 14;"
                     "CREATE VIRTUAL TABLE search USING fts5(body)");
    // The index is built on id and holds the keys 1 and 3. Rewriting its schema entry makes it
    // claim to cover "other", whose values are 2 and 4, so an integrity check finds that index and
    // table disagree. The version and the kinds of objects are acceptable, which leaves that check
    // as the one to fail.
    make_sqlite_file(p("corrupt.db"),
                     "CREATE TABLE app_settings (id INTEGER, other INTEGER); PRAGMA user_version = 14;"
                     "CREATE INDEX by_id ON app_settings(id); INSERT INTO app_settings VALUES (1, 2), (3, 4);"
                     "PRAGMA writable_schema = ON;"
                     "UPDATE sqlite_master SET sql = 'CREATE INDEX by_id ON app_settings(other)' WHERE name = 'by_id';");

    struct Case {
        const char* name;
        const char* error;  // empty: valid
    };
    // SQLite takes an empty file for an empty database of version 0, so "empty.qpbbackup" fails on
    // its version and not as a broken file. It lacks app_settings too, which shows that the
    // version is checked before the content.
    const Case cases[] = {
        {"missing.qpbbackup", "BACKUP_FILE_NOT_FOUND"},
        {"folder", "BACKUP_FILE_NOT_FOUND"},
        {"notes.txt", "Unable to validate backup: file is not a database"},
        {"empty.qpbbackup", "BACKUP_SCHEMA_UNSUPPORTED"},
        {"v0.db", "BACKUP_SCHEMA_UNSUPPORTED"},
        {"v15.db", "BACKUP_SCHEMA_UNSUPPORTED"},
        {"v3-no-settings.db", "BACKUP_CONTENT_INVALID"},
        {"trigger.db", "BACKUP_CONTENT_INVALID"},
        {"view.db", "BACKUP_CONTENT_INVALID"},
        {"virtual.db", "BACKUP_CONTENT_INVALID"},
        {"corrupt.db", "BACKUP_INTEGRITY_CHECK_FAILED"},
        {"v1.db", ""},
        {"extra-table.db", ""},
    };
    for (const auto& c : cases) {
        auto valid = validate_backup(p(c.name));
        if (std::string(c.error).empty()) {
            EXPECT_TRUE(valid) << c.name << ": " << valid.error();
        } else {
            ASSERT_FALSE(valid) << c.name;
            EXPECT_EQ(valid.error(), c.error) << c.name;
        }
    }
    // A symbolic link to a valid file is followed.
    std::filesystem::create_symlink(p("v1.db"), p("link.db"));
    // Reading through a link is allowed here, whereas create_backup refuses one as its
    // destination.
    EXPECT_TRUE(validate_backup(p("link.db")));
}

}  // namespace
}  // namespace qp::db::testing
