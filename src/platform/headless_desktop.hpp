// The desktop facilities without a display: notices are dropped (never logged: they can hold private
// message text), the opener records what it was asked and launches nothing, and dialogs answer from
// "<application data>/dialog-answers.json" when it exists, otherwise "no selection".
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/json.hpp"
#include "platform/shell.hpp"

namespace qp::platform {

inline constexpr const char* kDialogAnswersFile = "dialog-answers.json";
inline constexpr const char* kHeadlessEffectsFile = "headless-effects.jsonl";

// Appends one compact JSON line per desktop effect to "<application data>/headless-effects.jsonl"
// (readable by the user only), so that a test driving a headless test build from outside can see what
// the program showed or opened. Only the test build turns it on: notices can hold private message text.
class EffectsRecorder {
public:
    explicit EffectsRecorder(std::filesystem::path data_directory);
    void record(const Json& line);

private:
    std::filesystem::path file_;
    std::mutex mutex_;
};

class HeadlessNotifier final : public Notifier {
public:
    explicit HeadlessNotifier(std::shared_ptr<EffectsRecorder> effects = nullptr) : effects_(std::move(effects)) {}
    void show(NotificationRequest request) override;

private:
    std::shared_ptr<EffectsRecorder> effects_;
};

class HeadlessOpener final : public Opener {
public:
    explicit HeadlessOpener(std::shared_ptr<EffectsRecorder> effects = nullptr) : effects_(std::move(effects)) {}
    Status open_url(const std::string& url) override;
    Status open_path(const std::filesystem::path& path) override;
    // Every URL and path asked for, paths as their text, in order.
    std::vector<std::string> opened() const;

private:
    std::shared_ptr<EffectsRecorder> effects_;
    mutable std::mutex mutex_;
    std::vector<std::string> opened_;
};

// The answers file holds a JSON list consumed from the front, one entry per dialog: a path, a list of
// paths, or null for a cancel. A path that is not absolute counts as a chosen entry that is not a local
// file. A single-file dialog given a list takes its first path.
class HeadlessDialogs final : public Dialogs {
public:
    explicit HeadlessDialogs(std::filesystem::path data_directory);
    Result<std::vector<std::filesystem::path>> ask(const DialogRequest& request) override;

private:
    std::filesystem::path answers_file_;
    std::mutex mutex_;
};

}  // namespace qp::platform
