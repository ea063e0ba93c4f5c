/*
 * Fakes that keep each request in memory under a mutex and hand out copies, so a test can inspect
 * them while other threads go on calling. Handlers stored by the code under test are copied out
 * under the lock and run after it is released, which lets them call back into the same fake.
 * Prepared dialog answers and opener errors steer what the callers get back.
 */
#include "platform/recording_desktop.hpp"

namespace qp::platform {

void RecordingWindow::record(std::string call) {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(call));
}

// Pushes the call itself instead of using record(), which would lock the same non-recursive mutex
// again. The call and the flag change together under one lock.
void RecordingWindow::unminimize() {
    std::lock_guard lock(mutex_);
    calls_.push_back("unminimize");
    minimized_ = false;
}

void RecordingWindow::hide() { record("hide"); }

bool RecordingWindow::exists() const {
    std::lock_guard lock(mutex_);
    return exists_;
}

bool RecordingWindow::is_minimized() const {
    std::lock_guard lock(mutex_);
    return minimized_;
}

void RecordingWindow::set_event_handler(std::function<bool(WindowEvent)> handler) {
    std::lock_guard lock(mutex_);
    handler_ = std::move(handler);
}

// Changes the state without adding to the recorded calls, as does set_minimized, so test setup
// does not show up among them.
void RecordingWindow::set_exists(bool exists) {
    std::lock_guard lock(mutex_);
    exists_ = exists;
}

void RecordingWindow::set_minimized(bool minimized) {
    std::lock_guard lock(mutex_);
    minimized_ = minimized;
}

// Runs a copy of the handler with the mutex free: a handler that answers CloseRequested by calling
// hide() would otherwise deadlock in record().
bool RecordingWindow::fire(WindowEvent event) {
    std::function<bool(WindowEvent)> handler;
    {
        std::lock_guard lock(mutex_);
        handler = handler_;
    }
    return handler ? handler(event) : false;
}

std::vector<std::string> RecordingWindow::calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
}

// Forgets the calls only; the handler and both state flags stay.
void RecordingWindow::clear() {
    std::lock_guard lock(mutex_);
    calls_.clear();
}

void RecordingTray::set_image(const Image& image) {
    std::lock_guard lock(mutex_);
    images_.push_back(image);
}

void RecordingTray::set_title(const std::string& title) {
    std::lock_guard lock(mutex_);
    titles_.push_back(title);
}

// Replaces the previous menu and its handler together, so choose() cannot pair one menu with
// another's handler.
Status RecordingTray::set_menu(std::vector<TrayMenuItem> items, std::function<void(const std::string& id)> on_item) {
    std::lock_guard lock(mutex_);
    menu_ = std::move(items);
    on_item_ = std::move(on_item);
    return ok();
}

std::vector<Image> RecordingTray::images() const {
    std::lock_guard lock(mutex_);
    return images_;
}

std::vector<std::string> RecordingTray::titles() const {
    std::lock_guard lock(mutex_);
    return titles_;
}

std::vector<TrayMenuItem> RecordingTray::menu() const {
    std::lock_guard lock(mutex_);
    return menu_;
}

// The id goes to the handler without being looked up in the menu, so a test can also send one that
// no item has.
void RecordingTray::choose(const std::string& id) {
    std::function<void(const std::string&)> on_item;
    {
        std::lock_guard lock(mutex_);
        on_item = on_item_;
    }
    if (on_item) on_item(id);
}

// The menu and its handler survive, so choose() still works afterwards.
void RecordingTray::clear() {
    std::lock_guard lock(mutex_);
    images_.clear();
    titles_.clear();
}

void RecordingNotifier::show(NotificationRequest request) {
    std::lock_guard lock(mutex_);
    shown_.push_back(std::move(request));
}

std::vector<NotificationRequest> RecordingNotifier::shown() const {
    std::lock_guard lock(mutex_);
    return shown_;
}

// With two notices shown, indexes 0 and 1 are valid and 2 answers false. The notice stays in the
// list, so clicking it again runs its action again.
bool RecordingNotifier::click(std::size_t index) {
    std::function<void()> on_click;
    {
        std::lock_guard lock(mutex_);
        if (index >= shown_.size()) return false;
        on_click = shown_[index].on_click;
    }
    if (!on_click) return false;
    on_click();
    return true;
}

// The request is recorded even when no answer is waiting. Answers leave in the order pushed, and a
// pushed failure is returned just like a selection.
Result<std::vector<std::filesystem::path>> RecordingDialogs::ask(const DialogRequest& request) {
    std::lock_guard lock(mutex_);
    requests_.push_back(request);
    if (answers_.empty()) return std::vector<std::filesystem::path>{};
    auto answer = std::move(answers_.front());
    answers_.pop_front();
    return answer;
}

void RecordingDialogs::push_answer(Result<std::vector<std::filesystem::path>> answer) {
    std::lock_guard lock(mutex_);
    answers_.push_back(std::move(answer));
}

std::vector<DialogRequest> RecordingDialogs::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

// The URL is recorded before the error is considered, so opened() lists failed requests too.
Status RecordingOpener::open_url(const std::string& url) {
    std::lock_guard lock(mutex_);
    opened_.push_back(url);
    if (!error_.empty()) return fail(error_);
    return ok();
}

Status RecordingOpener::open_path(const std::filesystem::path& path) {
    std::lock_guard lock(mutex_);
    opened_.push_back(path.string());
    if (!error_.empty()) return fail(error_);
    return ok();
}

// The error applies to URLs and paths alike and stays in force until another call replaces it.
void RecordingOpener::fail_with(std::string error) {
    std::lock_guard lock(mutex_);
    error_ = std::move(error);
}

std::vector<std::string> RecordingOpener::opened() const {
    std::lock_guard lock(mutex_);
    return opened_;
}

// The name is copied into a string because a string_view does not own its text.
void RecordingEvents::emit(std::string_view event, const Json& payload) {
    std::lock_guard lock(mutex_);
    events_.push_back({std::string(event), payload});
}

std::vector<RecordingEvents::Event> RecordingEvents::events() const {
    std::lock_guard lock(mutex_);
    return events_;
}

// Only notes the status, for example "exit 0", and returns, so the caller carries on running.
void RecordingAppControl::exit(int status) {
    std::lock_guard lock(mutex_);
    calls_.push_back("exit " + std::to_string(status));
}

void RecordingAppControl::restart() {
    std::lock_guard lock(mutex_);
    calls_.push_back("restart");
}

std::vector<std::string> RecordingAppControl::calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
}

}  // namespace qp::platform
