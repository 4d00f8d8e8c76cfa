// The C library allocator's settings of the remeshing drivers' own processes (rtk-remesh and the runs of
// verrix-bench). A library never changes them: they hold for the whole process, so the program that owns
// the process decides.
#pragma once

namespace remesh {

// Serves large blocks from the process's heap and keeps freed memory there for the next request, instead
// of mapping every block of 32 MiB and more afresh and returning it on release. The Verrix engine's relaxed
// stage factorizes its KKT system a dozen or more times, and the sparse solver allocates its workspace
// (about 50 MB on bunny00) for each factorization and frees it afterwards: with the defaults every
// factorization first touches fresh pages, and the page faults and the zeroing of those pages cost a fifth
// of the engine's CPU time on bunny00. The peak resident memory stays the same (the workspace is reused,
// not added). Returns false when the C library refused a setting; the defaults then stay in force.
bool keep_freed_memory();

} // namespace remesh
