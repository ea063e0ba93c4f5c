// A full disk and a database file that cannot be written, as the operator meets them: every text names
// the cause, reads go on where SQLite can still read, and nothing stored is damaged.
#include <gmock/gmock.h>

#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "db/connection_gate.hpp"
#include "db/database.hpp"
#include "support/temp_dir.hpp"

namespace qp::db::testing {
namespace {

using qp::test::TempDir;
using ::testing::HasSubstr;

constexpr const char* kReadOnly = "Unable to open the local database: the database file is read-only and cannot be written.";

// SQLite's own VFS gives the database, its journal and its WAL different method tables; each gets its
// wrapped copy, which leads back to the original.
struct WrappedMethods {
    const sqlite3_io_methods* real = nullptr;
    sqlite3_io_methods methods{};
};

// A file system that has run out of space, in front of SQLite's own: while it is full, a write that
// would make a file longer fails with ENOSPC, and so does creating the WAL's shared-memory index; what
// already exists can be read and overwritten. Registered as the default VFS for one test, so that the
// code under test opens its files through it unchanged.
class FullDiskVfs {
public:
    static void install() {
        real_ = sqlite3_vfs_find(nullptr);
        vfs_ = *real_;
        vfs_.zName = "qp-full-disk";
        vfs_.pNext = nullptr;
        vfs_.xOpen = &open;
        vfs_.xGetLastError = &last_error;
        full_ = false;
        ASSERT_EQ(sqlite3_vfs_register(&vfs_, 1), SQLITE_OK);
    }
    static void uninstall() {
        sqlite3_vfs_unregister(&vfs_);
        full_ = false;
    }
    static void set_full(bool full) { full_ = full; }

private:
    static const sqlite3_io_methods* real_of(const sqlite3_file* file) {
        for (const auto& entry : wrapped_) {
            if (&entry.methods == file->pMethods) return entry.real;
        }
        std::abort();  // every file was opened through open() below
    }

    static int open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* file, int flags, int* out_flags) {
        const int rc = real_->xOpen(real_, name, file, flags, out_flags);
        if (rc != SQLITE_OK || file->pMethods == nullptr) return rc;
        for (auto& entry : wrapped_) {
            if (entry.real == nullptr) {
                entry.real = file->pMethods;
                entry.methods = *file->pMethods;
                entry.methods.xWrite = &write;
                entry.methods.xShmMap = &shm_map;
            }
            if (entry.real == file->pMethods) {
                file->pMethods = &entry.methods;
                return rc;
            }
        }
        std::abort();  // more method tables than SQLite has
    }

    static int write(sqlite3_file* file, const void* data, int amount, sqlite3_int64 offset) {
        const auto* real = real_of(file);
        sqlite3_int64 size = 0;
        if (full_ && real->xFileSize(file, &size) == SQLITE_OK && offset + amount > size) {
            errno = ENOSPC;
            return SQLITE_FULL;  // what SQLite's own VFS answers for ENOSPC on a write
        }
        return real->xWrite(file, data, amount, offset);
    }

    static int shm_map(sqlite3_file* file, int region, int size, int extend, void volatile** out) {
        const auto* real = real_of(file);
        if (full_ && extend) {
            // A region that exists already needs no space.
            const int rc = real->xShmMap(file, region, size, 0, out);
            if (rc != SQLITE_OK || *out != nullptr) return rc;
            errno = ENOSPC;
            return SQLITE_IOERR_SHMSIZE;
        }
        return real->xShmMap(file, region, size, extend, out);
    }

    static int last_error(sqlite3_vfs*, int, char*) { return full_ ? ENOSPC : errno; }

    static inline sqlite3_vfs* real_ = nullptr;
    static inline sqlite3_vfs vfs_{};
    static inline std::array<WrappedMethods, 8> wrapped_{};
    static inline std::atomic<bool> full_{false};
};

class FullDisk : public ::testing::Test {
protected:
    void SetUp() override {
        FullDiskVfs::install();
        auto database = Database::initialize(dir.path());
        ASSERT_TRUE(database) << database.error();
        exec("INSERT INTO tags (name) VALUES ('kept')");
    }
    void TearDown() override { FullDiskVfs::uninstall(); }

    Database database() const { return Database(dir.path() / kDatabaseFileName); }

    void exec(const std::string& sql) const {
        auto connection = database().connect();
        ASSERT_TRUE(connection) << connection.error();
        auto done = connection->exec(sql);
        ASSERT_TRUE(done) << done.error();
    }

