// The files the operator picked in the attachment dialog during this run. A script that reaches the page
// could otherwise name any readable file (the database, TDLib's session keys, the backups) for upload,
// so only a file the operator chose by hand may leave through the chat workspace.
#pragma once

#include <mutex>
#include <set>
#include <string>

namespace qp::platform {

class PickedFiles {
public:
    // Keeps the file's canonical path (links resolved). A path that does not resolve is not kept.
    void remember(const std::string& path);
    // True when the path resolves to a kept path that is still a regular file.
    bool allows(const std::string& path) const;

private:
    mutable std::mutex mutex_;
    std::set<std::string> canonical_;
};

}  // namespace qp::platform
