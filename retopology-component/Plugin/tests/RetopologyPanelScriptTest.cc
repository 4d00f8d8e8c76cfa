// The modifier's panel through zenda-host scripts (offscreen): the combo items with their values, and the
// controls each engine shows, hides and enables.
#include "RetopologyHost.h"

namespace {

using retopologyhost::HostRun;
using retopologyhost::HostTest;

// The script ends with six reads, then three write-and-read pairs on the open panel. A control set
// through "widget" is read back through "param", so each pair shows that the edit went through to
// the parameter block and did not stay in the form.
TEST_F(HostTest, PanelCombosHoldTheItemsWithTheirValues)
{
    // The number in parentheses is the item's value, not its place in the list. Velund is the
    // second item but carries 2, and Ostara, the third, carries 1. A lookup by index would
    // therefore write the wrong engine here.
    HostRun r = Run("node a " + Mesh("fandisk") + "\nmodifier a RetopologyComponent\npanel a/0\n"
                    "widget engineType items\nwidget outputMeshType items\nwidget engineType\nwidget outputMeshType\n"
                    "widget numFacesTarget\nwidget retopologyProgress\n"
                    "widget engineType 2\nparam a/0 engineType\nwidget engineType 1\nparam a/0 engineType\n"
                    "widget numFacesTarget 1234567\nparam a/0 numFacesTarget\n");
    ASSERT_EQ(r.code, 0) << r.err;
    const std::vector<std::string> lines = r.Lines("result: ");
    // Each of the 15 script commands prints one result line: three for the setup and twelve for
    // the panel. The size is asserted first because the next step moves an iterator three places
    // on from begin().
    ASSERT_EQ(lines.size(), 15u) << r.out;
    EXPECT_EQ(std::vector<std::string>(lines.begin() + 3, lines.end()),
              (std::vector<std::string>{
                  "result: engineType items = Verrix (0), Velund (2), Ostara (1), PreProcess (4), OpenVDB (5)",
                  "result: outputMeshType items = Original Mesh (0), Remeshed Mesh (1), Retopology Mesh (2)",
                  "result: engineType = Verrix (0)", "result: outputMeshType = Retopology Mesh (2)",
                  // the declared range, not the form's own 0 .. 99
                  "result: numFacesTarget = 5000", "result: retopologyProgress = 0",
                  "result: engineType = Velund (2)", "result: engineType = 2",
                  "result: engineType = Ostara (1)", "result: engineType = 1",
                  "result: numFacesTarget = 1234567", "result: numFacesTarget = 1234567"}));
}

// Each case opens a new panel, plays its steps and reads the listed controls. The suffix of a
// result line tells the state: "(hidden)" for a control not shown, "(disabled)" for one shown but
// greyed, none for a usable one. A hidden or disabled control still reports its value, as
// useHardEdges = true (hidden) does under engine 5.
TEST_F(HostTest, PanelShowsTheControlsOfTheChosenEngine)
{
    struct Case {
        const char* steps;                   // script lines after the panel is open
        // Pairs with expected by position, so a control added here needs its text at the same
        // place there.
        std::vector<std::string> reads;      // controls read afterwards
        std::vector<std::string> expected;   // their values
    };
    // Some cases differ in one step so that a change is seen both ways. Engine 5 hides
    // targetSizeGroup and selects output 1, and going on to engine 0 shows the group again and
    // selects output 2. The two ostaraUseSharpCreases cases do the same for disabling the angle
    // and its label.
    const std::vector<Case> cases = {
        {"widget engineType 5\n",
         {"targetSizeGroup", "velundGroup_2", "useHardEdges", "verrixGroup", "outputMeshType"},
         {"targetSizeGroup = false (hidden)", "velundGroup_2 = false", "useHardEdges = true (hidden)",
          "verrixGroup = false (hidden)", "outputMeshType = Remeshed Mesh (1)"}},
        {"widget engineType 5\nwidget engineType 0\n",
         {"targetSizeGroup", "velundGroup_2", "useHardEdges", "verrixGroup", "outputMeshType"},
         {"targetSizeGroup = false", "velundGroup_2 = false (hidden)", "useHardEdges = true", "verrixGroup = false",
          "outputMeshType = Retopology Mesh (2)"}},
        {"widget engineType 4\n",
         {"doAutomatedRemesh", "useHardEdges", "transferVertexColors", "verrixGroup"},
         {"doAutomatedRemesh = true (hidden)", "useHardEdges = true", "transferVertexColors = false",
          "verrixGroup = false (hidden)"}},
        {"widget engineType 1\nwidget ostaraUseSharpCreases false\n",
         {"ostaraSharpCreasesAngleLabel", "ostaraSharpCreasesAngle", "ostaraGroup", "useHardEdges"},
         {"ostaraSharpCreasesAngleLabel = ? (disabled)", "ostaraSharpCreasesAngle = 30 (disabled)",
          "ostaraGroup = false", "useHardEdges = true (hidden)"}},
        {"widget engineType 1\nwidget ostaraUseSharpCreases true\n",
         {"ostaraSharpCreasesAngleLabel", "ostaraSharpCreasesAngle"},
         {"ostaraSharpCreasesAngleLabel = ?", "ostaraSharpCreasesAngle = 30"}},
        {"widget useHardEdges false\n",
         {"hardEdgesFromSmoothingGroups", "hardEdgeSpecifiedAngle", "transferVertexColors"},
         {"hardEdgesFromSmoothingGroups = true (disabled)", "hardEdgeSpecifiedAngle = 30 (disabled)",
          "transferVertexColors = false"}},
        {"widget useSymmetry true\n",
         {"useSymmetry", "useCurves", "displayCurves", "displaySingularities", "verrixDoWriteJournalFile", "xSymmetry"},
         {"useSymmetry = true (hidden)", "useCurves = false (hidden)", "displayCurves = false (hidden)",
          "displaySingularities = false (hidden)", "verrixDoWriteJournalFile = false (hidden)", "xSymmetry = false"}},
        // PreProcess, Verrix, PreProcess: the third refresh selects the remeshed output.
        {"widget outputMeshType 0\nwidget engineType 4\nwidget engineType 0\nwidget outputMeshType 0\nwidget engineType 4\n",
         {"outputMeshType"}, {"outputMeshType = Remeshed Mesh (1)"}},
        // Twice PreProcess without leaving it arms the switch only.
        {"widget outputMeshType 0\nwidget engineType 4\nparam a/0 numFacesTarget 10\n",
         {"outputMeshType"}, {"outputMeshType = Original Mesh (0)"}},
    };
    for (const Case& c : cases) {
        // The modifier is created anew in the script of every case, so a case starts from the
        // default parameters and can't inherit the switch state of the one before.
        std::string script = "node a " + Mesh("fandisk") + "\nmodifier a RetopologyComponent\npanel a/0\n" + c.steps;
        for (const std::string& name : c.reads)
            script += "widget " + name + "\n";
        HostRun r = Run(script);
        ASSERT_EQ(r.code, 0) << r.err;
        const std::vector<std::string> lines = r.Lines("result: ");
        // Keeps the subtraction from end() below from going past the first line when a script
        // printed too little.
        ASSERT_GE(lines.size(), c.reads.size());
        // Only the tail is compared, because the setup and the steps that set a control print
        // result lines too. The first case gives 3 + 1 + 5 = 9 lines, of which the last five are
        // its reads.
        std::vector<std::string> got(lines.end() - static_cast<std::ptrdiff_t>(c.reads.size()), lines.end());
        std::vector<std::string> expected;
        for (const std::string& e : c.expected)
            expected.push_back("result: " + e);
        EXPECT_EQ(got, expected) << c.steps;
    }
}

// Node b shares the modifier of node a and is deleted after both hold computed data. The panel is
// opened only then, so its engine switches run on a modifier that has lost one of its two nodes.
TEST_F(HostTest, PanelSwitchStepAfterANodeOfAnInstancedModifierIsDeleted)
{
    // The list of per-node data still names the deleted node's data; the step must not read it.
    HostRun r = Run("node a " + Mesh("blobby_3cc") + "\nnode b " + Mesh("tetrahedron") +
                    "\nmodifier a RetopologyComponent\ninstance b a/0\n"
                    "param a/0 engineType 4\nparam a/0 numFacesTarget 600\n"
                    "call a/0 retopologyInterface.ComputeRetopology\neval a\neval b\ndelete b\n"
                    "panel a/0\nwidget engineType 4\nwidget engineType 0\nwidget engineType 4\nwidget outputMeshType\n"
                    "eval a\ncall a/0 retopologyInterface.ResetMesh\neval a\n");
    ASSERT_EQ(r.code, 0) << r.err;
    // The engine goes 4, 0, 4 in the panel, and this second entry into PreProcess is the one that
    // selects the remeshed output.
    EXPECT_EQ(r.Lines("result: outputMeshType").back(), "result: outputMeshType = Remeshed Mesh (1)");
    // Two evaluations come before the deletion and two after it, the last one following ResetMesh.
    // Fewer lines would mean that node a could no longer be evaluated.
    EXPECT_EQ(r.Lines("eval: ").size(), 4u);
}

} // namespace