    // A new connection on the full disk: it opens and reads, and its write fails naming the full disk.
    void expect_reads_while_writes_name_the_full_disk() const {
        auto reader = database().connect();
        ASSERT_TRUE(reader) << reader.error();
        EXPECT_EQ(reader->query_int("SELECT COUNT(*) FROM tags WHERE name = 'kept'").value_or(-1), 1);
        auto written = reader->exec("INSERT INTO tags (name) VALUES ('lost')");
        ASSERT_FALSE(written);
        EXPECT_THAT(written.error(), HasSubstr("disk is full"));
    }

    // Once space is free again the file opens as usual, is whole and holds what it held.
    void expect_intact_after_space_is_freed() const {
        FullDiskVfs::set_full(false);
        auto connection = database().connect();
        ASSERT_TRUE(connection) << connection.error();
        EXPECT_EQ(connection->query_text("PRAGMA integrity_check").value_or("?"), "ok");
        EXPECT_EQ(connection->query_text("PRAGMA journal_mode").value_or("?"), "wal");
        EXPECT_EQ(connection->query_int("SELECT COUNT(*) FROM tags WHERE name = 'kept'").value_or(-1), 1);
        EXPECT_EQ(connection->query_int("SELECT COUNT(*) FROM tags WHERE name = 'lost'").value_or(-1), 0);
        EXPECT_EQ(connection->query_int("PRAGMA user_version").value_or(-1), kSchemaVersion);
    }

    TempDir dir{"full-disk"};
};

// What the operator saw at every start: "disk I/O error" alone, as if the disk were failing.
TEST_F(FullDisk, a_start_on_a_full_disk_names_the_full_disk) {
    FullDiskVfs::set_full(true);
    auto started = Database::initialize(dir.path());
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error(), "Unable to enable database WAL mode: disk I/O error (the disk is full)");
    auto connected = database().connect();
    ASSERT_FALSE(connected);
    EXPECT_EQ(connected.error(), started.error()) << "every operation says the same";
    expect_intact_after_space_is_freed();
}

TEST_F(FullDisk, a_new_database_on_a_full_disk_names_the_full_disk) {
    TempDir other("full-disk-new");
    FullDiskVfs::set_full(true);
    auto started = Database::initialize(other.path());
    ASSERT_FALSE(started);
    // Which write meets the full disk first is SQLite's affair; the text names it either way.
    EXPECT_THAT(started.error(), ::testing::StartsWith("Unable to "));
    EXPECT_THAT(started.error(), HasSubstr("disk is full"));
}

// While a connection keeps the WAL index, the others read as usual and only their writes fail.
TEST_F(FullDisk, reads_go_on_while_the_wal_index_exists_and_writes_name_the_full_disk) {
    auto holder = database().connect();
    ASSERT_TRUE(holder) << holder.error();
    ASSERT_TRUE(holder->query_int("SELECT COUNT(*) FROM tags"));
    FullDiskVfs::set_full(true);

    expect_reads_while_writes_name_the_full_disk();
    holder = Connection();
    expect_intact_after_space_is_freed();
}

// A file still in the rollback journal mode (as a file from outside may come) cannot be switched to WAL
// without space, but it reads: the connection is kept, and the switch happens once there is room.
TEST_F(FullDisk, a_file_that_cannot_switch_to_wal_still_reads) {
    // The file comes from outside: no connection of this run has it open (leaving WAL mode needs that).
    ConnectionGate::for_path(dir.path() / kDatabaseFileName)->close_kept();
    {
        auto raw = Connection::open(dir.path() / kDatabaseFileName);
        ASSERT_TRUE(raw) << raw.error();
        ASSERT_EQ(raw->query_text("PRAGMA journal_mode = DELETE").value_or("?"), "delete");
    }
    FullDiskVfs::set_full(true);
    expect_reads_while_writes_name_the_full_disk();
    expect_intact_after_space_is_freed();
}

// Only a full disk adds the cause; SQLite's other texts stay exactly as SQLite words them.
TEST_F(FullDisk, other_failures_keep_sqlites_own_words) {
    auto connection = database().connect();
    ASSERT_TRUE(connection) << connection.error();
    EXPECT_EQ(connection->exec("INSERT INTO no_such_table VALUES (1)").error(), "no such table: no_such_table");
    EXPECT_FALSE(connection->out_of_space());
    ASSERT_TRUE(connection->exec("PRAGMA max_page_count = 1"));
    auto capped = connection->exec("INSERT INTO tags (name) SELECT hex(randomblob(4000)) FROM tags");
    ASSERT_FALSE(capped);
    EXPECT_EQ(capped.error(), "database or disk is full");
    EXPECT_TRUE(connection->out_of_space());
}

