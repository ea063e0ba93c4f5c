// Replacing a file at a path the operator chose, so that a reader sees the old file or the whole new one,
// never a part. The content goes to a private temporary file beside the target (recorded, so a kill
// never leaves it in the operator's folder), is made durable, and is renamed over the target.
#pragma once

#include <filesystem>
#include <functional>
#include <string_view>

#include "common/result.hpp"

namespace qp::db {

// Nothing, or why the path may not be replaced: it must be absolute, and name nothing yet or a regular
// file. The link itself is looked at, never its target, so a symbolic link, a folder, a device or a FIFO
// is refused: renaming over one would silently redirect or destroy what it stands for.
Status check_replaceable(const std::filesystem::path& target);

// Fills the temporary file. It receives the temporary file's path, which exists and is empty, and
// writes all of the content there (a library that writes by file name is welcome to).
using FileFiller = std::function<Status(const std::filesystem::path& temporary)>;

// Writes the target through `fill`. Temporary files are recorded in `data_directory`. On any failure
// the target stays exactly as it was and no temporary file remains; the error is a detail for the
// caller to put behind (or replace by) its own failure text.
Status replace_file_atomically(const std::filesystem::path& data_directory, const std::filesystem::path& target,
                               const FileFiller& fill);

// A filler that writes these bytes.
FileFiller bytes_filler(std::string_view bytes);

#ifdef QP_TEST_HOOKS
// Runs after the content was written and before the rename; an error stands for a failing disk.
void set_atomic_file_fault(std::function<Status(const std::filesystem::path& temporary)> fault);
#endif

}  // namespace qp::db
