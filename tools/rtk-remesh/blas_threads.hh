// The thread count of the BLAS library behind the engines' sparse solvers in the remeshing drivers' own
// processes (rtk-remesh and the runs of verrix-bench). OpenBLAS starts a thread pool as wide as the
// machine when it loads, whatever the driver's thread limit says, and its pool threads spin and yield
// between calls. A library never changes this setting: it holds for the whole process, so the program that
// owns the process decides.
#pragma once

namespace remesh {

// Runs the BLAS calls of the process on their caller's thread. The engines' data parallelism is oneTBB's
// and honours the drivers' thread limit; the Verrix engine's sequential sparse solver factorizes many small
// fronts, one after another, and a BLAS pool of 15 threads beside TBB's holds memory and scheduling work
// for little use (bunny00 at 5000 quads, 2 TBB threads, unpinned on 15 loaded cores, six alternated runs:
// 11.9 s of CPU time in the quads stage on average instead of 12.6 s, within the spread of single runs,
// and 0.6 to 1 MB less peak memory in every run). The output stays byte for byte the same: each
// product's sums run in the same order whatever the number of BLAS threads. Returns false when the BLAS
// in use is not OpenBLAS (its own setting then stays in force).
bool single_threaded_blas();

} // namespace remesh
