// The script interface "SanitarUtility" through zenda-host: records equal to the drivers' own, the errors
// a user meets, and repairs that settle and show in later evaluations.
#include "SanitarHost.h"

#include "Sanitar/PolyMeshDrivers.h"
#include "Sanitar/TriMeshChecks.h"

#include <ZendaSDK/MeshFiles.h>
#include <ZendaSDK/WStr.h>
#include <ZendaSDK/Util.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>

using namespace sanitarhost;

namespace {

// Each test writes a command script, runs it through the host and compares the printed "result: ",
// "error: " and "eval: " lines with what it expects. For the mesh folder the expected lines come
// from calling the drivers directly in this process on the same file. This constant sets how many
// records are read back; ReadBackCalls and ExpectedLines both loop over it and must keep the same
// order of getters, since lines are matched by position alone.
constexpr int kShownRecords = 12;

// The options ValidateMesh fills with every check on and the default thresholds (floats widened).
ValidationOptions EveryCheck(bool triangle)
{
    ValidationOptions o(triangle ? ValidationOptions::MeshKind::Tri : ValidationOptions::MeshKind::Poly);
    o.checkCoincidentFaceVertices = o.checkIsolatedVertices = o.checkIfManifold = o.checkSelfIntersections = true;
    o.checkSmallFaces = true;
    o.coincidentOverlapThreshold = 0.0001f;
    o.selfIntersectionRelTol = -0.005f;
    o.selfIntersectionCoplanarityRelTol = 0.001f;
    // A triangle mesh keeps the constructor's values for these three fields, although the script
    // passes checkNonPlanarFaces:true for both kinds of node.
    if (!triangle) {
        o.checkNonPlanarFaces = true;
        o.nonPlanarThreshold = 20.0f;
        o.smallFaceAreaThreshold = 0.001f;
    }
    return o;
}

// Looks the value up in the drivers' own name table and writes it as the host prints a name, such
// as #VertexNonManifold. A value missing from the table comes back as a plain number.
std::string TypeText(int type)
{
    for (const ErrorTypeName& n : kErrorTypeNames)
        if (static_cast<int>(n.type) == type)
            return "#" + WStr(n.name).ToUTF8();
    return std::to_string(type);
}

// The lines the host prints for GetNumResults and, for result indices 1 .. kShownRecords, GetErrorType,
// GetVertexIndex, GetFaceIndex and GetFaceIndex whichFace:2 (indices shown counted from 1; out of range:
// Unknown and 0).
std::vector<std::string> ExpectedLines(const MeshValidationResultList& r)
{
    // The count is the full one, even above kShownRecords, so surplus records are still noticed by
    // number though their fields are not compared.
    std::vector<std::string> lines{"result: " + std::to_string(r.size())};
    for (int i = 0; i < kShownRecords; ++i) {
        // Guards the r[i] reads when there are fewer than twelve records. A stored index of 0 is
        // printed as 1; a stored -1 would print as 0, the same as a record out of range.
        const bool in = i < static_cast<int>(r.size());
        lines.push_back("result: " + TypeText(in ? static_cast<int>(r[i].errorType) : 1));
        lines.push_back("result: " + std::to_string(in ? r[i].vertexIndex + 1 : 0));
        lines.push_back("result: " + std::to_string(in ? r[i].faceIndex + 1 : 0));
        lines.push_back("result: " + std::to_string(in ? r[i].secondFaceIndex + 1 : 0));
    }
    return lines;
}

// Asks for the count and then four values per record, so the host prints 1 + 12 x 4 = 49 lines in
// the order ExpectedLines builds them. The getters return plain values and $last goes on naming
// the results object, which is why the calls can follow one another.
std::string ReadBackCalls()
{
    std::string s = "call $last MeshValidationResults.GetNumResults\n";
    for (int i = 1; i <= kShownRecords; ++i) {
        const std::string n = std::to_string(i);
        s += "call $last MeshValidationResults.GetErrorType " + n + "\n";
        s += "call $last MeshValidationResults.GetVertexIndex " + n + "\n";
        s += "call $last MeshValidationResults.GetFaceIndex " + n + "\n";
        s += "call $last MeshValidationResults.GetFaceIndex " + n + " whichFace:2\n";
    }
    return s;
}

// The start is clamped to the size, so output that is too short gives an empty list and a failed
// comparison, not an iterator past the end.
std::vector<std::string> ResultsAfter(const std::vector<std::string>& lines, std::size_t from)
{
    return std::vector<std::string>(lines.begin() + static_cast<long>(std::min(from, lines.size())), lines.end());
}

} // namespace

