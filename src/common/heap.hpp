// Giving the heap's free memory back to the system after work that allocated a lot for a short while.
// The allocator keeps freed pages for reuse, so without this a process that once imported a large file
// stays as large as it was at the peak.
#pragma once

namespace qp {

// Returns the free pages of every allocator arena to the system.
void release_freed_memory();

// Calls release_freed_memory when it goes out of scope, on every path out of a big job.
class ReleaseFreedMemoryOnExit {
public:
    ReleaseFreedMemoryOnExit() = default;
    ReleaseFreedMemoryOnExit(const ReleaseFreedMemoryOnExit&) = delete;
    ReleaseFreedMemoryOnExit& operator=(const ReleaseFreedMemoryOnExit&) = delete;
    ~ReleaseFreedMemoryOnExit() { release_freed_memory(); }
};

}  // namespace qp
