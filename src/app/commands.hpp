// Every module's commands, registered in one place, and the runtime as the place their jobs run.
#pragma once

#include <functional>

#include "commands/dispatcher.hpp"

namespace qp::app {

class Runtime;

void register_all_commands(commands::Dispatcher& dispatcher);

// Runs the dispatcher's jobs on the application's runtime: the serial command strand, the async
// runtime and the blocking pool. The runtime must outlive this adapter.
class RuntimeExecutor final : public commands::Executor {
public:
    explicit RuntimeExecutor(Runtime& runtime) : runtime_(runtime) {}

    void post_serial(std::function<void()> job) override;
    void post_serial_read(std::function<void()> job) override;
    void post_async(std::function<void()> job) override;
    void post_blocking(std::function<void()> job) override;

private:
    Runtime& runtime_;
};

}  // namespace qp::app
