/*
 * Commands are checked against the fixed table as they register, then run by name on the executor
 * queue that matches their mode. dispatch packs copies of the invocation into a job and returns at
 * once; the job parses the body, calls the handler and passes the result to the responder.
 * Deferred commands take a side path through run_deferred, where an Answer carries the responder
 * and may outlive the job. Registration must be finished before dispatching starts, because the
 * entry map has no lock.
 */
#include "commands/dispatcher.hpp"

#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <utility>

namespace qp::commands {

namespace {

// has() rejects names outside these lengths before it builds a string for the lookup. A registered
// name beyond them would be reported as not found, so the bounds must follow the command table.
constexpr std::size_t kShortestName = 11;
constexpr std::size_t kLongestName = 31;

[[noreturn]] void registration_fault(const std::string& message) {
    std::fprintf(stderr, "command registration: %s\n", message.c_str());
    std::abort();
}

}  // namespace

struct Answer::State {
    std::mutex mutex;
    Responder respond;
    std::string abandoned_text;

    // Runs when the last copy of the Answer goes. The responder is still set only if nobody
    // answered.
    ~State() {
        if (respond) respond(fail(abandoned_text));
    }
};

Answer::Answer(Responder respond, std::string abandoned_text) : state_(std::make_shared<State>()) {
    state_->respond = std::move(respond);
    state_->abandoned_text = std::move(abandoned_text);
}

void Answer::operator()(Result<Json> answer) const {
    Responder respond;
    {
        std::lock_guard lock(state_->mutex);
        // Taking the responder out under the lock lets one of several racing calls win, and leaves
        // null for the destructor. The call itself happens after the lock is released, so a slow
        // or re-entering responder does not hold it.
        respond = std::exchange(state_->respond, nullptr);
    }
    if (respond) respond(std::move(answer));
}

namespace {

// A deferred command's failures before it could hand its answer on (bad arguments, a throw) are
// answered here; the Answer makes sure one that answered already is not answered twice.
void run_deferred(const state::AppState& state, const DeferredHandler& handler, const std::string& abandoned_text,
                  const std::string& name, const std::string& body, Responder respond) {
    // This local copy lives until the function returns. If the handler kept no copy and did not
    // answer, its destruction sends the abandoned text.
    const Answer answer(std::move(respond), abandoned_text);
    try {
        auto parsed = parse_args(body);
        if (!parsed) {
            answer(fail(fmt::format("invalid args for command `{}`: {}", name, parsed.error())));
            return;
        }
        handler(state, Args(name, std::move(*parsed)), answer);
    } catch (const std::exception& error) {
        answer(fail(abandoned_text + ":" + error.what()));
    } catch (...) {
        answer(fail(abandoned_text + ":the command ended abnormally"));
    }
}

}  // namespace

std::string not_found_text(std::string_view name) { return fmt::format("Command {} not found", name); }

Dispatcher::Dispatcher(Executor& executor, std::shared_ptr<const state::AppState> state)
    : executor_(executor), state_(std::move(state)) {
    if (!state_) registration_fault("the dispatcher needs the application state");
}

void Dispatcher::add(std::string name, Mode mode, Handler handler, std::string abnormal_code) {
    check_registration(name, mode);
    // Must be read before the name is moved into the map.
    const bool reads_only = command_reads_store_only(name);
    entries_.emplace(std::move(name), Entry{mode, reads_only, std::move(handler), std::move(abnormal_code), nullptr});
}

void Dispatcher::add_deferred(std::string name, Mode mode, DeferredHandler handler, std::string abandoned_text) {
    check_registration(name, mode);
    // Deferred entries are not marked as read-only, so on the UI thread they take the plain serial
    // queue. The abandoned text is stored in the abnormal code's slot.
    entries_.emplace(std::move(name), Entry{mode, false, nullptr, std::move(abandoned_text), std::move(handler)});
}

void Dispatcher::check_registration(const std::string& name, Mode mode) const {
    auto expected_mode = command_mode(name);
    if (!expected_mode) registration_fault(name + " is not a command of the application");
    if (*expected_mode != mode) registration_fault(name + " is registered with another mode than the command table's");
    if (entries_.contains(name)) registration_fault(name + " is registered twice");
}

bool Dispatcher::has(std::string_view name) const {
    if (name.size() < kShortestName || name.size() > kLongestName) return false;
    return entries_.contains(std::string(name));
}

bool Dispatcher::dispatch(const std::string& name, std::string_view body, Responder respond) const {
    if (!has(name)) return false;
    // The job keeps this reference. Later insertions do not move elements of an unordered_map, but
    // the dispatcher must still exist when the job runs.
    const Entry& entry = entries_.at(name);
    // The job owns copies of everything it needs: the bridge's buffers may be gone when it runs.
    auto job = [state = state_, &entry, name, body = std::string(body), respond = std::move(respond)]() mutable {
        if (entry.deferred) {
            run_deferred(*state, entry.deferred, entry.abnormal_code, name, body, std::move(respond));
            return;
        }
        Result<Json> answer = fail("");
        try {
            auto parsed = parse_args(body);
            if (!parsed) {
                answer = fail(fmt::format("invalid args for command `{}`: {}", name, parsed.error()));
            } else {
                answer = entry.handler(*state, Args(name, std::move(*parsed)));
            }
        } catch (const std::exception& error) {
            answer = fail(entry.abnormal_code.empty() ? std::string(error.what())
                                                      : entry.abnormal_code + ":" + error.what());
        } catch (...) {
            answer = fail(entry.abnormal_code.empty() ? std::string("the command ended abnormally")
                                                      : entry.abnormal_code + ":the command ended abnormally");
        }
        // Kept outside the try block, so a throwing responder is not called a second time with an
        // error.
        respond(std::move(answer));
    };
    switch (entry.mode) {
        case Mode::UiThread:
            if (entry.reads_only) {
                executor_.post_serial_read(std::move(job));
            } else {
                executor_.post_serial(std::move(job));
            }
            break;
        case Mode::Async: executor_.post_async(std::move(job)); break;
        case Mode::BlockingPool: executor_.post_blocking(std::move(job)); break;
    }
    // True means the job was handed over, not that it has finished.
    return true;
}

}  // namespace qp::commands
