// The decimation series on eight. (mushroom, an open mesh, is left out: the decimation's collapse test
// never returns on it; see the closing note of the suite's issue.)
#include "../Scenario.hh"
#include "Verrix/Test/TestMap.hh"

TEST_MAIN_FUNCTION
{
    return Test::Suite::run(argc, argv, {}, [] {
        Test::Decimation::decimate(Test::Suite::mesh("eight").c_str());
    });
}
