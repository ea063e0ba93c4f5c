// The ten file-choosing commands: each shows one native open or save dialog with one filter (and, for
// a save, a suggested name) on the blocking pool and answers the chosen path as text, null on cancel,
// or a list of paths for the attachments (empty on cancel). The dialog does not check the file; the
// command that uses the path does.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

#include "common/json.hpp"
#include "common/result.hpp"
#include "platform/shell.hpp"

namespace qp::commands {

class Dispatcher;

// Registers the ten choosers as blocking-pool commands.
void register_dialog_commands(Dispatcher& dispatcher);

// One chooser: its dialog, the error for a chosen entry that is not a local file, and the prefix of the
// answer when the dialog job itself fails.
struct Chooser {
    platform::DialogRequest request;
    std::string unavailable_error;
    std::string failure_prefix;
};

Chooser backup_destination_chooser(std::chrono::system_clock::time_point now);
Chooser restore_backup_chooser();
Chooser report_export_chooser(std::string_view campaign_name, std::string_view format);
Chooser campaign_report_chooser();
Chooser campaign_attachments_chooser();
Chooser campaign_audience_chooser();
Chooser contact_export_chooser(std::string_view format);
Chooser contact_import_chooser();
Chooser group_member_export_chooser(std::string_view format);
Chooser username_file_chooser();

// Shows the dialog and encodes the answer; never throws.
Result<Json> run_chooser(platform::Dialogs* dialogs, const Chooser& chooser);

}  // namespace qp::commands
