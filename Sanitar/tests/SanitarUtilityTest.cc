// The utility "Sanitar" offscreen through zenda-host: picks, report lines, Clear, the repair button,
// time changes, undo and deleted nodes, and its display callback.
#include "SanitarHost.h"

#include <regex>

using namespace sanitarhost;

namespace {

// The text box's lines, with the timing lines' seconds replaced by "T".
std::vector<std::string> ReportOf(const std::string& line)
{
    // Text box lines must start with exactly this, opening quote included, so the report begins
    // right after it.
    const std::string prefix = "result: outputText = \"";
    std::vector<std::string> lines;
    // `rfind` with position 0 only tests the start of the line. Any other line comes back as a
    // single entry holding the raw text, so the comparison in the test fails and shows what was
    // printed instead.
    if (line.rfind(prefix, 0) != 0)
        return {"not a text box: " + line};
    std::string text = line.substr(prefix.size());
    // Cuts at the last quote, so quotes inside the report survive and anything printed after the
    // closing quote is dropped.
    text = text.substr(0, text.rfind('"'));
    // Durations differ from run to run: "took 0.012 s" becomes "took T s". The pattern wants
    // exactly three decimals, so a time in another format stays as it is and fails the comparison.
    text = std::regex_replace(text, std::regex("took [0-9]+\\.[0-9]{3} s"), "took T s");
    // The host prints a line break as the two characters backslash and n, hence the escaped search
    // string and the step of 2 past each match.
    std::size_t at = 0;
    for (std::size_t nl; (nl = text.find("\\n", at)) != std::string::npos; at = nl + 2)
        lines.push_back(text.substr(at, nl - at));
    // Keeps a last line that has no break after it. A report ending in a break gets no extra empty
    // entry, and an empty box gives an empty vector.
    if (at < text.size())
        lines.push_back(text.substr(at));
    return lines;
}

// The entries follow the order of the `widget outputText` queries in the script, so adding a query
// there shifts the indices the tests use.
std::vector<std::string> Texts(const HostRun& r)
{
    std::vector<std::string> t;
    for (const std::string& l : r.Lines("result: outputText"))
        t.push_back(l);
    return t;
}

} // namespace

class SanitarUtility : public HostTest {};

TEST_F(SanitarUtility, ReportsSeparateValidationsAndClearStartsAfresh)
{
    const std::string clean = Write("quad.off", "OFF\n4 1 0\n0 0 0\n1 0 0\n1 1 0\n0 1 0\n4 0 1 2 3\n");
    // The two triangles share only vertex 0, which makes it the single non-manifold vertex the
    // report for b must count.
    const std::string damaged = Write("bowtie.off", "OFF\n5 2 0\n0 0 0\n1 0 0\n0 1 0\n-1 0 0\n0 -1 0\n3 0 1 2\n3 0 3 4\n");
    // Picking a node already validates it: the first box query follows `pick a` with no click on
    // the Validate button in between.
    HostRun r = Run("node a " + clean + "\nnode b " + damaged + "\nutility Sanitar\nwidget targetNode\nwidget validateButton\n"
                    "widget targetNode click\npick a\nwidget outputText\nwidget validateButton click\nwidget outputText\n"
                    "widget clearButton click\nwidget outputText\nwidget targetNode click\npick b\nwidget outputText\n"
                    "widget repairMeshButton\nredraw\nutility off\n");
    ASSERT_EQ(r.code, 0) << r.err;
    std::vector<std::string> results = r.Lines("result: ");
    // An assertion rather than an expectation, because the lines below index up to `results[2]`.
    ASSERT_GE(results.size(), 3u) << r.out;
    EXPECT_EQ(results[1], "result: targetNode = false \"Pick Node\"");
    EXPECT_EQ(results[2], "result: validateButton = button \"Validate\" (disabled)") << "no node: nothing to validate";
    std::vector<std::string> texts = Texts(r);
    ASSERT_EQ(texts.size(), 4u) << r.out;
    EXPECT_EQ(ReportOf(texts[0]), (std::vector<std::string>{"Validating a", "Validation took T s"}));
    // A second validation is appended after a "-----" line, and the first report stays in front of
    // it.
    EXPECT_EQ(ReportOf(texts[1]), (std::vector<std::string>{"Validating a", "Validation took T s", "-----",
                                                           "Validating a", "Validation took T s"}));
    EXPECT_EQ(texts[2], "result: outputText = \"\"");
    // No "-----" line comes first here: the separator is only written between reports, and Clear
    // had emptied the box.
    EXPECT_EQ(ReportOf(texts[3]), (std::vector<std::string>{"Validating b", "Mesh contains 1 non-manifold vertice(s)!",
                                                           "Validation took T s"}));
    EXPECT_EQ(r.Lines("result: repairMeshButton").back(), "result: repairMeshButton = false \"Repair Mesh\"");
    EXPECT_TRUE(r.Lines("draw: ").empty()) << "the display lists stay empty and the render limits are put back";
}

