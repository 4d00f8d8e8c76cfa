// What the solver tests refuse before any solve.
#include "../Scenario.hh"
#include "Verrix/Test/TestTavis.hh"

TEST_MAIN_FUNCTION
{
    using Test::Suite::expect_refusal;
    return Test::Suite::run(
        argc, argv, {},
        [] {
            expect_refusal("a missing data folder: TAVIS::Error 1", "TAVIS::Error", 1,
                           [] { Test::TAVIS::ConstrainedSolver::solve(Test::Suite::generated("no_such_folder"), 0, 2, 1); });
            expect_refusal("a missing cross-field folder: TAVIS::Error 1", "TAVIS::Error", 1,
                           [] { Test::TAVIS::ConstrainedSolver::solve_cross_field(Test::Suite::generated("no_such_folder"), 1); });
            expect_refusal("repetitions 0: Test::Error 1", "Test::Error", 1,
                           [] { Test::TAVIS::ConstrainedSolver::solve(Test::Suite::generated("lsq"), 0, 2, 0); });
            expect_refusal("cross-field repetitions 0: Test::Error 1", "Test::Error", 1,
                           [] { Test::TAVIS::ConstrainedSolver::solve_cross_field(Test::Suite::source_file("TestTavis/cross_field_system"), 0); });
            expect_refusal("a constraint set that does not exist: TAVIS::Error 1", "TAVIS::Error", 1,
                           [] { Test::TAVIS::ConstrainedSolver::solve(Test::Suite::generated("lsq"), 0, 3, 1); });
        },
        Test::Suite::Expectation {5});
}
