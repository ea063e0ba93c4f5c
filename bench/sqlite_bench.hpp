// What the benchmarks that fill or time a store straight through SQLite's C API share.
#pragma once

#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

namespace qp::bench {

using Steady = std::chrono::steady_clock;

inline double seconds_since(Steady::time_point start) {
    return std::chrono::duration<double>(Steady::now() - start).count();
}

// Runs the statements; false, with SQLite's message on stderr, when one fails.
inline bool exec(sqlite3* db, const std::string& sql) {
    char* error = nullptr;
    const bool ok = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error) == SQLITE_OK;
    if (!ok) std::fprintf(stderr, "sql: %s\n", error != nullptr ? error : "?");
    sqlite3_free(error);
    return ok;
}

// A copy of the store as it is now, through VACUUM INTO; false, with SQLite's message on stderr, on failure.
inline bool copy_of(const std::filesystem::path& file, const std::filesystem::path& copy) {
    sqlite3* db = nullptr;
    sqlite3_open(file.c_str(), &db);
    const bool ok = exec(db, "VACUUM INTO '" + copy.string() + "'");
    sqlite3_close(db);
    return ok;
}

}  // namespace qp::bench
