// A store of the current schema for a test to start from. Building the schema step by step is most of a
// test process's time under the sanitizers (SQLite's schema work allocates heavily, and each allocation
// records a whole stack), so the first process of a test executable migrates one store and keeps a compact
// copy beside the build, and the processes after it copy that. The copy goes only into a folder that has no
// store yet; the fixture's Database::initialize then opens it as it opens any file of the current schema.
// The migration of a new file keeps its own tests, which do not start from this copy.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <string>
#include <system_error>

#include "db/database.hpp"
#include "support/temp_dir.hpp"

namespace qp::test {

namespace store_template_detail {

// One copy per build of the test executable: its name, size and time of writing name the file, so a
// rebuilt executable (perhaps with another schema) never reads a copy an earlier build made.
inline std::filesystem::path template_path() {
    namespace fs = std::filesystem;
    std::error_code error;
    const auto executable = fs::read_symlink("/proc/self/exe", error);
    if (error) return {};
    const auto size = fs::file_size(executable, error);
    if (error) return {};
    const auto written = fs::last_write_time(executable, error);
    if (error) return {};
    return fs::path(QP_BINARY_DIR) / "test-store-templates" /
           (executable.filename().string() + "-" + std::to_string(size) + "-" +
            std::to_string(static_cast<unsigned long long>(written.time_since_epoch().count())) + ".sqlite3");
}

// Migrates a store in a scratch folder and writes a compact copy of it to `target`. Processes that start
// together may each make one; each writes a file of its own and renames it into place.
inline bool make_template(const std::filesystem::path& target) {
    namespace fs = std::filesystem;
    TempDir scratch("store-template");
    auto database = db::Database::initialize(scratch.path() / "data");
    if (!database) return false;
    auto connection = database->connect();
    if (!connection) return false;
    std::error_code error;
    fs::create_directories(target.parent_path(), error);
    if (error) return false;
    const auto partial = target.string() + "." + std::to_string(::getpid()) + ".partial";
    std::string quoted;
    for (const char c : partial) {
        quoted += c;
        if (c == '\'') quoted += '\'';
    }
    if (!connection->exec("VACUUM INTO '" + quoted + "'")) {
        fs::remove(partial, error);
        return false;
    }
    fs::rename(partial, target, error);
    if (error) {
        fs::remove(partial, error);
        return false;
    }
    // The copies of earlier builds of this executable are of no more use.
    const auto stem = target.filename().string();
    // The name is "<executable>-<size>-<time>.sqlite3".
    const auto prefix = stem.substr(0, stem.rfind('-', stem.rfind('-') - 1) + 1);
    for (const auto& entry : fs::directory_iterator(target.parent_path(), error)) {
        const auto name = entry.path().filename().string();
        if (name != stem && name.starts_with(prefix) && name.ends_with(".sqlite3")) fs::remove(entry.path(), error);
    }
    return true;
}

}  // namespace store_template_detail

// Puts a store of the current schema into `data_directory` unless one is there. Anything that fails leaves
// the folder as it was, and the fixture's start migrates a new file as the application does.
inline void seed_migrated_store(const std::filesystem::path& data_directory) {
    namespace fs = std::filesystem;
    std::error_code error;
    const auto store = data_directory / db::kDatabaseFileName;
    if (fs::exists(store, error) || error) return;
    const auto source = store_template_detail::template_path();
    if (source.empty()) return;
    if (!fs::exists(source, error) && !store_template_detail::make_template(source)) return;
    fs::create_directories(data_directory, error);
    if (error) return;
    fs::permissions(data_directory, fs::perms::owner_all, error);
    if (!fs::copy_file(source, store, error) || error) {
        fs::remove(store, error);
        return;
    }
    // The store is the operator's alone, as the application creates it.
    fs::permissions(store, fs::perms::owner_read | fs::perms::owner_write, error);
}

}  // namespace qp::test
