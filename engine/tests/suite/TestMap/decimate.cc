// The decimation series on eight (closed) and mushroom (open: its collapses move the boundary).
#include "../Scenario.hh"
#include "Verrix/Test/TestMap.hh"

TEST_MAIN_FUNCTION
{
    return Test::Suite::run(argc, argv, {}, [] {
        Test::Decimation::decimate(Test::Suite::mesh("eight").c_str());
        Test::Decimation::decimate(Test::Suite::mesh("mushroom").c_str());
    });
}
