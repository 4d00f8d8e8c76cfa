// The least-squares sets again, each solver repeated until its run time reaches 0.05 s (the run counts
// go to the timing output only; the report is that of a single run).
#include "../Scenario.hh"
#include "Verrix/Test/TestTavis.hh"

TEST_MAIN_FUNCTION
{
    return Test::Suite::run(argc, argv, {"--checksum-level", "ALL", "--Tavis_solver_time_limit", "0.05"}, [] {
        Test::TAVIS::ConstrainedSolver::solve(Test::Suite::generated("lsq"), 0, 2, 1);
        Test::TAVIS::ConstrainedSolver::solve(Test::Suite::generated("lsq"), 1, 0, 1);
    });
}
