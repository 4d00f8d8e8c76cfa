// The Newton solver on small problems with known minima: 18 true conditions.
#include "../Scenario.hh"
#include "Verrix/Test/TestTavis.hh"

TEST_MAIN_FUNCTION
{
    return Test::Suite::run(argc, argv, {}, [] { Test::TAVIS::NewtonSolver::elimination(); },
                            Test::Suite::Expectation {18});
}
