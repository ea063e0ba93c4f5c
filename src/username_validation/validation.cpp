#include "username_validation/validation.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "common/regular_file.hpp"
#include "common/utf8.hpp"
#include "username_validation/list_files.hpp"
#include "username_validation/text_scan.hpp"
#include "username_validation/username_rules.hpp"

namespace qp::username_validation {

namespace {

constexpr const char* kInspectFailed = "Unable to inspect username file: ";
constexpr const char* kTooLarge = "USERNAME_FILE_TOO_LARGE";
constexpr const char* kTypeUnsupported = "USERNAME_FILE_TYPE_UNSUPPORTED";
constexpr const char* kTextOpenFailed = "Unable to open username file: ";
constexpr const char* kTextReadFailed = "Unable to read username file: ";

std::string system_error(int error) { return std::strerror(error); }

// A column heading rather than a name: Username, Telegram Username, telegram-usernames, ...
bool is_heading(std::string_view trimmed) {
    constexpr std::string_view kHeadings[] = {"username", "usernames", "telegram_username", "telegram_usernames"};
    for (const auto heading : kHeadings) {
        if (trimmed.size() != heading.size()) continue;
        bool same = true;
        for (std::size_t i = 0; i < heading.size() && same; ++i) {
            const char c = trimmed[i];
            same = ((c == ' ' || c == '\t' || c == '-') ? '_' : ascii_lower(c)) == heading[i];
        }
        if (same) return true;
    }
    return false;
}

// Lines end at a line feed, with a carriage return before it removed; each value ends at the first
// tab, comma or semicolon. Line numbers count blank lines too.
Result<ListRows> read_text(const std::string& path) {
    auto bytes = read_whole_file(path);
    if (!bytes) return fail((bytes.error().opening ? kTextOpenFailed : kTextReadFailed) + bytes.error().detail);
    ListRows list;
    list.bytes = std::move(*bytes);
    const std::string_view text = without_byte_order_mark(*list.bytes);
    if (!is_valid_utf8_text(text)) return fail(std::string(kTextReadFailed) + "the file is not valid UTF-8");

    std::size_t start = 0;
    // Lines past one more than are examined change nothing but `truncated`, and the text is valid.
    constexpr std::size_t kWanted = kMaxExaminedRows + 1;
    list.rows.reserve(std::min(text.size() + 1, kWanted));
    while (start < text.size() && list.rows.size() < kWanted) {
        const auto* feed = static_cast<const char*>(std::memchr(text.data() + start, '\n', text.size() - start));
        const std::size_t end = feed != nullptr ? static_cast<std::size_t>(feed - text.data()) : text.size();
        std::size_t value_end = start;
        while (value_end < end && text[value_end] != '\t' && text[value_end] != ',' && text[value_end] != ';') ++value_end;
        if (value_end == end && feed != nullptr && value_end > start && text[value_end - 1] == '\r') --value_end;
        list.rows.push_back(text.substr(start, value_end - start));
        start = end + 1;
    }
    return list;
}

std::string file_name_of(const std::string& path) {
    auto name = std::filesystem::path(path).filename().string();
    if (name.empty() || !is_valid_utf8(name)) return "usernames";
    return name;
}

// The valid names met so far, compared with ASCII letters lower-cased. Valid names hold only ASCII
// letters, digits and "_", on which setting bit 0x20 of every byte folds case and nothing else, so
// names are hashed and compared eight bytes at a time. Open addressing: one probe array of 32-bit
// slots, each a part of the hash above the name's position among the items, small enough to stay in
// the processor's caches at 100,000 names.
class NameSet {
public:
    NameSet(const std::vector<UsernameValidationItem>& items, std::size_t expected) : items_(items) {
        std::size_t capacity = 16;
        while (capacity < expected + expected / 4) capacity *= 2;
        slots_.resize(capacity);
    }
    void prefetch(std::string_view name) const { __builtin_prefetch(&slots_[hash(name) & (slots_.size() - 1)]); }

    // True when the name of items[position] was not in the set yet.
    bool insert(std::size_t position) {
        const auto name = items_[position].username();
        const auto hashed = hash(name);
        const auto fingerprint = static_cast<std::uint32_t>(hashed >> 32) & ~kPositionMask;
        const std::size_t mask = slots_.size() - 1;
        for (std::size_t slot = hashed & mask;; slot = (slot + 1) & mask) {
            auto& entry = slots_[slot];
            if (entry == 0) {
                entry = fingerprint | static_cast<std::uint32_t>(position + 1);
                return true;
            }
            if ((entry & ~kPositionMask) == fingerprint && same(items_[(entry & kPositionMask) - 1].username(), name)) {
                return false;
            }
        }
    }

private:
    static constexpr std::uint64_t kFold = 0x2020202020202020ull;
    static constexpr std::uint32_t kPositionMask = (1u << 17) - 1;
    static_assert(kMaxExaminedRows < kPositionMask, "a position and a fingerprint share one slot");

