// The address-book commands that work on files or on the whole store: the import preview and import,
// the export, the Telegram contact sync and the validation. Each runs on the blocking pool.
#pragma once

#ifdef QP_TEST_HOOKS
#include <cstdint>
#include <functional>
#include <string_view>
#endif

namespace qp::commands {

class Dispatcher;

void register_contact_file_commands(Dispatcher& dispatcher);

#ifdef QP_TEST_HOOKS
// Runs on the job's thread right after each progress event of an import or export has been handed to
// the page, with the event's name and figures; a test holds the job there to look at the page mid-way.
void set_contact_file_progress_hook(
    std::function<void(std::string_view event, std::uint64_t processed, std::uint64_t total)> hook);
#endif

}  // namespace qp::commands