class SanitarScript : public HostTest {};

// Every file of the test data's mesh folder, by name; a mesh the host's reader refuses is skipped with its
// reason (the drivers' real-mesh tests check that none of theirs is refused).
std::vector<std::string> TestDataMeshes()
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(testdata::data_dir() / "meshes"))
        if (entry.is_regular_file())
            names.push_back(entry.path().filename().string());
    // A directory is listed in no defined order; sorting keeps the order of the test cases stable.
    std::sort(names.begin(), names.end());
    return names;
}

// GoogleTest accepts only letters, digits and underscores in a parameter's name, so "a-b.off"
// becomes "a_b_off". Two files differing only in such characters would get the same name, which
// GoogleTest rejects. The cast is needed because isalnum is undefined for negative char values.
std::string TestName(const ::testing::TestParamInfo<std::string>& info)
{
    std::string n = info.param;
    for (char& c : n)
        if (!std::isalnum(static_cast<unsigned char>(c)))
            c = '_';
    return n;
}

// HostTest already brings in the GoogleTest base class, so only the parameter interface is added
// here; TestWithParam would bring in that base a second time.
class SanitarScriptMeshes : public HostTest, public ::testing::WithParamInterface<std::string> {};

// One CTest entry per mesh: the host runs a polygon node and a --tri node of the mesh, and prints the
// records the drivers give the same mesh read the same way.
TEST_P(SanitarScriptMeshes, ValidateMeshHandsScriptsTheDriversRecords)
{
    ZendaSDK::Util::SetBailOutFromQuery(0);
    // Inside the fixture, Mesh is the helper that gives a mesh file's path; the mesh class is
    // therefore written ::Mesh below.
    const std::string file = Mesh(GetParam().c_str());
    MeshValidationResultList expected[2];
    std::string why;
    {
        MNMesh mesh;
        if (!ZendaSDK::ReadMeshFile(file, mesh, &why)) {
            // The host refuses the node alike, with the reader's reason.
            for (const char* kind : {"", " --tri"}) {
                HostRun r = Run("node a " + file + kind + "\n");
                // A node that cannot be read makes the exit code nonzero, unlike a refused call,
                // which prints an error line and leaves the code at 0.
                EXPECT_NE(r.code, 0) << kind;
                EXPECT_NE(r.err.find(why), std::string::npos) << kind << r.err;
            }
            // The skip returns from the test, so neither the triangle reading nor the comparison
            // below is reached for a refused file.
            GTEST_SKIP() << "the host's reader refuses " << GetParam() << ": " << why;
        }
        ASSERT_TRUE(ValidatePolyMesh(EveryCheck(false), mesh, expected[0]));
    }
    {
        ::Mesh mesh;
        ASSERT_TRUE(ZendaSDK::ReadMeshFile(file, mesh, &why)) << why;
        ASSERT_TRUE(ValidateTriMesh(EveryCheck(true), mesh, expected[1]));
    }
    // The polygon node goes first and the triangle node second, matching expected[0] and
    // expected[1].
    HostRun r = Run("node a " + file + "\ncall core SanitarUtility.ValidateMesh a" + kEveryCheck + "\n" + ReadBackCalls() +
                    "node b " + file + " --tri\ncall core SanitarUtility.ValidateMesh b" + kEveryCheck + "\n" +
                    ReadBackCalls());
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(r.Lines("error: ").empty()) << r.out;
    const std::vector<std::string> results = r.Lines("result: ");
    const std::size_t perNode = 1 + ExpectedLines(expected[0]).size();
    ASSERT_EQ(results.size(), 1 + 2 * perNode) << r.out;
    for (int tri = 0; tri < 2; ++tri) {
        SCOPED_TRACE(tri ? "--tri" : "polygons");
        const std::size_t at = 1 + static_cast<std::size_t>(tri) * perNode;
        EXPECT_EQ(results[at], "result: <MeshValidationResults>");
        EXPECT_EQ(std::vector<std::string>(results.begin() + static_cast<long>(at + 1),
                                           results.begin() + static_cast<long>(at + perNode)),
                  ExpectedLines(expected[tri]));
    }
}

