/*
 * Stands in for the desktop where there is no display. Notices and URL requests become JSON lines
 * in an effects file when a recorder is present, the opener also keeps its targets in memory, and
 * dialogs take prepared answers from a file. A dialog holds no position of its own: the file is
 * rewritten without its first entry, so progress through the answers lives on disk.
 */
#include "platform/headless_desktop.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "common/json.hpp"

namespace qp::platform {
namespace {

// A relative path turns into an empty one, the dialog contract's mark for a chosen entry that is
// not a local file: "/tmp/a.png" stays as it is, "a.png" becomes empty.
std::filesystem::path local_path(const std::string& text) {
    std::filesystem::path path(text);
    return path.is_absolute() ? path : std::filesystem::path();
}

// Fills a sibling file and renames it over the target, so a reader finds either the old text or
// the new. The sibling sits in the same directory because a rename cannot cross file systems.
Status write_private(const std::filesystem::path& path, const std::string& text) {
    std::filesystem::path temporary = path;
    temporary += ".tmp";
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return fail("cannot write " + temporary.string());
    const char* data = text.data();
    std::size_t left = text.size();
    // One write() may take fewer bytes than offered: of 10 bytes with 6 taken, the next pass
    // offers the last 4.
    while (left > 0) {
        const ssize_t written = ::write(fd, data, left);
        if (written <= 0) {
            ::close(fd);
            return fail("cannot write " + temporary.string());
        }
        data += written;
        left -= static_cast<std::size_t>(written);
    }
    ::close(fd);
    std::error_code error;
    std::filesystem::rename(temporary, path, error);
    if (error) return fail(error.message());
    return ok();
}

}  // namespace

EffectsRecorder::EffectsRecorder(std::filesystem::path data_directory)
    : file_(std::move(data_directory) / kHeadlessEffectsFile) {}

void EffectsRecorder::record(const Json& line) {
    // The replace handler swaps invalid UTF-8 for U+FFFD where dump() would otherwise throw. Line
    // feeds inside strings are escaped, so the one added here is the only one in the record.
    const std::string text = line.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
    std::lock_guard lock(mutex_);
    // One write() on an O_APPEND descriptor per line, so a reader never sees half a line.
    const int fd = ::open(file_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return;
    [[maybe_unused]] const ssize_t written = ::write(fd, text.data(), text.size());
    ::close(fd);
}

void HeadlessNotifier::show(NotificationRequest request) {
    if (!effects_) return;
    Json line = Json::object();
    line["kind"] = "notification";
    line["title"] = request.title;
    line["body"] = request.body;
    effects_->record(line);
}

Status HeadlessOpener::open_url(const std::string& url) {
    if (effects_) {
        Json line = Json::object();
        line["kind"] = "open_url";
        line["url"] = url;
        effects_->record(line);
    }
    std::lock_guard lock(mutex_);
    opened_.push_back(url);
    return ok();
}

Status HeadlessOpener::open_path(const std::filesystem::path& path) {
    std::lock_guard lock(mutex_);
    opened_.push_back(path.string());
    return ok();
}

std::vector<std::string> HeadlessOpener::opened() const {
    std::lock_guard lock(mutex_);
    return opened_;
}

HeadlessDialogs::HeadlessDialogs(std::filesystem::path data_directory)
    : answers_file_(std::move(data_directory) / kDialogAnswersFile) {}

Result<std::vector<std::filesystem::path>> HeadlessDialogs::ask(const DialogRequest& request) {
    // One dialog at a time takes the front answer, so two dialogs never get the same one.
    std::lock_guard lock(mutex_);
    std::ifstream in(answers_file_, std::ios::binary);
    if (!in) return std::vector<std::filesystem::path>{};
    std::stringstream text;
    text << in.rdbuf();
    // With exceptions off, malformed text parses to a discarded value, which is not an array and
    // so ends in the error below.
    Json answers = Json::parse(text.str(), nullptr, false);
    if (!answers.is_array()) return fail(std::string(kDialogAnswersFile) + " does not hold a list of answers");
    if (answers.empty()) return std::vector<std::filesystem::path>{};

    Json answer = answers.front();
    answers.erase(answers.begin());
    // The shortened list is stored before the answer is examined, so an unusable entry is used up
    // too and the next dialog gets the following one.
    QP_CHECK(write_private(answers_file_, answers.dump(2) + "\n"));

    // A desktop dialog hands back C strings; an answer with U+0000 in it names no file at all, and cut
    // at that character it would name another one.
    const auto is_path = [](const Json& entry) {
        return entry.is_string() && entry.get_ref<const std::string&>().find('\0') == std::string::npos;
    };
    std::vector<std::filesystem::path> paths;
    if (answer.is_null()) return paths;
    if (is_path(answer)) {
        paths.push_back(local_path(answer.get<std::string>()));
    } else if (answer.is_array()) {
        for (const auto& entry : answer) {
            if (!is_path(entry)) return fail(std::string(kDialogAnswersFile) + " holds an answer that is not a path");
            paths.push_back(local_path(entry.get<std::string>()));
        }
    } else {
        return fail(std::string(kDialogAnswersFile) + " holds an answer that is not a path");
    }
    // For OpenOne or Save, ["/a", "/b"] yields just "/a"; an empty list stays empty and reads as a
    // cancel.
    if (request.kind != DialogKind::OpenMany && paths.size() > 1) paths.resize(1);
    return paths;
}

}  // namespace qp::platform
