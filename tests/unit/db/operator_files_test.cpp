// Files the operator names: readers that never wait on a FIFO, the one rule for attachment files, and
// writing to another disk while the data disk is full.
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>

#include <cstring>
#include <fstream>

#include "db/atomic_file.hpp"
#include "db/backup.hpp"
#include "db/database.hpp"
#include "db/files.hpp"
#include "support/temp_dir.hpp"

namespace qp::db::testing {
namespace {

namespace fs = std::filesystem;

// A listening Unix socket at the path, for as long as the object lives.
class SocketFile {
public:
    explicit SocketFile(const fs::path& path) : fd_(::socket(AF_UNIX, SOCK_STREAM, 0)) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        bound_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && ::listen(fd_, 1) == 0;
    }
    ~SocketFile() { ::close(fd_); }
    bool bound() const { return bound_; }

private:
    int fd_;
    bool bound_ = false;
};

class OperatorFiles : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(data / "telegram" / "0f0e");
        fs::create_directories(home / ".ssh");
        fs::create_directories(home / "Documents");
        std::ofstream(data / "quillpost.sqlite3") << "live";
        std::ofstream(data / "telegram" / "0f0e" / "td.binlog") << "binlog";
        std::ofstream(home / ".ssh" / "id_ed25519") << "key";
        std::ofstream(home / "Documents" / "prices.pdf") << "%PDF";
        ASSERT_EQ(::mkfifo((dir.path() / "pipe").c_str(), 0600), 0);
        fs::create_directory(dir.path() / "folder");
    }

    qp::test::TempDir dir{"operator-files"};
    fs::path data = dir.path() / "data";
    fs::path home = dir.path() / "home";
};

// Nobody ever opens the FIFO for writing: a reader that waited for one would hang here.
TEST_F(OperatorFiles, only_a_regular_file_is_opened_and_a_fifo_is_refused_without_waiting) {
    SocketFile socket(dir.path() / "socket");
    ASSERT_TRUE(socket.bound());
    ASSERT_EQ(::symlink((home / "Documents" / "prices.pdf").c_str(), (dir.path() / "link.pdf").c_str()), 0);
    struct Case {
        fs::path path;
        std::string error;  // empty when the file opens
    };
    const Case cases[] = {
        {dir.path() / "pipe", kNotARegularFile},
        {dir.path() / "socket", kNotARegularFile},
        {dir.path() / "folder", kNotARegularFile},
        {fs::path((home / "Documents" / "prices.pdf").native() + std::string(1, '\0') + "x"), kPathHasNulCharacter},
        {dir.path() / "missing", "No such file or directory"},
        {dir.path() / "link.pdf", ""},
    };
    for (const auto& c : cases) {
        auto file = open_regular_file(c.path);
        if (c.error.empty()) {
            ASSERT_TRUE(file) << c.path << ": " << file.error();
            // Reads block again as usual once the file is known to be a regular one.
            EXPECT_EQ(::fcntl(file->get(), F_GETFL) & O_NONBLOCK, 0);
            char first = 0;
            EXPECT_EQ(::read(file->get(), &first, 1), 1);
            EXPECT_EQ(first, '%');
        } else {
            ASSERT_FALSE(file) << c.path;
            EXPECT_EQ(file.error(), c.error) << c.path;
        }
    }
}

TEST_F(OperatorFiles, attachments_come_from_outside_the_data_folder_and_the_hidden_places_of_home) {
    const auto plain = home / "Documents" / "prices.pdf";
    ASSERT_EQ(::symlink((data / "quillpost.sqlite3").c_str(), (dir.path() / "into-data.pdf").c_str()), 0);
    ASSERT_EQ(::symlink(plain.c_str(), (dir.path() / "to-plain.pdf").c_str()), 0);
    ASSERT_EQ(::symlink((home / ".ssh").c_str(), (home / "Documents" / "keys").c_str()), 0);
    struct Case {
        fs::path path;
        std::string error;
    };
    const Case cases[] = {
        {data / "quillpost.sqlite3", "the file is inside the application's data folder"},
        {data / "telegram" / "0f0e" / "td.binlog", "the file is inside the application's data folder"},
        {dir.path() / "into-data.pdf", "the file is inside the application's data folder"},
        {home / ".ssh" / "id_ed25519", "the file is hidden in the home folder"},
        {home / "Documents" / "keys" / "id_ed25519", "the file is hidden in the home folder"},
        {dir.path() / "pipe", kNotARegularFile},
        {dir.path() / "folder", kNotARegularFile},
        {plain, ""},
        {dir.path() / "to-plain.pdf", ""},
    };
    for (const auto& c : cases) {
        auto file = checked_attachment_file(c.path, data, home);
        if (c.error.empty()) {
            ASSERT_TRUE(file) << c.path << ": " << file.error();
            EXPECT_EQ(*file, fs::canonical(plain)) << c.path;
        } else {
            ASSERT_FALSE(file) << c.path;
            EXPECT_EQ(file.error(), c.error) << c.path;
        }
    }
}

// The data folder sits on a small file system of its own, filled to the last byte, in a mount namespace
// of a child process; an export and a backup go to another folder. Needs the right to mount, which a
// test run as root has.
TEST_F(OperatorFiles, an_export_and_a_backup_to_another_disk_work_while_the_data_disk_is_full) {
    const auto small = dir.path() / "small";
    const auto elsewhere = dir.path() / "elsewhere";
    fs::create_directories(small);
    fs::create_directories(elsewhere);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("tmpfs", small.c_str(), "tmpfs", 0, "size=1m") != 0) {
            ::_exit(77);
        }
        const auto store = small / "data";
        auto database = Database::initialize(store);
        if (!database) ::_exit(2);
        {
            // Every free block taken.
            const int filler = ::open((small / "filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
            char block[4096] = {};
            while (::write(filler, block, sizeof block) > 0) {
            }
            ::close(filler);
        }
        if (auto exported = replace_file_atomically(store, elsewhere / "contacts.csv", bytes_filler("company\n"));
            !exported) {
            ::_exit(3);
        }
        (void)reports::create_backup(*database, elsewhere / "copy.qpbbackup");
        if (!reports::validate_backup(elsewhere / "copy.qpbbackup")) ::_exit(4);
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no right to mount a file system here";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "3: the export failed, 4: the backup is no valid copy, 2: no store";
    EXPECT_TRUE(fs::exists(elsewhere / "contacts.csv"));
    EXPECT_THAT(std::vector<fs::path>(fs::directory_iterator(elsewhere), fs::directory_iterator()),
                ::testing::UnorderedElementsAre(elsewhere / "contacts.csv", elsewhere / "copy.qpbbackup"));
}

}  // namespace
}  // namespace qp::db::testing
