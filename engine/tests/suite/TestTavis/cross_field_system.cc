// sphere966's mixed-integer cross-field system (committed beside this file) solved twice; the result must
// match the committed solution.
#include "../Scenario.hh"
#include "Verrix/Test/TestTavis.hh"

TEST_MAIN_FUNCTION
{
    return Test::Suite::run(argc, argv, {"--checksum-level", "ALL"}, [] {
        Test::TAVIS::ConstrainedSolver::solve_cross_field(Test::Suite::source_file("TestTavis/cross_field_system"), 2);
    });
}
