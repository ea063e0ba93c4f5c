/*
 * Reads an audience file into a list of distinct usernames. parse_username_file opens the file,
 * checks its size and chooses the workbook or the text reader by extension. Both readers offer
 * their raw values to a UsernameList, which normalizes them, drops repeats and signals when the
 * cap is reached. A value that breaks the username rules is skipped silently, whereas a line of
 * invalid UTF-8 fails the whole read.
 */
#include "campaigns/campaign_usernames.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <unordered_set>

#include "common/utf8.hpp"
#include "common/regular_file.hpp"
#include "db/files.hpp"
#include "workbook/workbook.hpp"

namespace qp::campaigns {

namespace {

constexpr std::size_t kReadBufferBytes = 8192;
constexpr const char* kInspectFailed = "Unable to inspect audience file: ";
constexpr const char* kOpenFailed = "Unable to open audience file: ";
constexpr const char* kReadFailed = "Unable to read audience file: ";
constexpr const char* kWorkbookOpenFailed = "Unable to open audience workbook: ";
constexpr const char* kWorkbookReadFailed = "Unable to read audience workbook: ";

// The ranges are written out so that the locale plays no part; the bytes of a non-ASCII letter
// fall outside all of them.
bool is_username_character(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Keeps accepted usernames in order, each account once, until the cap.
class UsernameList {
public:
    // false once the list is full.
    bool offer(std::string_view value) {
        if (auto username = normalize_username(value)) {
            // The key decides whether the account is new, but the spelling first seen is what is
            // kept: "@NewsDesk" followed by "newsdesk" leaves just "NewsDesk".
            if (seen_.insert(username_key(*username)).second) kept_.push_back(std::move(*username));
        }
        // The value that takes the last place is kept and answered with false, so a reader can
        // stop at once without losing it.
        return kept_.size() < kMaxAudienceUsernames;
    }
    std::vector<std::string> take() { return std::move(kept_); }

private:
    std::vector<std::string> kept_;
    std::unordered_set<std::string> seen_;
};

std::optional<workbook::Format> workbook_format(const std::filesystem::path& path) {
    // Letter case folded as for usernames: ASCII only.
    auto extension = username_key(path.extension().string());
    // path::extension() includes the dot, so ".XLSX" is folded to ".xlsx" and cut to "xlsx".
    if (!extension.empty()) extension.erase(0, 1);
    if (extension == "xlsx") return workbook::Format::Xlsx;
    if (extension == "xls") return workbook::Format::Xls;
    if (extension == "ods") return workbook::Format::Ods;
    return std::nullopt;
}

Result<std::vector<std::string>> read_workbook(const std::filesystem::path& path, workbook::Format format) {
    // The used area's first column is the leftmost column of any row, known only at the end; each row
    // keeps only its own leftmost cell, which is that column's value whenever the two columns agree.
    std::vector<workbook::Cell> leftmost;
    // Tells a slot that a row has filled from one that resize merely created for a gap.
    std::vector<bool> present;
    std::uint32_t area_column = workbook::kMaxColumns;
    std::uint32_t first_row = 0;
    bool any_row = false;
    workbook::ReaderOptions options;
    // The reader opens the path itself, not the descriptor whose size was checked, so it gets the
    // limit as well.
    options.limits.max_file_bytes = kMaxAudienceFileBytes;
    options.limits.max_rows = workbook::kMaxRows;
    const auto outcome = workbook::read_first_sheet(path, format, options, [&](workbook::Row&& row) {
        if (row.cells.empty()) return true;
        if (!any_row) first_row = row.index;
        any_row = true;
        auto* best = &row.cells.front();
        // The order of the cells within a row is not relied on; the smallest column wins.
        for (auto& cell : row.cells) {
            if (cell.column < best->column) best = &cell;
        }
        // With leftmost cells in columns 2, 0 and 0 the area begins at column 0, and the first of
        // these rows then contributes nothing.
        area_column = std::min(area_column, best->column);
        // Counting from the first used row spares slots for blank rows above it: rows 5, 6 and 9
        // take slots 0, 1 and 4. The subtraction is unsigned, so it depends on rows arriving in
        // ascending order.
        const std::size_t slot = row.index - first_row;
        if (leftmost.size() <= slot) {
            leftmost.resize(slot + 1);
            present.resize(slot + 1, false);
        }
        leftmost[slot] = std::move(*best);
        present[slot] = true;
        return true;
    });
    if (!outcome.ok) {
        switch (outcome.failure.kind) {
            case workbook::FailureKind::TooLarge: return fail(kAudienceFileTooLarge);
            case workbook::FailureKind::OpenFailed: return fail(kWorkbookOpenFailed + outcome.failure.detail);
            case workbook::FailureKind::NoSheet: return fail(kAudienceWorkbookEmpty);
            case workbook::FailureKind::ReadFailed: return fail(kWorkbookReadFailed + outcome.failure.detail);
        }
    }
    UsernameList list;
    for (std::size_t i = 0; i < leftmost.size(); ++i) {
        // Rows between the used ones, and rows whose first value lies right of the area's column, hold
        // an empty cell there, which no rule accepts.
        if (!present[i] || leftmost[i].column != area_column) continue;
        if (!list.offer(leftmost[i].text)) break;
    }
    return list.take();
}

// Reads in fixed chunks; line carries an unfinished line from one chunk to the next, so a value
// split between two reads is put together again.
Result<std::vector<std::string>> read_text(int fd) {
    UsernameList list;
    std::string line;
    char buffer[kReadBufferBytes];
    std::size_t line_number = 1;
    const auto take_line = [&]() -> Result<bool> {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // Checked before the cut, so a bad byte after the separator fails the read too.
        if (!is_valid_utf8(line)) {
            return fail(std::string(kReadFailed) + "line " + std::to_string(line_number) + " is not valid UTF-8");
        }
        // "@newsdesk;Berlin" offers "@newsdesk"; without a separator the position is npos and the
        // whole line is offered.
        const auto cut = line.find_first_of("\t,;");
        const bool more = list.offer(std::string_view(line).substr(0, cut));
        line.clear();
        ++line_number;
        return more;
    };
    Status status = ok();
    bool full = false;
    while (!full && status) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0) {
            // A signal interrupted the read before any data came, so it is simply repeated.
            if (errno == EINTR) continue;
            status = fail(kReadFailed + db::system_error_text(errno));
            break;
        }
        if (got == 0) {
            // The last line may lack a newline and is taken here; after a final newline nothing is
            // left over.
            if (!line.empty()) {
                auto taken = take_line();
                if (!taken) status = fail(std::move(taken).error());
            }
            break;
        }
        std::string_view chunk(buffer, static_cast<std::size_t>(got));
        while (!chunk.empty()) {
            const auto end = chunk.find('\n');
            if (end == std::string_view::npos) {
                line.append(chunk);
                break;
            }
            line.append(chunk.substr(0, end));
            chunk.remove_prefix(end + 1);
            auto taken = take_line();
            if (!taken) {
                status = fail(std::move(taken).error());
                break;
            }
            // Once the list is full, the rest of the file is neither read nor checked for UTF-8.
            if (!*taken) {
                full = true;
                break;
            }
        }
    }
    if (!status) return fail(std::move(status).error());
    return list.take();
}

}  // namespace

