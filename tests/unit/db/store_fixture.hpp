// A private temporary data directory per test, with helpers to read the store back directly.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "db/database.hpp"

namespace qp::db::testing {

// Owns one directory on disk for the life of the object.
class TempDir {
public:
    TempDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "qp-store-XXXXXX").string();
        // mkdtemp replaces the six X characters in place, so it needs a writable string, and
        // creates the directory under the resulting unique name.
        path_ = ::mkdtemp(pattern.data());
    }
    // A test may have taken away permissions, so the owner's are restored before removal. The
    // error_code overloads keep a file system error from throwing out of a destructor.
    ~TempDir() {
        std::error_code ignored;
        std::filesystem::permissions(path_, std::filesystem::perms::owner_all, ignored);
        std::filesystem::remove_all(path_, ignored);
    }
    // A copy would remove the same directory a second time, possibly while the other object still
    // uses it.
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// Keeps the permission bits and drops the file type: a regular file with mode 0100600 gives 0600.
// A failed stat gives 0.
inline unsigned mode_of(const std::filesystem::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return 0;
    return info.st_mode & 07777;
}

class StoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto initialized = Database::initialize(dir.path() / "data");
        ASSERT_TRUE(initialized) << initialized.error();
        database.emplace(std::move(*initialized));
    }

    const Database& db() const { return *database; }

    // Runs statements on a fresh connection, failing the test on error.
    void exec(const std::string& sql) const {
        auto connection = db().connect();
        ASSERT_TRUE(connection) << connection.error();
        auto status = connection->exec(sql);
        ASSERT_TRUE(status) << sql << ": " << status.error();
    }
    // ASSERT macros need a void function, so this uses EXPECT and falls back to -1, which no COUNT
    // can return.
    std::int64_t query_int(const std::string& sql) const {
        auto connection = db().connect();
        EXPECT_TRUE(connection) << connection.error();
        if (!connection) return -1;
        auto value = connection->query_int(sql);
        EXPECT_TRUE(value) << sql << ": " << value.error();
        return value.value_or(-1);
    }
    std::string query_text(const std::string& sql) const {
        auto connection = db().connect();
        EXPECT_TRUE(connection) << connection.error();
        if (!connection) return {};
        auto value = connection->query_text(sql);
        EXPECT_TRUE(value) << sql << ": " << value.error();
        return value.value_or("");
    }

    // Declared before the database so that it is destroyed after it.
    TempDir dir;
    std::optional<Database> database;
};

}  // namespace qp::db::testing
