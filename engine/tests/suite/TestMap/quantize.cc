// The rounding of sphere966's parametrization (generated as the map computation hands it to the rounding)
// with default options: exactly three quad meshes, with face counts 1 : 4 : 16.
#include "../OmHeader.hh"
#include "../Scenario.hh"
#include "Verrix/Test/TestMap.hh"

#include <filesystem>
#include <string>

TEST_MAIN_FUNCTION
{
    return Test::Suite::run(argc, argv, {}, [] {
        namespace fs = std::filesystem;
        for (const auto& entry : fs::directory_iterator("."))
            if (entry.path().extension() == ".om")
                fs::remove(entry.path());
        Test::IGM::quantize(Test::Suite::generated("sphere966_parametrization.om").c_str(), Test::IGM::QuantizeOptions {});
        int written = 0;
        for (const auto& entry : fs::directory_iterator("."))
            written += entry.path().extension() == ".om";
        Test::Suite::check("exactly three .om files", written == 3);
        const auto s1 = Test::Suite::read_om_header("smooth_init_scale_1.om");
        const auto s2 = Test::Suite::read_om_header("smooth_init_scale_2.om");
        const auto s4 = Test::Suite::read_om_header("smooth_init_scale_4.om");
        // A closed polygon mesh whose edges number twice its faces has four corners per face on average;
        // with Euler's formula for the sphere (V - E + F = 2) that is V = F + 2.
        const auto quads = [](const Test::Suite::OmHeader& _h) {
            return _h.valid && _h.edges == 2 * _h.faces && _h.vertices == _h.faces + 2;
        };
        Test::Suite::check("three closed quad meshes of the sphere", quads(s1) && quads(s2) && quads(s4));
        Test::Suite::check("face counts 1 : 4 : 16", s1.faces > 0 && s2.faces == 4 * s1.faces && s4.faces == 16 * s1.faces);
        // The counts themselves go into the report, so that the comparison with the stored report sees a
        // change of the rounding's result.
        const std::string counts = std::to_string(s1.faces) + " " + std::to_string(s2.faces) + " " + std::to_string(s4.faces);
        Test::Bridge::ignore_outcome("quad faces at scales 1, 2, 4", counts.c_str());
    });
}
