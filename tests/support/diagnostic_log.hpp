// What a test's diagnostic log holds: the lines of "logs/quillpost.log" that name one event.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

namespace qp::test {

inline std::vector<std::string> log_lines(const std::filesystem::path& data_directory, std::string_view event) {
    std::ifstream in(data_directory / "logs" / "quillpost.log");
    std::vector<std::string> found;
    for (std::string line; std::getline(in, line);) {
        if (line.find(event) != std::string::npos) found.push_back(line);
    }
    return found;
}

}  // namespace qp::test
