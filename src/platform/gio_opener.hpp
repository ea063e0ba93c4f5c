// Opens URLs, files and folders with the desktop's default programs through GIO.
#pragma once

#include "platform/shell.hpp"

namespace qp::platform {

class GioOpener final : public Opener {
public:
    Status open_url(const std::string& url) override;
    // A folder opens in the file manager, a file in its type's default program.
    Status open_path(const std::filesystem::path& path) override;
};

}  // namespace qp::platform
