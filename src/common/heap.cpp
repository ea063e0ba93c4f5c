/*
 * Trims glibc's heap with zero padding, requesting no extra slack on top.
 */
#include "common/heap.hpp"

#include <malloc.h>

namespace qp {

void release_freed_memory() { ::malloc_trim(0); }

}  // namespace qp
