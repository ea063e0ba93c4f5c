// Looking at files the backup and restore tests leave: their content, and what an interrupted backup
// or restore left behind.
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "db/temp_files.hpp"

namespace qp::db::testing {

inline std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Hidden temporary copies and their SQLite journals, restore staging files and temporary-file records,
// anywhere under root, as paths relative to it.
inline std::vector<std::string> leftovers_under(const std::filesystem::path& root) {
    std::vector<std::string> found;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        const std::string name = entry.path().filename().string();
        const std::string parent = entry.path().parent_path().filename().string();
        std::string base = name;
        for (const std::string suffix : {"-journal", "-wal", "-shm"}) {
            if (base.size() > suffix.size() && base.ends_with(suffix)) base.resize(base.size() - suffix.size());
        }
        if (is_temporary_name(base) || name.starts_with("restore-staging") || parent == "temp-files") {
            found.push_back(std::filesystem::relative(entry.path(), root).string());
        }
    }
    return found;
}

}  // namespace qp::db::testing