// The folder is read when the test program starts, so a mesh added to it becomes a further case
// with no list to edit here.
INSTANTIATE_TEST_SUITE_P(TestData, SanitarScriptMeshes, ::testing::ValuesIn(TestDataMeshes()), TestName);

TEST_F(SanitarScript, ABowTieIsOneNonManifoldVertex)
{
    // Two triangles that touch only at vertex 0, which scripts see as vertex 1. Their open borders
    // are not findings for ValidateMesh, so the count stays at 1 with the checks switched on.
    const std::string bowTie = Write("bowtie.off", "OFF\n5 2 0\n0 0 0\n1 0 0\n0 1 0\n-1 0 0\n0 -1 0\n3 0 1 2\n3 0 3 4\n");
    for (const char* kind : {"", " --tri"}) {
        HostRun r = Run("node a " + bowTie + kind + "\ncall core SanitarUtility.ValidateMesh a" + kEveryCheck + "\n" +
                        "call $last MeshValidationResults.GetNumResults\n"
                        "call $last MeshValidationResults.GetErrorType 1\n"
                        "call $last MeshValidationResults.GetVertexIndex 1\n");
        ASSERT_EQ(r.code, 0) << r.err;
        // Skips the opening result line and the one for the object ValidateMesh returns.
        EXPECT_EQ(ResultsAfter(r.Lines("result: "), 2),
                  (std::vector<std::string>{"result: 1", "result: #VertexNonManifold", "result: 1"}))
            << kind << r.out;
    }
}

