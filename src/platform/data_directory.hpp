// Where the application keeps its data and where the desktop looks for per-user configuration.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "common/result.hpp"

namespace qp::platform {

inline constexpr const char* kApplicationId = "com.quillpost.desktop";

// An XDG base directory: the variable when it holds an absolute path (a relative one is ignored, as the
// XDG rules say), else the fallback under the home directory. Fails without either.
Result<std::filesystem::path> xdg_directory(const char* variable, const char* fallback_under_home);

// $XDG_DATA_HOME/com.quillpost.desktop, by default ~/.local/share/com.quillpost.desktop.
Result<std::filesystem::path> application_data_directory();

// $XDG_CONFIG_HOME, by default ~/.config.
Result<std::filesystem::path> config_directory();

// The user's home directory ($HOME, else the password database).
std::optional<std::filesystem::path> home_directory();

}  // namespace qp::platform
