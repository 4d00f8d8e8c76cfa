// The generated least-squares sets through all four solvers: sphere966's with two constraint sets and
// fixed variables, eight's without; the residual norms are recorded at checksum level ALL.
#include "../Scenario.hh"
#include "Verrix/Test/TestTavis.hh"

TEST_MAIN_FUNCTION
{
    return Test::Suite::run(argc, argv, {"--checksum-level", "ALL"}, [] {
        Test::TAVIS::ConstrainedSolver::solve(Test::Suite::generated("lsq"), 0, 2, 1);
        Test::TAVIS::ConstrainedSolver::solve(Test::Suite::generated("lsq"), 1, 0, 2);
    });
}
