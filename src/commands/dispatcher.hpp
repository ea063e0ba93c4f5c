// The one door from the page into the backend: command name -> handler, with the execution mode fixed
// per command. Modules register their handlers through register_*_commands functions; each handler is a
// few lines: decode the arguments, call the domain, encode the answer.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "commands/args.hpp"
#include "common/json.hpp"
#include "common/result.hpp"

namespace qp::state {
struct AppState;
}

namespace qp::commands {

enum class Mode { UiThread, Async, BlockingPool };

using Handler = std::function<Result<Json>(const state::AppState& state, const Args& args)>;
using Responder = std::function<void(Result<Json>)>;

// The answer of a command that finishes later than its handler returns (a network transfer, say).
// Copies share one answer and the first call wins; later calls do nothing. When the last copy is
// destroyed unanswered (the work was dropped as the application stops), the command's own text for an
// abandoned invocation is answered, so every invocation is answered exactly once.
class Answer {
public:
    Answer(Responder respond, std::string abandoned_text);
    void operator()(Result<Json> answer) const;

private:
    struct State;
    std::shared_ptr<State> state_;
};

// A handler that answers through the Answer it receives, at once or from any thread later on. It must not
// wait for the work itself: its job's thread goes back to the pool when it returns.
using DeferredHandler = std::function<void(const state::AppState& state, const Args& args, Answer answer)>;

// Where command jobs run, one place per mode. The application forwards these to its runtime; the
// dispatcher only needs to hand a job over.
class Executor {
public:
    virtual ~Executor() = default;
    // Runs jobs one after another, in the order posted (the commands' "UI thread").
    virtual void post_serial(std::function<void()> job) = 0;
    // A serial job that only reads the store: it keeps its place among the serial jobs but may run beside
    // the reads next to it. Serially by default.
    virtual void post_serial_read(std::function<void()> job) { post_serial(std::move(job)); }
    virtual void post_async(std::function<void()> job) = 0;
    virtual void post_blocking(std::function<void()> job) = 0;
};

class Dispatcher {
public:
    // The executor must outlive the dispatcher.
    Dispatcher(Executor& executor, std::shared_ptr<const state::AppState> state);

    // Registers a built command. Registering a name twice, or a name/mode pair that differs from the
    // application's fixed command table, is a programming error and aborts at start.
    // abnormal_code names the command's own failure code for a body that ends abnormally (it throws):
    // the answer is then the code, ":" and the reason. Without one the reason alone is answered.
    void add(std::string name, Mode mode, Handler handler, std::string abnormal_code = {});

    // Runs one invocation in its command's mode and answers through respond exactly once.
    // Returns false (without calling respond) when no command of that name is registered; the caller
    // then answers "Command {} not found".
    // Registers a command whose handler answers later. An invocation left unanswered is answered
    // fail(abandoned_text); a handler that throws is answered fail(abandoned_text + ":" + reason) unless
    // it answered already.
    void add_deferred(std::string name, Mode mode, DeferredHandler handler, std::string abandoned_text);

    bool dispatch(const std::string& name, std::string_view body, Responder respond) const;

    bool has(std::string_view name) const;

private:
    void check_registration(const std::string& name, Mode mode) const;
    struct Entry {
        Mode mode;
        bool reads_only = false;
        Handler handler;
        std::string abnormal_code;
        DeferredHandler deferred;
    };
    Executor& executor_;
    std::shared_ptr<const state::AppState> state_;
    std::unordered_map<std::string, Entry> entries_;
};

// The fixed table of the application's 193 command names and their modes, checked at registration.
std::optional<Mode> command_mode(std::string_view name);
// The UI-thread commands that only read the store and keep no state of their own: they may run beside
// each other (see Executor::post_serial_read).
bool command_reads_store_only(std::string_view name);
std::size_t command_count();

std::string not_found_text(std::string_view name);

}  // namespace qp::commands
