// Re-solving with exchanged right-hand sides gives what fresh solvers give: 2 + 2 true conditions.
#include "../Scenario.hh"
#include "Verrix/Test/TestTavis.hh"

TEST_MAIN_FUNCTION
{
    return Test::Suite::run(
        argc, argv, {},
        [] {
            Test::TAVIS::MultiDimConstrainedSolver::resolve();
            Test::TAVIS::SubProblemSolver::resolve();
        },
        Test::Suite::Expectation {4});
}