std::optional<std::string> normalize_username(std::string_view text) {
    auto trimmed = trim_white_space(text);
    std::string_view rest = trimmed;
    while (!rest.empty() && rest.front() == '@') rest.remove_prefix(1);
    // Bytes equal characters here, since the loop below admits only ASCII. "@@news_1" leaves 6 and
    // passes; "@abcd" leaves 4 and is refused.
    if (rest.size() < 5 || rest.size() > 32) return std::nullopt;
    for (char c : rest) {
        if (!is_username_character(c)) return std::nullopt;
    }
    return std::string(rest);
}

// Folds case without validating, which is why workbook_format can use it for extensions too.
std::string username_key(std::string_view username) {
    std::string key(username);
    for (auto& c : key) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return key;
}

Result<std::vector<std::string>> parse_username_file(const std::filesystem::path& path) {
    // Opened before anything else, without waiting: a FIFO would otherwise hold this thread until some
    // other program opened it for writing.
    auto file = open_regular_file(path);
    if (!file) return fail((is_wrong_kind_of_file(file.error()) ? kOpenFailed : kInspectFailed) + file.error());
    struct stat info {};
    // Asks the open descriptor, not the path, so the size belongs to the file that was opened even
    // if the path now names another.
    if (::fstat(file->get(), &info) != 0) return fail(kInspectFailed + db::system_error_text(errno));
    if (static_cast<std::uint64_t>(info.st_size) > kMaxAudienceFileBytes) return fail(kAudienceFileTooLarge);
    if (auto format = workbook_format(path)) return read_workbook(path, *format);
    return read_text(file->get());
}

}  // namespace qp::campaigns
