// Start on login through an XDG autostart entry that launches the binary with "--hidden".
#pragma once

#include <filesystem>

#include "platform/shell.hpp"

namespace qp::platform {

class XdgAutostart final : public Autostart {
public:
    // entry: the .desktop file to write; executable: the program the session starts.
    XdgAutostart(std::filesystem::path entry, std::filesystem::path executable)
        : entry_(std::move(entry)), executable_(std::move(executable)) {}

    // <config>/autostart/com.quillpost.desktop.desktop for the running executable.
    static Result<XdgAutostart> for_current_user();

    Result<bool> is_enabled() override;
    Status enable() override;
    Status disable() override;

    const std::filesystem::path& entry() const { return entry_; }

    // The entry's text; the Exec line quotes the path as the desktop-entry rules require.
    static std::string entry_text(const std::filesystem::path& executable);

private:
    std::filesystem::path entry_;
    std::filesystem::path executable_;
};

}  // namespace qp::platform