TEST_F(SanitarScript, EveryRefusalIsOneErrorLineAndTheScriptGoesOn)
{
    const std::string curves = Write("seams.txt", "0 0 0 1 0 0 1 1 0\n");
    struct Case {
        std::string call, error;
    };
    // The errors are compared as one list in this order, so a case must print exactly one error
    // line. Note that -inf is reported as not finite, not as negative.
    const std::vector<Case> cases = {
        {"call core SanitarUtility.ValidateMesh null", "error: 'node' argument cannot be null"},
        {"call core SanitarUtility.RepairMesh undefined", "error: 'node' argument cannot be null"},
        {"call core SanitarUtility.RepairMesh m", "error: Cannot repair when modifiers are present"},
        {"call core SanitarUtility.ValidateMesh b", "error: Could not convert object into a TriObject or PolyObject"},
        {"call core SanitarUtility.RepairMesh b", "error: Could not convert object into a TriObject or PolyObject"},
        {"call core SanitarUtility.ValidateMesh",
         "error: Argument index out of bounds, passed into a ZendaSDK::Array::operator[]"},
        {"call core SanitarUtility.RepairMesh",
         "error: Argument index out of bounds, passed into a ZendaSDK::Array::operator[]"},
        {"call core SanitarUtility.ValidateMesh a coincidentOverlapThreshold:-0.5",
         "error: 'coincidentOverlapThreshold' must not be negative"},
        {"call core SanitarUtility.RepairMesh a coincidentOverlapThreshold:inf",
         "error: 'coincidentOverlapThreshold' must be a finite number"},
        {"call core SanitarUtility.ValidateMesh a selfIntersectionCoplanarityRelTol:-0.001",
         "error: 'selfIntersectionCoplanarityRelTol' must not be negative"},
        {"call core SanitarUtility.ValidateMesh a selfIntersectionCoplanarityRelTol:nan",
         "error: 'selfIntersectionCoplanarityRelTol' must be a finite number"},
        {"call core SanitarUtility.ValidateMesh a selfIntersectionRelTol:-inf",
         "error: 'selfIntersectionRelTol' must be a finite number"},
        {"call core SanitarUtility.ValidateMesh a nonPlanarThreshold:nan", "error: 'nonPlanarThreshold' must be a finite number"},
        {"call core SanitarUtility.RepairMesh a smallFaceAreaThreshold:inf",
         "error: 'smallFaceAreaThreshold' must be a finite number"},
        {"call core SanitarUtility.ValidateMesh a checkIfManifold:maybe", "error: bad argument maybe for checkIfManifold"},
        {"call core SanitarUtility.ValidateMesh nobody", "error: bad argument nobody for node"},
        {"call core SanitarUtility.RepairMesh a selfIntersectionRelTol:0.1", "error: unknown keyword argument selfIntersectionRelTol"},
        {"param m/0 repairNonManifold sometimes", "error: bad value sometimes for repairNonManifold"},
        {"param m/0 numNonManifold 7", "error: numNonManifold is read-only"},
        {"param m/0 validationRan true", "error: validationRan is read-only"},
    };
    // Node a is a plain mesh, m carries a modifier and so cannot be repaired, and b is made with
    // --seams, which gives an object that converts to neither mesh type. In the calls, m/0 names
    // the modifier on m.
    std::string script = "node a " + Mesh("polygon_mesh") + "\nnode m " + Mesh("polygon_mesh") + "\nmodifier m MeshCleaner\n" +
                         "node b " + Mesh("polygon_mesh") + " --seams " + curves + "\neval a\n";
    for (const Case& c : cases)
        script += c.call + "\n";
    // Nothing changed: the mesh evaluates as before, the read-only values kept theirs.
    script += "eval a\nparam m/0 numNonManifold\nparam m/0 validationRan\nparam m/0 repairNonManifold\n";
    HostRun r = Run(script);
    // Refused calls do not fail the run: the script goes on to its end and the host still exits
    // with 0.
    ASSERT_EQ(r.code, 0) << r.err;
    std::vector<std::string> expected;
    for (const Case& c : cases)
        expected.push_back(c.error);
    EXPECT_EQ(r.Lines("error: "), expected);
    std::vector<std::string> evals = r.Lines("eval: ");
    ASSERT_EQ(evals.size(), 2u);
    EXPECT_EQ(evals[0], evals[1]);
    // Refused commands print no result line, so after the first two lines only the three parameter
    // reads are left.
    EXPECT_EQ(ResultsAfter(r.Lines("result: "), 2), (std::vector<std::string>{"result: numNonManifold = 0",
                                                                                "result: validationRan = false",
                                                                                "result: repairNonManifold = false"}));
}