// Runs the body in a child that cannot write the file: root writes any file whatever its mode, so as
// root the child gives up its privileges first. The body's text on standard error explains a failure.
template <class Body>
void as_a_user_who_cannot_write(Body body) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) {
                std::fputs("cannot drop privileges", stderr);
                std::_Exit(2);
            }
            std::_Exit(body() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

class ReadOnlyFile : public ::testing::Test {
protected:
    // The data directory stays writable, so SQLite can keep its WAL files beside the file.
    void make_read_only(const char* journal_mode) {
        auto database = Database::initialize(dir.path());
        ASSERT_TRUE(database) << database.error();
        {
            auto connection = database->connect();
            ASSERT_TRUE(connection) << connection.error();
            ASSERT_TRUE(connection->exec("INSERT INTO tags (name) VALUES ('kept')"));
            ASSERT_EQ(connection->query_text(std::string("PRAGMA journal_mode = ") + journal_mode).value_or("?"),
                      journal_mode);
        }
        std::filesystem::permissions(dir.path(), std::filesystem::perms::all);
        std::filesystem::permissions(dir.path() / kDatabaseFileName,
                                     std::filesystem::perms::owner_read | std::filesystem::perms::group_read |
                                         std::filesystem::perms::others_read);
    }

    static bool report(const std::string& what) {
        std::fputs(what.c_str(), stderr);
        return false;
    }

    TempDir dir{"read-only"};
};

// The start used to blame the clean-up of transient login data, the first write it tried.
TEST_F(ReadOnlyFile, a_start_says_the_file_cannot_be_written_and_reads_still_work) {
    make_read_only("wal");
    const auto data = dir.path();
    as_a_user_who_cannot_write([&] {
        auto started = Database::initialize(data);
        if (started) return report("the start succeeded");
        if (started.error() != kReadOnly) return report("start: " + started.error());
        auto reader = Database(data / kDatabaseFileName).connect();
        if (!reader) return report("connect: " + reader.error());
        if (!reader->read_only()) return report("the connection is not read-only");
        if (reader->query_int("SELECT COUNT(*) FROM tags WHERE name = 'kept'").value_or(-1) != 1) {
            return report("the stored row does not read");
        }
        auto written = reader->exec("INSERT INTO tags (name) VALUES ('lost')");
        if (written || written.error() != "attempt to write a readonly database") {
            return report("write: " + (written ? std::string("succeeded") : written.error()));
        }
        return true;
    });
}

// A file in the rollback journal mode cannot become WAL without writing; that is named the same way
// rather than as a journal mode that stayed behind.
TEST_F(ReadOnlyFile, a_file_that_cannot_switch_to_wal_says_it_cannot_be_written) {
    make_read_only("delete");
    const auto data = dir.path();
    as_a_user_who_cannot_write([&] {
        auto connected = Database(data / kDatabaseFileName).connect();
        if (connected) return report("the connection opened");
        if (connected.error() != kReadOnly) return report("connect: " + connected.error());
        auto started = Database::initialize(data);
        if (started || started.error() != kReadOnly) return report("start: " + (started ? "succeeded" : started.error()));
        return true;
    });
}

// The read-only state is SQLite's own answer, seen on any connection, also one opened read-only on purpose.
TEST(ReadOnlyConnection, reports_itself_and_its_writes_fail_with_sqlites_words) {
    TempDir dir("read-only-open");
    ASSERT_TRUE(Database::initialize(dir.path()));
    auto writable = Connection::open(dir.path() / kDatabaseFileName);
    ASSERT_TRUE(writable) << writable.error();
    EXPECT_FALSE(writable->read_only());
    auto reader = Connection::open_read_only(dir.path() / kDatabaseFileName);
    ASSERT_TRUE(reader) << reader.error();
    EXPECT_TRUE(reader->read_only());
    auto written = reader->exec("INSERT INTO tags (name) VALUES ('x')");
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error(), "attempt to write a readonly database");
    EXPECT_FALSE(reader->out_of_space());
}

}  // namespace
}  // namespace qp::db::testing
