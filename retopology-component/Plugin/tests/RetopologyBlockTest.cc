// The parameter block and the modifier through zenda-host scripts: defaults, codes outside the declared
// range, the migration of older blocks, the output choice and the reset command.
#include "RetopologyHost.h"

#include <utility>

namespace {

using retopologyhost::HostRun;
using retopologyhost::HostTest;

// The 46 parameters with their defaults, as "param" prints them.
const std::vector<std::pair<const char*, const char*>> kDefaults = {
    {"engineType", "0"}, {"numFacesTarget", "5000"}, {"useSymmetry", "false"}, {"xSymmetry", "false"},
    {"ySymmetry", "false"}, {"zSymmetry", "false"}, {"useCurves", "false"}, {"useHardEdges", "true"},
    {"hardEdgesFromSmoothingGroups", "true"}, {"hardEdgesFromMaterialID", "false"}, {"hardEdgesFromUVSeams", "false"},
    {"hardEdgeMapChannel", "1"}, {"hardEdgesFromBooleanSeams", "false"}, {"hardEdgesFromSpecifiedNormals", "false"},
    {"outputMeshType", "2"}, {"displayCurves", "false"}, {"displaySingularities", "false"},
    {"distributeTargetFaces", "true"}, {"verrixQuadTolerance", "10"}, {"verrixSubdivisionFactor", "1"},
    {"verrixRegularize", "0.5"}, {"verrixAnisotropy", "0.5"}, {"verrixAdaptivity", "0.5"},
    {"verrixDoParallelizeElements", "false"}, {"velundUseSharpEdges", "false"}, {"velundAlignToBoundaries", "true"},
    {"velundUseAdaptive", "false"}, {"ostaraDoPureQuadMesh", "true"}, {"ostaraUseExtrinsicSmoothness", "true"},
    {"ostaraAlignToBoundaries", "true"}, {"ostaraUseSharpCreases", "false"},
    {"ostaraSharpCreasesAngle", "30"}, {"ostaraSmoothingIterations", "2"},
    {"ostaraDoDeterministic", "true"}, {"verrixDoWriteJournalFile", "false"}, {"hardEdgesFromSelection", "false"},
    {"hardEdgesFromSpecifiedAngle", "false"}, {"hardEdgeSpecifiedAngle", "30"}, {"doAutomatedRemesh", "true"},
    {"remeshRegularity", "0.5"}, {"remeshThreshold", "0.5"}, {"remeshUseFaceCountOnRefine", "false"},
    {"remeshDoPropagatePreprocess", "true"}, {"remeshDoForcePreprocess", "true"}, {"transferVertexColors", "false"},
    {"voxelSize", "1"},
};

TEST_F(HostTest, ANewModifierStartsFromTheDefaultsWhateverAnotherWasGiven)
{
    // The table must list the whole block: the save and load test below splits its readings at the
    // fixed index 46.
    ASSERT_EQ(kDefaults.size(), 46u);
    std::string script = "node a " + Mesh("fandisk") + "\nmodifier a RetopologyComponent\n";
    // Every parameter of the first modifier changed.
    for (const auto& [name, value] : kDefaults) {
        const std::string v = value;
        const std::string other = v == "true" ? "false" : v == "false" ? "true" : v == "0" ? "1" : "2";
        script += std::string("param a/0 ") + name + " " + other + "\n";
    }
    // The second modifier is made only after the first one's values were written, so a value
    // shared between the two blocks would show up in its readings.
    script += "node b " + Mesh("fandisk") + "\nmodifier b RetopologyComponent\n";
    for (const auto& [name, value] : kDefaults)
        script += std::string("param b/0 ") + name + "\n";
    HostRun r = Run(script);
    ASSERT_EQ(r.code, 0) << r.err;
    // Only three "result: " lines are expected before the readings: the plug-in's own and one for
    // each modifier. The commands that set a value print none, so the whole list can be compared
    // in order.
    std::vector<std::string> expected = {"result: plugin Retopology modifier: turns dense triangle meshes into quad meshes (3 classes)",
                                         "result: a/0", "result: b/0"};
    for (const auto& [name, value] : kDefaults)
        expected.push_back(std::string("result: ") + name + " = " + value);
    EXPECT_EQ(r.Lines("result: "), expected);
    EXPECT_TRUE(r.Lines("error: ").empty()) << r.out;
}

TEST_F(HostTest, EngineCodesOutsideTheDeclaredRangeStayInTheBlock)
{
    HostRun r = Run("node a " + Mesh("fandisk") + "\nmodifier a RetopologyComponent\n"
                    "param a/0 engineType 4\nparam a/0 engineType\n"
                    "param a/0 engineType 5\nparam a/0 engineType\n"
                    "save " + Path("s.zscene") + "\nload " + Path("s.zscene") + "\nparam a/0 engineType\n");
    ASSERT_EQ(r.code, 0) << r.err;
    // The third reading comes after the scene was loaded again, so 5 has to survive both the block
    // and the file without being clamped.
    EXPECT_EQ(r.Lines("result: engineType"),
              (std::vector<std::string>{"result: engineType = 4", "result: engineType = 5", "result: engineType = 5"}));
}

TEST_F(HostTest, OlderBlocksAreMigratedOnceAfterLoading)
{
    // The last three fields are the values expected after loading. Each scene is saved with both
    // switches at their default true and output 0. Version 0 must come back with the remesh off
    // and output 2, version 1 with the forcing off and output 2, and version 2 with nothing
    // changed.
    struct Case {
        int version;
        const char* remesh;
        const char* force;
        const char* output;
    };
    // Stored with the preprocessing on, forced, and the original mesh as output.
    const Case cases[] = {{0, "false", "true", "2"}, {1, "true", "false", "2"}, {2, "true", "true", "0"}};
    for (const Case& c : cases) {
        HostRun r = Run("node a " + Mesh("fandisk") + "\nmodifier a RetopologyComponent\n"
                        "param a/0 outputMeshType 0\nblock-version a/0 0 " + std::to_string(c.version) + "\n"
                        "save " + Path("old.zscene") + "\nload " + Path("old.zscene") + "\n"
                        "param a/0 doAutomatedRemesh\nparam a/0 remeshDoForcePreprocess\nparam a/0 outputMeshType\n");
        ASSERT_EQ(r.code, 0) << r.err;
        const std::vector<std::string> lines = r.Lines("result: ");
        // The subtraction below needs at least three lines. Taking the last three leaves out the
        // lines printed before the readings, such as the modifier's name.
        ASSERT_GE(lines.size(), 3u);
        EXPECT_EQ(std::vector<std::string>(lines.end() - 3, lines.end()),
                  (std::vector<std::string>{std::string("result: doAutomatedRemesh = ") + c.remesh,
                                            std::string("result: remeshDoForcePreprocess = ") + c.force,
                                            std::string("result: outputMeshType = ") + c.output}))
            << "version " << c.version;
    }
}

TEST_F(HostTest, WithoutResultsEveryOutputChoiceIsTheInputAndResetReturnsTrue)
{
    std::string script = "node a " + Mesh("fandisk") + "\neval a " + Path("in.obj") + "\n" +
                         "modifier a RetopologyComponent\n";
    // 7 stands for a code outside the three choices 0, 1 and 2; it too must give the input.
    for (int type : {0, 1, 2, 7})
        script += "param a/0 outputMeshType " + std::to_string(type) + "\neval a " + Path("out" + std::to_string(type) + ".obj") + "\n";
    script += "call a/0 retopologyInterface.ResetMesh\n";
    HostRun r = Run(script);
    ASSERT_EQ(r.code, 0) << r.err;
    const std::vector<std::string> evals = r.Lines("eval: ");
    // One evaluation of the bare node, before the modifier is added, and one for each of the four
    // output types. Entry 0 is therefore the reference for the others.
    ASSERT_EQ(evals.size(), 5u);
    auto read = [](const std::string& path) {
        std::ifstream in(path);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    const std::string input = read(Path("in.obj"));
    // A file that cannot be opened reads as an empty string, so without this check two missing
    // files would compare as equal.
    ASSERT_FALSE(input.empty());
    for (int type : {0, 1, 2, 7}) {
        EXPECT_EQ(read(Path("out" + std::to_string(type) + ".obj")), input) << "output type " << type;
    }
    for (std::size_t i = 1; i < evals.size(); ++i)
        EXPECT_EQ(evals[i], evals[0]);
    // The reset must report true although nothing was ever computed. It is the only command here
    // that prints this line, hence the count of exactly 1.
    EXPECT_EQ(r.Lines("result: true").size(), 1u) << r.out;
}

TEST_F(HostTest, ValuesAndOutputsSurviveSaveAndLoadWithoutRecomputing)
{
    std::string script = "node a " + Mesh("fandisk") + "\nmodifier a RetopologyComponent\n";
    // Every parameter away from its default, then a run.
    for (const auto& [name, value] : kDefaults) {
        const std::string v = value;
        // engineType is set explicitly below. outputMeshType keeps its default 2, because the
        // evaluations must show the computed mesh for the comparisons to mean anything.
        if (std::string(name) == "engineType" || std::string(name) == "outputMeshType")
            continue;
        // Each result differs from its default: 0 becomes 1, 1 becomes 2, and the remaining
        // numbers become 3, so 2, 30 and 0.5 all move.
        const std::string other = v == "true" ? "false" : v == "false" ? "true" : v == "0" ? "1" : v == "1" ? "2" : "3";
        script += std::string("param a/0 ") + name + " " + other + "\n";
    }
    // Commands run in order, so these lines override what the loop wrote: numFacesTarget goes from
    // 3 to 900 before the run.
    script += "param a/0 engineType 1\nparam a/0 numFacesTarget 900\nparam a/0 doAutomatedRemesh false\n"
              "call a/0 retopologyInterface.ComputeRetopologyWithInfo &s &t &c\neval a " + Path("before.obj") + "\n";
    // The same reading commands are used before saving and after loading, which gives both halves
    // the same order of names.
    std::string read;
    for (const auto& [name, value] : kDefaults)
        read += std::string("param a/0 ") + name + "\n";
    // after.obj is written straight after loading, before the next compute call, so its mesh can
    // only come from the scene file. The target is then changed to 700 so that the last run has a
    // different result to show.
    script += read + "save " + Path("s.zscene") + "\nload " + Path("s.zscene") + "\neval a " + Path("after.obj") + "\n" +
              read + "param a/0 numFacesTarget 700\ncall a/0 retopologyInterface.ComputeRetopologyWithInfo &s &t &c\n" +
              "eval a " + Path("again.obj") + "\n";
    HostRun r = Run(script);
    ASSERT_EQ(r.code, 0) << r.err;
    auto text = [](const std::string& path) {
        std::ifstream in(path);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    const std::string before = text(Path("before.obj"));
    ASSERT_FALSE(before.empty());
    EXPECT_EQ(text(Path("after.obj")), before) << "the loaded output is the saved one";
    // This also guards the check above: it shows that the evaluated mesh follows the computation
    // and is not one fixed mesh.
    EXPECT_NE(text(Path("again.obj")), before) << "a run after loading computes anew";
    // The 46 values read before saving and after loading.
    std::vector<std::string> values;
    // The prefix runs through " = ", so a line matches one parameter name at most, and other
    // results, such as the modifier's name or the return value of a call, are dropped.
    for (const std::string& l : r.Lines("result: "))
        for (const auto& [name, value] : kDefaults)
            if (l.rfind(std::string("result: ") + name + " = ", 0) == 0)
                values.push_back(l);
    // With 46 names there must be 92 values: 0 to 45 were read before saving and 46 to 91 after
    // loading. The iterators below are valid only with that count.
    ASSERT_EQ(values.size(), 2 * kDefaults.size()) << r.out.substr(0, 3000);
    EXPECT_EQ(std::vector<std::string>(values.begin(), values.begin() + 46),
              std::vector<std::string>(values.begin() + 46, values.end()));
    // numFacesTarget is second in kDefaults, hence index 1. If the changes had never reached the
    // block, both halves would hold the defaults and still be equal; this line rules that out.
    EXPECT_NE(values[1], "result: numFacesTarget = 5000");
}

} // namespace