TEST_F(SanitarScript, RepairMeshSettlesAndLaterEvaluationsShowTheRepair)
{
    // Meshes with two isolated vertices and a face that uses one vertex twice.
    const std::string damagedPoly = Write("poly.off", "OFF\n8 3 0\n0 0 0\n1 0 0\n1 1 0\n0 1 0\n2 0 0\n2 1 0\n9 9 9\n3 3 0\n"
                                                       "4 0 1 2 3\n4 1 4 5 2\n4 0 1 1 3\n");
    // No face uses vertices 5, 6 and 7 here, and vertex 4 appears only in the face that repeats
    // it.
    const std::string damagedTri = Write("tri.off", "OFF\n8 3 0\n0 0 0\n1 0 0\n1 1 0\n0 1 0\n2 0 0\n2 1 0\n9 9 9\n3 3 0\n"
                                                     "3 0 1 2\n3 0 2 3\n3 1 4 4\n");
    // Only these three checks are switched on for the repair, while the validations around it run
    // with kEveryCheck, so the later count of 0 covers more than the repair was asked for.
    const std::string repairAll = " checkCoincidentFaceVertices:true checkIsolatedVertices:true checkIfManifold:true";
    for (const char* kind : {"", " --tri"}) {
        SCOPED_TRACE(kind);
        HostRun r = Run("node a " + (*kind ? damagedTri : damagedPoly) + kind + "\neval a\n"
                        "call core SanitarUtility.ValidateMesh a" + kEveryCheck + "\ncall $last MeshValidationResults.GetNumResults\n"
                        "call core SanitarUtility.RepairMesh a" + repairAll + "\ncall $last MeshValidationResults.GetNumResults\n"
                        "eval a\n"
                        "call core SanitarUtility.ValidateMesh a" + kEveryCheck + "\ncall $last MeshValidationResults.GetNumResults\n"
                        // A clean mesh: one pass, no records; the small-face switch changes nothing.
                        "call core SanitarUtility.RepairMesh a" + repairAll + "\ncall $last MeshValidationResults.GetNumResults\n"
                        "call core SanitarUtility.RepairMesh a" + repairAll + " checkSmallFaces:true\n"
                        "call $last MeshValidationResults.GetNumResults\neval a\n");
        ASSERT_EQ(r.code, 0) << r.err;
        // With the opening line dropped, the five calls leave pairs of returned object and count.
        // The counts sit at the odd places: 1 the first validation, 3 the repair, 5 the validation
        // after it, 7 and 9 the two further repairs.
        std::vector<std::string> results = ResultsAfter(r.Lines("result: "), 1);
        ASSERT_EQ(results.size(), 10u) << r.out;
        EXPECT_NE(results[1], "result: 0") << "the damaged mesh has findings";
        EXPECT_NE(results[3], "result: 0") << "the repair reports what it repaired";
        EXPECT_EQ(results[5], "result: 0") << "nothing the validation finds is left";
        EXPECT_EQ(results[7], "result: 0");
        EXPECT_EQ(results[9], "result: 0");
        std::vector<std::string> evals = r.Lines("eval: ");
        ASSERT_EQ(evals.size(), 3u);
        EXPECT_NE(evals[0], evals[1]) << "eval shows the repaired mesh";
        // The last evaluation follows the two further repairs, so equal lines mean that repairing
        // an already repaired mesh changes nothing.
        EXPECT_EQ(evals[1], evals[2]);
        // The polygon mesh loses its two unused vertices, 8 - 2 = 6. The triangle mesh also loses
        // the face 1 4 4 and with it the last use of vertex 4, so only vertices 0 to 3 remain.
        EXPECT_NE(evals[1].find(*kind ? "\"verts\":4" : "\"verts\":6"), std::string::npos) << evals[1];
    }
}

TEST_F(SanitarScript, ARefusedWeldStopsTheRepairOnceItsFindingsRepeat)
{
    // Edge 0-1 is shorter than the overlap threshold; welding it would join two separate fans at one vertex,
    // so the host refuses and every pass finds it again.
    const std::string refused = Write("refused.off", "OFF\n7 3 0\n0 0 0\n0.00001 0 0\n0 1 0\n-1 -1 0\n-1 -2 0\n1 -1 0\n1 -2 0\n"
                                                      "3 0 1 2\n3 0 3 4\n3 1 5 6\n");
    std::string types;
    // Asks for six types although the second call returns three records. Places 4 to 6 are out of
    // range and print #Unknown, just like record 1, which really has that type; only the count
    // tells them apart.
    for (int i = 1; i <= 6; ++i)
        types += "call $last MeshValidationResults.GetErrorType " + std::to_string(i) + "\n";
    // Both repairs run in one host session on the same node, so the second starts with the refusal
    // already known. That is why the counts differ: 2 + 3 = 5 records for the first call, and only
    // the 3 with the refusal for the second.
    HostRun r = Run("node a " + refused + "\ncall core SanitarUtility.RepairMesh a checkCoincidentFaceVertices:true\n" +
                    "call $last MeshValidationResults.GetNumResults\n" +
                    "call core SanitarUtility.RepairMesh a checkCoincidentFaceVertices:true\n" +
                    "call $last MeshValidationResults.GetNumResults\n" + types);
    ASSERT_EQ(r.code, 0) << r.err;
    // The first call: a pass without the refusal, then one with it, then the same again (not kept). The
    // second call: the refusal's pass, then the same again: pass 1's records once.
    EXPECT_EQ(ResultsAfter(r.Lines("result: "), 1),
              (std::vector<std::string>{"result: <MeshValidationResults>", "result: 5", "result: <MeshValidationResults>",
                                        "result: 3", "result: #Unknown", "result: #MeshEdgeCoincident",
                                        "result: #FaceVerticesCoincident", "result: #Unknown", "result: #Unknown",
                                        "result: #Unknown"}))
        << r.out;
}
