// A missing mesh file in each map test.
#include "../Scenario.hh"
#include "Verrix/Test/TestMap.hh"

TEST_MAIN_FUNCTION
{
    using Test::Suite::expect_refusal;
    return Test::Suite::run(
        argc, argv, {},
        [] {
            const std::string missing = Test::Suite::generated("no_such_mesh.om");
            expect_refusal("decimate: a missing file, Test::Error 1", "Test::Error", 1,
                           [&] { Test::Decimation::decimate(missing.c_str()); });
            expect_refusal("quantize: a missing file, Verrix::Error 1", "Verrix::Error", 1,
                           [&] { Test::IGM::quantize(missing.c_str(), Test::IGM::QuantizeOptions {}); });
            expect_refusal("collapse: a missing file, Test::Error 1", "Test::Error", 1,
                           [&] { Test::Map::collapse_uncollapse_halfedges(missing); });
        },
        Test::Suite::Expectation {3});
}
