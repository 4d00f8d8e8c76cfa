// The exported tests of the solver library, for an outside test runner. Each runs on the caller's thread
// and keeps nothing between calls but the files it leaves in the current folder. Checks that must not stop
// a test are recorded as conditions (Test::Bridge::record_condition); results go to the checksum report.
#pragma once

#include "Verrix/Base/Export.hh"

#include <string>

namespace Test::TAVIS {

namespace Eigen {
// Writes every dense and sparse matrix type of the matrix files (Test/MatrixFile.hh) with pseudo-random
// values to "tmp_dense.mtx" or "tmp.mtx" in the current folder and reads it back, also into float targets
// and the opposite storage order. Test::Error 1 at the first difference (or read-back of another size);
// the matrix files' TAVIS::Error 1 passes through.
VERRIX_API void serialization();
} // namespace Eigen

namespace NewtonSolver {
// Four small problems with known minima solved by the Newton solver without and with linear equality
// constraints (18 conditions), then two series that are only run.
VERRIX_API void elimination();
} // namespace NewtonSolver

namespace ConstrainedSolver {
// Reads the least-squares data set `_index` (files `_folder` + "/EigenLSQConstrainedSolver_<index>_...")
// with `_set_count` constraint sets, solves it with the constrained solver (both re-solve forms), the
// multi-dimensional solver and the sub-problem solver, each `_repetitions` times (or, with the option
// Tavis_solver_time_limit above 0, until its summed run time reaches that many seconds), and requires
// every result within 1e-8 of the stored solution; records "residuum_norm". Failures: the matrix files'
// TAVIS::Error 1 before any solve; Test::Error 1 for data of mismatched shapes or repetitions below 1
// without a time limit (before any solve); Test::Error 5 at the first result off the stored solution.
VERRIX_API void solve(const std::string& _folder, int _index, int _set_count, int _repetitions);
// The stored mixed-integer cross-field system of `_folder` solved `_repetitions` times with fixed rounding
// settings; the last result must match the stored solution within 1e-8 (Test::Error 5); records
// "residuum_norm". Test::Error 1 for mismatched shapes or repetitions below 1.
VERRIX_API void solve_cross_field(const std::string& _folder, int _repetitions);
} // namespace ConstrainedSolver

namespace MultiDimConstrainedSolver {
// A solver whose right-hand sides are exchanged and re-solved must give what a fresh solver gives (two
// conditions).
VERRIX_API void resolve();
} // namespace MultiDimConstrainedSolver

namespace SubProblemSolver {
// The same for the sub-problem solver, with one fixed variable.
VERRIX_API void resolve();
} // namespace SubProblemSolver

} // namespace Test::TAVIS
