#include "username_validation/validation.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <unordered_set>

#include "common/utf8.hpp"
#include "username_validation/list_files.hpp"
#include "username_validation/username_rules.hpp"

namespace qp::username_validation {

namespace {

constexpr const char* kInspectFailed = "Unable to inspect username file: ";
constexpr const char* kTooLarge = "USERNAME_FILE_TOO_LARGE";
constexpr const char* kTypeUnsupported = "USERNAME_FILE_TYPE_UNSUPPORTED";
constexpr const char* kTextOpenFailed = "Unable to open username file: ";
constexpr const char* kTextReadFailed = "Unable to read username file: ";

std::string system_error(int error) { return std::strerror(error); }

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// A column heading rather than a name: Username, Telegram Username, telegram-usernames, ...
bool is_heading(std::string_view trimmed) {
    std::string key;
    key.reserve(trimmed.size());
    for (char c : trimmed) key += (c == ' ' || c == '\t' || c == '-') ? '_' : ascii_lower(c);
    return key == "username" || key == "usernames" || key == "telegram_username" || key == "telegram_usernames";
}

// Lines end at a line feed, with a carriage return before it removed; each value ends at the first
// tab, comma or semicolon. Line numbers count blank lines too.
Result<std::vector<ListRow>> read_text(const std::string& path) {
    auto bytes = read_whole_file(path);
    if (!bytes) return fail((bytes.error().opening ? kTextOpenFailed : kTextReadFailed) + bytes.error().detail);
    std::string_view text = *bytes;
    if (text.starts_with(kUtf8ByteOrderMark)) text.remove_prefix(kUtf8ByteOrderMark.size());
    if (!is_valid_utf8(text)) return fail(std::string(kTextReadFailed) + "the file is not valid UTF-8");

    std::vector<ListRow> rows;
    std::int64_t number = 0;
    std::size_t start = 0;
    while (start < text.size()) {
        auto end = text.find('\n', start);
        const bool last = end == std::string_view::npos;
        if (last) end = text.size();
        auto line = text.substr(start, end - start);
        if (!last && line.ends_with('\r')) line.remove_suffix(1);
        if (const auto cut = line.find_first_of("\t,;"); cut != std::string_view::npos) line = line.substr(0, cut);
        rows.push_back(ListRow{++number, std::string(line)});
        start = end + 1;
    }
    return rows;
}

std::string file_name_of(const std::string& path) {
    auto name = std::filesystem::path(path).filename().string();
    if (name.empty() || !is_valid_utf8(name)) return "usernames";
    return name;
}

}  // namespace

std::string lower_extension(const std::string& path) {
    const auto name = std::filesystem::path(path).filename().string();
    const auto dot = name.rfind('.');
    if (dot == std::string::npos) return {};
    auto extension = name.substr(dot + 1);
    if (!is_valid_utf8(extension)) return {};
    for (auto& c : extension) c = ascii_lower(c);
    return extension;
}

std::expected<std::string, FileError> read_whole_file(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(FileError{true, system_error(errno)});
    std::string bytes;
    char buffer[64 * 1024];
    while (true) {
        const auto got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            const int error = errno;
            ::close(fd);
            return std::unexpected(FileError{false, system_error(error)});
        }
        if (got == 0) break;
        // The size was checked before; a file that grows while it is read is still cut at the limit.
        if (bytes.size() + static_cast<std::size_t>(got) > kMaxFileBytes) {
            ::close(fd);
            return std::unexpected(FileError{false, "the file grew past 20 MiB while it was read"});
        }
        bytes.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(fd);
    return bytes;
}

Result<UsernameValidationReport> validate_file(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return fail(kInspectFailed + system_error(errno));
    if (static_cast<std::uint64_t>(info.st_size) > kMaxFileBytes) return fail(kTooLarge);

    const auto extension = lower_extension(path);
    std::vector<ListRow> rows;
    if (extension == "xlsx" || extension == "xls") rows = QP_TRY(read_workbook(path));
    else if (extension == "csv") rows = QP_TRY(read_csv(path));
    else if (extension == "txt") rows = QP_TRY(read_text(path));
    else return fail(kTypeUnsupported);

    UsernameValidationReport report;
    report.file_name = file_name_of(path);
    report.truncated = rows.size() > kMaxExaminedRows;
    if (report.truncated) rows.resize(kMaxExaminedRows);

    std::unordered_set<std::string> seen;
    for (auto& row : rows) {
        auto trimmed = trim_white_space(row.value);
        if (trimmed.empty() || is_heading(trimmed)) continue;
        UsernameValidationItem item;
        item.row_number = row.number;
        item.username = normalize_username(trimmed);
        item.original = std::move(trimmed);
        if (!is_valid_username(item.username)) {
            item.status = "invalid";
            item.detail_code = "invalid_format";
        } else {
            std::string key = item.username;
            for (auto& c : key) c = ascii_lower(c);
            if (seen.insert(std::move(key)).second) {
                item.status = "valid";
                item.detail_code = "format_valid";
                ++report.valid;
            } else {
                item.status = "invalid";
                item.detail_code = "duplicate";
                ++report.duplicates;
            }
        }
        report.items.push_back(std::move(item));
    }
    report.checked = static_cast<std::int64_t>(report.items.size());
    report.invalid = report.checked - report.valid;
    return report;
}

Json to_json(const UsernameValidationItem& item) {
    return Json{{"rowNumber", item.row_number},
                {"original", item.original},
                {"username", item.username},
                {"status", item.status},
                {"detailCode", item.detail_code}};
}

Json to_json(const UsernameValidationReport& report) {
    Json items = Json::array();
    for (const auto& item : report.items) items.push_back(to_json(item));
    return Json{{"fileName", report.file_name}, {"checked", report.checked},   {"valid", report.valid},
                {"invalid", report.invalid},    {"duplicates", report.duplicates}, {"truncated", report.truncated},
                {"items", std::move(items)}};
}

}  // namespace qp::username_validation