namespace {

// "result: NAME = TEXT (V)" or "result: NAME = V": the value V.
std::string ResultValue(const std::string& line)
{
    // Searching from the right finds the last parenthesis, so one inside the item text does no
    // harm. The length drops both parentheses: "outputMeshType = Remeshed Mesh (1)" gives "1". A
    // line ending in "(hidden)" would give "hidden", so this suits only controls that are shown
    // and enabled.
    const auto open = line.rfind('(');
    if (open != std::string::npos && line.back() == ')')
        return line.substr(open + 1, line.size() - open - 2);
    // The plain form has no text in front of the number, so the part after the last space is the
    // value: "outputMeshType = 2" gives "2".
    return line.substr(line.rfind(' ') + 1);
}

} // namespace

TEST_F(HostTest, TheOutputControlAndItsParameterAgreeAcrossEngineSwitches)
{
    // The output list loses "Retopology Mesh" for PreProcess and OpenVDB and gets it back, selected, for the
    // other engines: the parameter follows the control whichever way the engine is switched.
    struct Step {
        const char* command;
        const char* output; // the value both must show afterwards
    };
    // The steps are one sequence on one panel, and their order matters. Output 0 is set before
    // most engine switches so that the selection made by the switch shows up as a change. The
    // switches come from the control as well as from the parameter, since both ways must end in
    // the same state.
    const Step steps[] = {
        {"param a/0 outputMeshType 0", "0"}, {"widget engineType 0", "2"}, {"widget engineType 5", "1"},
        {"widget outputMeshType 0", "0"},    {"widget engineType 2", "2"}, {"param a/0 engineType 5", "1"},
        {"param a/0 outputMeshType 0", "0"}, {"param a/0 engineType 0", "2"},
    };
    std::string script = "node a " + Mesh("fandisk") + "\nmodifier a RetopologyComponent\nparam a/0 engineType 5\npanel a/0\n";
    // Reads the control first and the parameter second after each command, which fixes the pair of
    // lines that the loop below expects.
    for (const Step& s : steps)
        script += std::string(s.command) + "\nwidget outputMeshType\nparam a/0 outputMeshType\n";
    HostRun r = Run(script);
    ASSERT_EQ(r.code, 0) << r.err;
    const std::vector<std::string> lines = r.Lines("result: outputMeshType = ");
    std::size_t at = 0;
    for (const Step& s : steps) {
        // Setting the control itself prints its new value first.
        at += std::string(s.command).rfind("widget outputMeshType ", 0) == 0 ? 1 : 0;
        // Both lines of the pair are indexed below, so the second one must exist too.
        ASSERT_LT(at + 1, lines.size()) << r.out;
        EXPECT_EQ(ResultValue(lines[at]), s.output) << s.command << "\n" << r.out;
        EXPECT_EQ(ResultValue(lines[at + 1]), s.output) << s.command << "\n" << r.out;
        at += 2;
    }
    // Eight steps with two reads each and the one extra line make 17. A surplus line would mean
    // that the pairs had been matched to the wrong steps.
    EXPECT_EQ(at, lines.size());
}
