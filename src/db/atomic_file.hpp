// Replacing a file at a path the operator chose, so that a reader sees the old file or the whole new one,
// never a part. The content goes to a private temporary file beside the target (recorded, so a kill
// never leaves it in the operator's folder), is made durable, and is renamed over the target.
#pragma once

#include <filesystem>
#include <functional>
#include <string_view>

#include "common/result.hpp"
#include "db/files.hpp"

namespace qp::db {

// Nothing, or why the path may not be replaced: it must be absolute, and name nothing yet or a regular
// file. The link itself is looked at, never its target, so a symbolic link, a folder, a device or a FIFO
// is refused: renaming over one would silently redirect or destroy what it stands for.
Status check_replaceable(const std::filesystem::path& target);

// Why a target in the application's own files is refused; callers put their own prefix before it.
inline constexpr const char* kTargetIsDatabase = "the target is the application's database";
inline constexpr const char* kTargetInDataFolder = "the target is inside the application's data folder";
inline constexpr const char* kPathHasNul = kPathHasNulCharacter;

// Everything check_replaceable asks, and that the target is none of the application's own files: not
// the database or its journals, not launch.url, nothing else inside `data_directory` except under
// `own_area` (a folder of it that belongs to the writer, such as the media cache). However the path is
// spelt ("/./", "..", a linked parent, a hard link), the comparison is by device and inode.
Status check_target(const std::filesystem::path& data_directory, const std::filesystem::path& target,
                    const std::filesystem::path& own_area = {});

// True for the two refusals above, which a caller whose failure is a bare code still names after it.
bool is_refused_target(std::string_view error);

struct ReplaceOptions {
    // A folder inside the data directory that belongs to this writer; empty when it owns none.
    std::filesystem::path own_area;
    // Readable by the owner only whatever the umask (a backup is the whole database). Otherwise a new
    // file gets the mode a plain create gives, and a file replaced keeps its mode.
    bool private_file = false;
    // Runs once the file is in place, while the temporary file's record still stands: the moment a
    // writer with steps of its own (the backup) marks as renamed.
    std::function<void()> renamed;
};

// Fills the temporary file. It receives the temporary file's path, which exists and is empty, and
// writes all of the content there (a library that writes by file name is welcome to).
using FileFiller = std::function<Status(const std::filesystem::path& temporary)>;

// Writes the target through `fill`. Temporary files are recorded in `data_directory`. On any failure
// the target stays exactly as it was and no temporary file remains; the error is a detail for the
// caller to put behind (or replace by) its own failure text.
// The target is checked with check_target before anything is created, and again just before the rename.
Status replace_file_atomically(const std::filesystem::path& data_directory, const std::filesystem::path& target,
                               const FileFiller& fill, const ReplaceOptions& options = {});

// A filler that writes these bytes.
FileFiller bytes_filler(std::string_view bytes);

#ifdef QP_TEST_HOOKS
// Runs after the content was written and before the rename; an error stands for a failing disk.
void set_atomic_file_fault(std::function<Status(const std::filesystem::path& temporary)> fault);
#endif

}  // namespace qp::db
