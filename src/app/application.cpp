#include "app/application.hpp"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "app/backends.hpp"
#include "app/commands.hpp"
#include "app/runtime.hpp"
#include "app/setup.hpp"
#include "commands/dispatcher.hpp"
#include "platform/bridge.hpp"
#include "platform/data_directory.hpp"
#include "platform/thread_name.hpp"

namespace qp::app {

namespace {

[[noreturn]] void fatal(const std::string& error) {
    std::fprintf(stderr, "%s: %s\n", kFatalStartupText, error.c_str());
    std::fflush(stderr);
    // Threads of the bridge and the runtime may be running; nothing of theirs needs to be finished.
    _exit(kFatalStartupStatus);
}

// Termination signals are taken by one thread and turned into the ordinary exit, so a stop from a
// script lets answers in flight go out and the services shut down like a quit from the tray.
void block_termination_signals(sigset_t& set) {
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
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

int run(int argc, char** argv) {
    std::vector<std::string> arguments(argv, argv + argc);
    sigset_t termination;
    block_termination_signals(termination);
    platform::set_thread_name("quillposter-main");

    auto data_directory = platform::application_data_directory();
    if (!data_directory) fatal("Unable to locate the application data directory: " + data_directory.error());

    auto backends = choose_backends(*data_directory);
    if (!backends) fatal(backends.error());

    platform::BridgeConfig config;
    config.asset_roots.push_back(*data_directory);
    if (auto home = platform::home_directory()) config.asset_roots.push_back(*home);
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

    Runtime runtime;
    auto setup = run_setup(shell, runtime, arguments);
    if (!setup) fatal(setup.error());

    commands::Dispatcher dispatcher(runtime, setup->state);
    register_all_commands(dispatcher);
    (*bridge)->serve_commands([&dispatcher](std::string name, std::string body, std::function<void(platform::IpcReply)> reply) {
        answer_from(dispatcher, std::move(name), std::move(body), std::move(reply));
    });
    if (auto opened = backends->open_interface((*bridge)->launch_url()); !opened) fatal(opened.error());

    std::thread signals([&termination, control = shell.control] {
        platform::set_thread_name("quillposter-signals");
        int received = 0;
        if (sigwait(&termination, &received) == 0) control->exit(0);
    });
    signals.detach();

    auto request = backends->run_until_exit();

    // The command that asked for the exit runs on the command strand; once the strand has passed it,
    // its answer has been handed to the bridge, which writes it out before closing.
    std::promise<void> passed;
    runtime.post_serial([&passed] { passed.set_value(); });
    passed.get_future().wait();
    (*bridge)->stop();
    runtime.stop();
    if (backends->headless) std::filesystem::remove(*data_directory / "launch.url", ignored);

    if (request.restart) {
        std::vector<char*> again;
        for (auto& argument : arguments) again.push_back(argument.data());
        again.push_back(nullptr);
        pthread_sigmask(SIG_UNBLOCK, &termination, nullptr);
        execv("/proc/self/exe", again.data());
        std::perror("restart");
        return 1;
    }
    return request.status;
}

}  // namespace qp::app
