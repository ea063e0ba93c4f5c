// Spreadsheets the application writes: one worksheet of plain text cells, the first row its titles.
// Values go in as text whatever they look like, so nothing a Telegram user typed becomes a formula or a
// number in the operator's spreadsheet program.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "common/result.hpp"

namespace qp::reports {

struct TextSheet {
    std::string name;
    std::vector<std::string> titles;
    std::vector<std::vector<std::string>> rows;
};

// Writes a workbook with the one sheet to `path`, each column as wide as its longest text (within
// bounds). The error is the writer library's own description.
Status write_xlsx(const std::filesystem::path& path, const TextSheet& sheet);

}  // namespace qp::reports
