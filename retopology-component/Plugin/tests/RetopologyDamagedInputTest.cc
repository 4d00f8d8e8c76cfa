// A damaged mesh from outside the test data through every engine and remesh route: the host never dies, and
// every element the run cannot serve is named with a message.
#include "RetopologyHost.h"

#include <string>

namespace {

using retopologyhost::HostRun;
using retopologyhost::HostTest;

// Ostara's quad-dominant output on a CAD part: 20 non-manifold edges, holes, five pieces.
const std::string kRings = RETOPOLOGY_TEST_FIXTURES "/nonmanifold-rings.obj";

// One row of the test matrix. The settings choose the engine and the remesh route, and the flag
// chooses which kind of failure report the test body checks.
struct RouteCase {
    // Becomes the suffix of the generated test's name, so it must be unique in the suite and hold
    // only letters, digits and underscores.
    const char* name;
    // Pasted into the script right before another param line, so each entry has to end with a
    // newline.
    const char* settings; // parameter lines
    bool retopology;      // false: the engine stops after the remesh stage
};

class DamagedInputTest : public HostTest, public ::testing::WithParamInterface<RouteCase> {};

TEST_P(DamagedInputTest, EveryElementEndsAndEveryFailureIsNamed)
{
    const RouteCase& c = GetParam();
    // The eval comes after the call, so its line appears only if the host outlives the
    // computation.
    HostRun r = Run("node a " + kRings + "\nmodifier a RetopologyComponent\n" + c.settings +
                    "param a/0 numFacesTarget 2000\n"
                    "call a/0 retopologyInterface.ComputeRetopologyWithInfo &s &t &c\neval a\n");
    ASSERT_EQ(r.code, 0) << r.err;
    const std::vector<std::string> refs = r.Lines("ref: ");
    // One line per reference argument; stopping here keeps the indexing below in bounds.
    ASSERT_EQ(refs.size(), 3u) << r.out;
    EXPECT_EQ(refs[1], "ref: t = 5");
    // "ref: s = " is 9 characters long, so "ref: s = 3" gives 3, the number of elements that
    // succeeded.
    const int done = std::stoi(refs[0].substr(9));
    ASSERT_EQ(r.Lines("eval: ").size(), 1u) << r.out;
    if (c.retopology) {
        // One prompt line per failed element, each with the reason after "failed: ".
        const std::vector<std::string> failed = r.Lines("prompt: Retopology of element ");
        int named = 0;
        for (const std::string& line : failed) {
            const auto at = line.find(" failed: ");
            // Prompts with the same prefix but no " failed: " don't count as failures.
            if (at == std::string::npos)
                continue;
            ++named;
            // " failed: " is 9 characters too, so a longer line has at least one character of
            // reason.
            EXPECT_GT(line.size(), at + 9) << line;
        }
        // Every piece either succeeds or is named: with 3 done, exactly 2 failure lines must
        // appear.
        EXPECT_EQ(named, 5 - done) << r.out;
    }
    else if (done < 5) {
        // Without the retopology stage only a single summary line is required, however many
        // elements failed; when all five succeed nothing more is checked.
        EXPECT_EQ(r.Lines("prompt: Preprocessing finished in ").size(), 1u) << r.out;
    }
}

// Engines 0 to 2 each run with the default remesh, with forced preprocessing off and an angle for
// hard edges, and with no remesh; 4 and 5 run once each.
INSTANTIATE_TEST_SUITE_P(
    EnginesAndRoutes, DamagedInputTest,
    ::testing::Values(RouteCase{"VerrixPreprocess", "param a/0 engineType 0\n", true},
                      RouteCase{"OstaraPreprocess", "param a/0 engineType 1\n", true},
                      RouteCase{"VelundPreprocess", "param a/0 engineType 2\n", true},
                      RouteCase{"VerrixRepairRoute",
                                "param a/0 engineType 0\nparam a/0 remeshDoForcePreprocess false\n"
                                "param a/0 hardEdgesFromSpecifiedAngle true\n",
                                true},
                      RouteCase{"OstaraRepairRoute",
                                "param a/0 engineType 1\nparam a/0 remeshDoForcePreprocess false\n"
                                "param a/0 hardEdgesFromSpecifiedAngle true\n",
                                true},
                      RouteCase{"VelundRepairRoute",
                                "param a/0 engineType 2\nparam a/0 remeshDoForcePreprocess false\n"
                                "param a/0 hardEdgesFromSpecifiedAngle true\n",
                                true},
                      RouteCase{"VerrixNoRemesh", "param a/0 engineType 0\nparam a/0 doAutomatedRemesh false\n", true},
                      RouteCase{"OstaraNoRemesh", "param a/0 engineType 1\nparam a/0 doAutomatedRemesh false\n", true},
                      RouteCase{"VelundNoRemesh", "param a/0 engineType 2\nparam a/0 doAutomatedRemesh false\n", true},
                      RouteCase{"PreProcess", "param a/0 engineType 4\n", false},
                      RouteCase{"OpenVDB", "param a/0 engineType 5\nparam a/0 voxelSize 0.5\n", false}),
    [](const ::testing::TestParamInfo<RouteCase>& info) { return std::string(info.param.name); });

} // namespace
