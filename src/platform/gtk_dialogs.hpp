// Open and save dialogs through GtkFileChooserNative. The asking (blocking-pool) thread hands the dialog
// to the GTK thread and waits for the operator's answer there.
#pragma once

#include <functional>
#include <memory>

#include "platform/shell.hpp"

typedef struct _GtkWindow GtkWindow;

namespace qp::platform {

// The patterns of a filter: GTK 3 matches glob patterns case-sensitively, so each extension becomes a
// bracket pattern that accepts every letter case ("csv" -> "*.[cC][sS][vV]").
std::vector<std::string> filter_patterns(const FileFilter& filter);

class NativeFileDialogs final : public Dialogs {
public:
    // parent answers the window to put the dialog above, or null; called on the GTK thread.
    explicit NativeFileDialogs(std::function<GtkWindow*()> parent = {});
    Result<std::vector<std::filesystem::path>> ask(const DialogRequest& request) override;

private:
    std::function<GtkWindow*()> parent_;
};

}  // namespace qp::platform
