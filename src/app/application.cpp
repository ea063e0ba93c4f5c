#include "app/application.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/backends.hpp"
#include "app/commands.hpp"
#include "app/runtime.hpp"
#include "app/setup.hpp"
#include "common/heap.hpp"
#include "commands/dispatcher.hpp"
#include "desktop/desktop.hpp"
#include "platform/bridge.hpp"
#include "platform/data_directory.hpp"
#include "platform/single_instance.hpp"
#include "platform/thread_name.hpp"

namespace qp::app {

namespace {

// Second launches ask this process to bring its window forward. One that arrives while this process is
// still starting (a double click on the launcher) is kept and honoured as soon as the shell is ready,
// instead of being lost.
class ForwardRequests {
public:
    void request() {
        std::lock_guard lock(mutex_);
        if (shell_ != nullptr) {
            desktop::show_main_window(*shell_);
        } else {
            pending_ = true;
        }
    }
    // The shell that serves requests from now on, or null once it is going away.
    void ready(platform::Shell* shell) {
        std::lock_guard lock(mutex_);
        shell_ = shell;
        if (shell_ != nullptr && pending_) desktop::show_main_window(*shell_);
        pending_ = false;
    }

private:
    std::mutex mutex_;
    platform::Shell* shell_ = nullptr;
    bool pending_ = false;
};

[[noreturn]] void fatal(const std::string& error) {
    std::fprintf(stderr, "%s: %s\n", kFatalStartupText, error.c_str());
    std::fflush(stderr);
    // Threads of the bridge and the runtime may be running; nothing of theirs needs to be finished.
    _exit(kFatalStartupStatus);
}

// Termination signals become the ordinary exit, so a stop from a script lets answers in flight go out and
// the services shut down like a quit from the tray. A handler (not a blocked mask) catches them, because
// libraries may start threads of their own with every signal unblocked; it only writes to a pipe, and a
// named thread turns that into the exit request.
int signal_pipe[2] = {-1, -1};
// Written by the process itself, never by the handler (no signal has the number 0): the thread ends
// without asking for an exit.
constexpr char kStopSignalThread = 0;

extern "C" void on_termination_signal(int number) {
    const int saved = errno;
    const char byte = static_cast<char>(number);
    [[maybe_unused]] auto written = ::write(signal_pipe[1], &byte, 1);
    errno = saved;
}

// The thread calls into control, which is destroyed with the backends: stop_catching ends it before that,
// so a signal during shutdown that began some other way (the tray, the window, a command) finds no thread
// left that could reach a destroyed control.
std::thread catch_termination_signals(platform::AppControl* control) {
    if (::pipe2(signal_pipe, O_CLOEXEC) != 0) return {};
    // A handler must never block, not even once a flood of signals has filled the pipe.
    ::fcntl(signal_pipe[1], F_SETFL, O_NONBLOCK);
    // The handler goes in before the thread starts: a signal that comes meanwhile waits in the pipe. Starting
    // a thread can take a while when TDLib's loading holds the dynamic loader's locks.
    struct sigaction action {};
    action.sa_handler = on_termination_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int number : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(number, &action, nullptr);
    std::thread thread([control] {
        platform::set_thread_name("quillposter-signals");
        char byte = 0;
        ssize_t got = 0;
        while ((got = ::read(signal_pipe[0], &byte, 1)) < 0 && errno == EINTR) {
        }
        if (got == 1 && byte == kStopSignalThread) return;
        control->exit(0);
    });
    return thread;
}

// Signals that come later still reach the handler and only fill the pipe, which nobody reads any more.
void stop_catching(std::thread& thread) {
    if (!thread.joinable()) return;
    const char byte = kStopSignalThread;
    [[maybe_unused]] auto written = ::write(signal_pipe[1], &byte, 1);
    thread.join();
}

void answer_from(const commands::Dispatcher& dispatcher, std::string name, std::string body,
                 std::function<void(platform::IpcReply)> reply) {
    bool found = dispatcher.dispatch(name, body, [reply](Result<Json> answer) {
        if (answer) {
            reply({200, "application/json", commands::to_text(*answer)});
        } else {
            reply({400, "text/plain; charset=utf-8", commands::lossy_utf8(answer.error())});
        }
    });
    if (!found) reply({404, "text/plain; charset=utf-8", commands::lossy_utf8(commands::not_found_text(name))});
}

}  // namespace

int run(int argc, char** argv, RunOptions run_options) {
    std::vector<std::string> arguments(argv, argv + argc);
    platform::set_thread_name("quillposter-main");

    auto data_directory = platform::application_data_directory();
    if (!data_directory) fatal("Unable to locate the application data directory: " + data_directory.error());

    // Taken before anything else touches the data directory: a second launch asks the running process
    // to bring its window forward and ends here, without opening the database or the log.
    ForwardRequests forward;
    auto instance = platform::SingleInstance::claim(*data_directory, [&forward] { forward.request(); });
    if (!instance) fatal(instance.error());
    if (*instance == nullptr) return 0;

    auto backends = choose_backends(*data_directory, started_hidden(arguments), run_options.record_headless_effects);
    if (!backends) fatal(backends.error());

    platform::BridgeConfig config;
    config.data_directory = *data_directory;
    if (auto home = platform::home_directory()) config.home_directory = *home;
    // The data directory must exist for its canonical form to be known to the bridge.
    std::error_code ignored;
    std::filesystem::create_directories(*data_directory, ignored);
    auto bridge = platform::Bridge::start(config);
    if (!bridge) fatal(bridge.error());

    platform::Shell shell;
    shell.data_directory = *data_directory;
    shell.events = bridge->get();
    shell.window = backends->window.get();
    shell.tray = backends->tray.get();
    shell.notifier = backends->notifier.get();
    shell.dialogs = backends->dialogs.get();
    shell.opener = backends->opener.get();
    shell.autostart = backends->autostart.get();
    shell.control = backends->control.get();
    platform::PickedFiles picked_files;
    shell.picked_files = &picked_files;

    Runtime runtime;
    runtime.run_serial_on((*bridge)->serial_executor(), (*bridge)->serial_read_executor());
    SetupOptions options;
    options.tray_shown = !backends->headless;
    options.bot_api_base_url = std::move(run_options.bot_api_base_url);
    options.update_endpoints = std::move(run_options.update_endpoints);
    // TDLib loads once this start-up's own threads are running (see begin_loading below).
    options.telegram = telegram::ServiceOptions{};
    options.telegram->defer_load = true;
    auto setup = run_setup(shell, runtime, arguments, std::move(options));
    if (!setup) fatal(setup.error());

    forward.ready(&shell);
    // The setup's passing allocations (migration checks, schema reads, catalogs) leave free pages scattered
    // through the heap; hand them back once instead of keeping them for the whole run.
    release_freed_memory();

    RuntimeExecutor executor(runtime);
    commands::Dispatcher dispatcher(executor, setup->state);
    register_all_commands(dispatcher);
    (*bridge)->serve_commands([&dispatcher](std::string name, std::string body, std::function<void(platform::IpcReply)> reply) {
        answer_from(dispatcher, std::move(name), std::move(body), std::move(reply));
    });
    // Caught before the launch address is out: whoever reads it may stop this process at once.
    auto signals = catch_termination_signals(shell.control);
    if (auto opened = backends->open_interface((*bridge)->launch_url()); !opened) fatal(opened.error());
    // Binding TDLib holds the dynamic loader's locks, which every thread start waits for: had it begun
    // during the start-up, the start-up's own thread starts would have waited out the whole binding.
    setup->state->telegram.begin_loading();

    auto request = backends->run_until_exit();
    stop_catching(signals);

    // The command that asked for the exit runs on the command strand; once the strand has passed it,
    // its answer has been handed to the bridge, which writes it out before closing.
    std::promise<void> passed;
    runtime.post_serial([&passed] { passed.set_value(); });
    passed.get_future().wait();
    // Provider requests still running end now, and their callers' failures go out before the bridge closes.
    setup->state->ai.shut_down();
    // The bot workers' polls are aborted now; their wait for an update in hand runs beside the stops below,
    // so that the whole exit stays within its bound.
    auto bots_stopped = std::async(std::launch::async, [state = setup->state] { state->bots.shutdown(); });
    (*bridge)->stop();
    // A running update check ends now rather than holding the stop for its 15 seconds.
    if (setup->state->update_service->client) setup->state->update_service->client->stop();
    runtime.stop();
    // TDLib's threads must be idle before the process ends (or replaces itself): each client is closed
    // and reports so, within a bound that keeps the whole stop within a few seconds.
    (void)setup->state->telegram.shut_down(std::chrono::milliseconds(2500));
    bots_stopped.wait();
    if (backends->headless) std::filesystem::remove(*data_directory / "launch.url", ignored);

    // The new process must find the directory free; later launches now start on their own.
    forward.ready(nullptr);
    (*instance)->release();

    if (request.restart) {
        std::vector<char*> again;
        for (auto& argument : arguments) again.push_back(argument.data());
        again.push_back(nullptr);
        for (int number : {SIGINT, SIGTERM, SIGHUP}) ::signal(number, SIG_DFL);
        execv("/proc/self/exe", again.data());
        std::perror("restart");
        return 1;
    }
    return request.status;
}

}  // namespace qp::app
