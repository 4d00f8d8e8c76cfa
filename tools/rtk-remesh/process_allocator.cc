#include "process_allocator.hh"

#include <malloc.h>

namespace remesh {

bool keep_freed_memory()
{
    // Both values: 1 GiB. The mapping threshold routes blocks below it to the heap; the trim threshold keeps
    // up to that much free memory at the heap's top instead of handing it back at every release.
    constexpr int kLimit = 1 << 30;
    const bool heap = mallopt(M_MMAP_THRESHOLD, kLimit) == 1;
    const bool kept = mallopt(M_TRIM_THRESHOLD, kLimit) == 1;
    return heap && kept;
}

} // namespace remesh
