/*
 * Resolves per-user directories from the environment, accepting only values that start with a
 * slash. An XDG variable comes first, then a fixed path under the home directory, and the lookup
 * fails when neither can be had. Nothing is created or checked on disk.
 */
#include "platform/data_directory.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

namespace qp::platform {

std::optional<std::filesystem::path> home_directory() {
    if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') return std::filesystem::path(home);
    // Reached when HOME is unset, empty or relative; the entry is that of the real user id.
    if (const passwd* entry = getpwuid(getuid()); entry != nullptr && entry->pw_dir != nullptr && entry->pw_dir[0] == '/')
        return std::filesystem::path(entry->pw_dir);
    return std::nullopt;
}

Result<std::filesystem::path> xdg_directory(const char* variable, const char* fallback_under_home) {
    if (const char* value = std::getenv(variable); value != nullptr && value[0] == '/')
        return std::filesystem::path(value);
    auto home = home_directory();
    if (!home) return fail(std::string("neither ") + variable + " nor a home directory is set");
    return *home / fallback_under_home;
}

Result<std::filesystem::path> application_data_directory() {
    return QP_TRY(xdg_directory("XDG_DATA_HOME", ".local/share")) / kApplicationId;
}

Result<std::filesystem::path> config_directory() { return xdg_directory("XDG_CONFIG_HOME", ".config"); }

}  // namespace qp::platform