    // The name's bytes from at, up to eight, case-folded, as one word.
    static std::uint64_t word(std::string_view name, std::size_t at) {
        std::uint64_t value = 0;
        if (name.size() - at >= 8) {
            std::memcpy(&value, name.data() + at, 8);
            return value | kFold;
        }
        for (std::size_t k = at; k < name.size(); ++k) {
            value |= static_cast<std::uint64_t>(static_cast<unsigned char>(name[k]) | 0x20) << (8 * (k - at));
        }
        return value;
    }
    static std::uint64_t hash(std::string_view name) {
        std::uint64_t value = name.size() * 0x9E3779B97F4A7C15ull;
        for (std::size_t at = 0; at < name.size(); at += 8) {
            value = (value ^ word(name, at)) * 0xBF58476D1CE4E5B9ull;
            value ^= value >> 31;
        }
        return value;
    }
    static bool same(std::string_view a, std::string_view b) {
        if (a.size() != b.size()) return false;
        for (std::size_t at = 0; at < a.size(); at += 8) {
            if (word(a, at) != word(b, at)) return false;
        }
        return true;
    }
    const std::vector<UsernameValidationItem>& items_;
    std::vector<std::uint32_t> slots_;  // 0 for free
};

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

std::expected<std::unique_ptr<std::string>, FileError> read_whole_file(const std::string& path) {
    auto file = open_regular_file(path);
    if (!file) return std::unexpected(FileError{true, file.error()});
    const int fd = file->get();
    auto bytes = std::make_unique<std::string>();
    struct stat info {};
    if (::fstat(fd, &info) == 0 && info.st_size > 0) {
        bytes->resize(std::min<std::size_t>(static_cast<std::size_t>(info.st_size), kMaxFileBytes));
    }
    std::size_t filled = 0;
    while (true) {
        // Read straight into the string; it grows only when the file grew since it was measured.
        if (filled == bytes->size()) {
            if (bytes->size() >= kMaxFileBytes) {
                char probe;
                const auto more = ::read(fd, &probe, 1);
                if (more < 0 && errno == EINTR) continue;
                if (more > 0) {
                    return std::unexpected(FileError{false, "the file grew past 20 MiB while it was read"});
                }
                break;
            }
            bytes->resize(std::min<std::size_t>(std::max<std::size_t>(bytes->size() * 2, 64 * 1024), kMaxFileBytes));
        }
        const auto got = ::read(fd, bytes->data() + filled, bytes->size() - filled);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            return std::unexpected(FileError{false, system_error(errno)});
        }
        if (got == 0) break;
        filled += static_cast<std::size_t>(got);
    }
    bytes->resize(filled);
    return bytes;
}

Result<UsernameValidationReport> validate_file(const std::string& path) {
    // Only the size is looked at here; the readers open the file without waiting and refuse anything
    // but a regular file on the open descriptor.
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return fail(kInspectFailed + system_error(errno));
    if (static_cast<std::uint64_t>(info.st_size) > kMaxFileBytes) return fail(kTooLarge);

    const auto extension = lower_extension(path);
    ListRows list;
    if (extension == "xlsx" || extension == "xls") list = QP_TRY(read_workbook(path));
    else if (extension == "csv") list = QP_TRY(read_csv(path));
    else if (extension == "txt") list = QP_TRY(read_text(path));
    else return fail(kTypeUnsupported);

    UsernameValidationReport report;
    report.file_name = file_name_of(path);
    auto& rows = list.rows;
    report.truncated = rows.size() > kMaxExaminedRows;
    if (report.truncated) rows.resize(kMaxExaminedRows);

    auto& items = report.items;
    items.reserve(rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const auto trimmed = trim_view(rows[i]);
        if (trimmed.empty() || is_heading(trimmed)) continue;
        const auto username = normalized_view(trimmed);
        items.push_back(UsernameValidationItem{trimmed, static_cast<std::uint32_t>(username.data() - trimmed.data()),
                                               static_cast<std::uint32_t>(username.size()), static_cast<std::int32_t>(i + 1),
                                               is_valid_username(username) ? ItemOutcome::Valid : ItemOutcome::InvalidFormat});
    }
    // Duplicates in a second pass, which asks for the probe slot of a name a few items ahead so that
    // the table's cache misses overlap instead of following one another.
    constexpr std::size_t kAhead = 8;
    NameSet seen(items, items.size());
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i + kAhead < items.size() && items[i + kAhead].outcome == ItemOutcome::Valid) seen.prefetch(items[i + kAhead].username());
        auto& item = items[i];
        if (item.outcome != ItemOutcome::Valid) continue;
        if (seen.insert(i)) {
            ++report.valid;
        } else {
            item.outcome = ItemOutcome::Duplicate;
            ++report.duplicates;
        }
    }
    report.checked = static_cast<std::int64_t>(report.items.size());
    report.invalid = report.checked - report.valid;
    // The views point into the list's bytes and texts, whose addresses survive this move.
    rows = {};
    report.source = std::make_shared<const ListRows>(std::move(list));
    return report;
}

std::string_view UsernameValidationItem::status() const { return outcome == ItemOutcome::Valid ? "valid" : "invalid"; }

std::string_view UsernameValidationItem::detail_code() const {
    switch (outcome) {
        case ItemOutcome::Valid: return "format_valid";
        case ItemOutcome::InvalidFormat: return "invalid_format";
        case ItemOutcome::Duplicate: return "duplicate";
    }
    return "invalid_format";
}

Json to_json(const UsernameValidationItem& item) {
    return Json{{"rowNumber", item.row_number},
                {"original", item.original},
                {"username", item.username()},
                {"status", item.status()},
                {"detailCode", item.detail_code()}};
}

Json to_json(const UsernameValidationReport& report) {
    Json items = Json::array();
    for (const auto& item : report.items) items.push_back(to_json(item));
    return Json{{"fileName", report.file_name}, {"checked", report.checked},   {"valid", report.valid},
                {"invalid", report.invalid},    {"duplicates", report.duplicates}, {"truncated", report.truncated},
                {"items", std::move(items)}};
}

}  // namespace qp::username_validation