TEST_F(SanitarUtility, ModifiedNodesTimeChangesUndoAndDeletion)
{
    const std::string clean = Write("quad.off", "OFF\n4 1 0\n0 0 0\n1 0 0\n1 1 0\n0 1 0\n4 0 1 2 3\n");
    // Node a is first valid over 0 to 10, so time 5 changes nothing. It is then given again with
    // validity 20 to 30 before the move to time 20, which is what the utility must notice. The
    // Clear before `pick a` keeps m's report out of the later texts.
    HostRun r = Run("node a " + clean + " --valid 0 10\nnode m " + clean + "\nmodifier m MeshCleaner\n"
                    "utility Sanitar\nwidget targetNode click\npick m\nwidget outputText\nwidget repairMeshButton\n"
                    "widget clearButton click\nwidget targetNode click\npick a\nwidget repairMeshButton\ntime 5\n"
                    "widget outputText\nnode a " + clean + " --valid 20 30\ntime 20\nwidget outputText\nwidget repairMeshButton\n"
                    "undo\nwidget targetNode\nwidget outputText\nredo\nwidget targetNode\ndelete a\nwidget targetNode\n"
                    "widget outputText\nwidget validateButton\n"
                    // Deleting a node ends the undo history.
                    "undo\nwidget targetNode\nutility off\n");
    ASSERT_EQ(r.code, 0) << r.err;
    std::vector<std::string> texts = Texts(r);
    ASSERT_EQ(texts.size(), 5u) << r.out;
    EXPECT_EQ(ReportOf(texts[0]),
              (std::vector<std::string>{"Validating m",
                                        "Mesh repair is disabled for modified objects. If you would like to repair the "
                                        "identified defects, please collapse the modifier stack for the selected node.",
                                        "Validation took T s"}));
    EXPECT_EQ(ReportOf(texts[1]), (std::vector<std::string>{"Validating a", "Validation took T s"})) << "inside the validity";
    // The notice is added to the existing report; the changed mesh is not validated again by
    // itself.
    EXPECT_EQ(ReportOf(texts[2]), (std::vector<std::string>{"Validating a", "Validation took T s", "*** Mesh has changed ***"}));
    EXPECT_EQ(texts[3], "result: outputText = \"\"") << "undo restores the node before the pick";
    EXPECT_EQ(texts[4], "result: outputText = \"\"") << "deleting the node empties the box";
    // The three queries in order: m carries a modifier, a is freshly validated, and a has changed
    // since its validation. Only the second state lets the user repair.
    EXPECT_EQ(r.Lines("result: repairMeshButton"),
              (std::vector<std::string>{"result: repairMeshButton = false \"Repair Mesh\" (disabled)",
                                        "result: repairMeshButton = false \"Repair Mesh\"",
                                        "result: repairMeshButton = false \"Repair Mesh\" (disabled)"}));
    EXPECT_EQ(r.Lines("result: targetNode = false \""),
              (std::vector<std::string>{"result: targetNode = false \"m\"", "result: targetNode = false \"a\"",
                                        "result: targetNode = false \"Pick Node\"",
                                        "result: targetNode = false \"Pick Node\""}))
        << "undo, redo, delete, undo after the delete";
    // The script runs `undo` twice. The first takes back the pick of a, the second comes after the
    // deletion and must find nothing.
    EXPECT_EQ(r.Lines("result: undone").size(), 1u);
    EXPECT_EQ(r.Lines("result: nothing to undo").size(), 1u);
    EXPECT_EQ(r.Lines("result: validateButton").back(), "result: validateButton = button \"Validate\" (disabled)");
}

TEST_F(SanitarUtility, RepairMeshOnATriangleNodeRepairsItsPolygonCopyAndValidatesAgain)
{
    HostRun r = Run("node t " + Mesh("degtri_sliding") + " --tri\nutility Sanitar\nwidget targetNode click\npick t\n"
                    "widget outputText\nwidget repairMeshButton click\nwidget outputText\nutility off\n");
    ASSERT_EQ(r.code, 0) << r.err;
    std::vector<std::string> texts = Texts(r);
    ASSERT_EQ(texts.size(), 2u) << r.out;
    // Kept because the second report must begin with these same three lines, repair and new
    // validation being appended to them.
    std::vector<std::string> first = ReportOf(texts[0]);
    ASSERT_EQ(first.size(), 3u) << texts[0];
    EXPECT_EQ(first[1], "Mesh contains 4 small face(s)!");
    // The script never clicks Validate, so the block after "-----" shows that a repair starts a
    // validation itself. Success is read from the missing small face line between "Validating t"
    // and its timing.
    EXPECT_EQ(ReportOf(texts[1]), (std::vector<std::string>{first[0], first[1], first[2], "Repairing t", "Repair took T s",
                                                           "-----", "Validating t", "Validation took T s"}))
        << "the small faces are gone";
}
