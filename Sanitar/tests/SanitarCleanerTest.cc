// The "Mesh Cleaner" modifier through zenda-host: copies, counts by category, repaired output across save
// and load, input changes, instances, clones, and its panel.
#include "SanitarHost.h"

#include "Sanitar/MeshCleanerData.h"
#include "Sanitar/PolyMeshDrivers.h"

#include <ZendaSDK/MeshFiles.h>

#include <algorithm>
#include <map>

using namespace sanitarhost;

namespace {

// The order is fixed: CountLines builds its expected lines in this same sequence, so a name added
// or moved here must be added or moved there, and every slice length of 9 and offset in the first
// test changes with it.
const char* kCounts[] = {"numDegenerateEdges", "numDegenerateFaces", "numHoles", "numNonManifold", "numSelfIntersections",
                         "numZeroAreaUVs", "numNonPlanarFaces", "numIsolatedVertices", "validationRan"};

// Gives one param command per name, each closed by a newline, so the text can be dropped between
// other commands of a script. The host answers each with one result line, nine per call.
std::string ReadCounts(const std::string& ref)
{
    std::string s;
    for (const char* c : kCounts)
        s += "param " + ref + " " + c + "\n";
    return s;
}

// The expected answer to ReadCounts. Self-intersections and zero-area UVs are pinned to 0, so a
// mesh that reports either fails the comparison. ran tells a zero that was counted from a zero
// that stands there because no detection has run.
std::vector<std::string> CountLines(int degEdges, int degFaces, int nonManifold, int nonPlanar, int isolated, bool ran,
                                    int holes = 0)
{
    auto l = [](const char* n, int v) { return std::string("result: ") + n + " = " + std::to_string(v); };
    return {l("numDegenerateEdges", degEdges), l("numDegenerateFaces", degFaces), l("numHoles", holes),
            l("numNonManifold", nonManifold), l("numSelfIntersections", 0), l("numZeroAreaUVs", 0),
            l("numNonPlanarFaces", nonPlanar), l("numIsolatedVertices", isolated),
            std::string("result: validationRan = ") + (ran ? "true" : "false")};
}

// Both ends are clamped to the vector, so output that is too short gives a shorter slice and a
// failed comparison instead of a read past the end. With 10 lines, from 8 and n 9, the slice holds
// the last 2. A large n such as 100 means the rest.
std::vector<std::string> Slice(const std::vector<std::string>& v, std::size_t from, std::size_t n)
{
    from = std::min(from, v.size());
    return std::vector<std::string>(v.begin() + static_cast<long>(from), v.begin() + static_cast<long>(std::min(v.size(), from + n)));
}

// bunny00 with planted defects: two fin triangles on an existing edge (a non-manifold edge) and two
// isolated vertices (an illegal face would keep the non-manifold search from running). Written as OBJ.
std::string PlantedBunny(const std::string& path)
{
    MNMesh m;
    // The ASSERT macros return without a value, which a function returning a string cannot do,
    // hence EXPECT here and at the write below.
    EXPECT_TRUE(ZendaSDK::ReadMeshFile(testdata::mesh_path("bunny00").string(), m));
    const int a = m.f[0].vtx[0], b = m.f[0].vtx[1];
    const int apex = m.NewVert(m.P(a) + Point3(0.0f, 0.0f, 0.05f));
    // Two fins on one edge: at least three faces meet there.
    int fin[3] = {a, b, apex};
    m.NewFace(3, fin);
    const int apex2 = m.NewVert(m.P(b) + Point3(0.0f, 0.05f, 0.0f));
    // This fin runs the edge from b to a, the first one from a to b. Each has its own apex, so the
    // edge a-b is all the two fins share.
    int fin2[3] = {b, a, apex2};
    m.NewFace(3, fin2);
    // No face refers to these two vertices, which is what makes them isolated.
    m.NewVert(Point3(9, 9, 9));
    m.NewVert(Point3(-9, 9, 9));
    EXPECT_TRUE(ZendaSDK::WriteObjFile(path, m));
    return path;
}

} // namespace

class MeshCleanerHost : public HostTest {};

TEST_F(MeshCleanerHost, CountsFollowTheRecordsAndTheRepairedCopyIsOutputAcrossSaveAndLoad)
{
    // The flag tri picks both the cache the test fills itself and the --tri option of the host's
    // node line. The two must agree, or the counts compared below would come from different mesh
    // forms.
    struct Case {
        std::string file;
        bool tri;
    };
    // Each has non-manifold findings the repair removes (pig.stl's triangles meet along many edges).
    const std::vector<Case> cases = {{PlantedBunny(Path("planted.obj")), false},
                                     {Mesh("polygon_mesh"), false},
                                     {Mesh("pig.stl"), true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file + (c.tri ? " --tri" : ""));
        // The records the cleaner's detection finds on its copy, counted independently by category.
        MeshCleanerData data;
        // Only the mesh that matches the case is read. The triangle type needs its leading colons
        // because plain Mesh names the helper called in the case list above.
        MNMesh poly;
        ::Mesh tri;
        if (c.tri) {
            ASSERT_TRUE(ZendaSDK::ReadMeshFile(c.file, tri));
            data.CacheTriMesh(tri);
        } else {
            ASSERT_TRUE(ZendaSDK::ReadMeshFile(c.file, poly));
            data.CachePolyMesh(poly);
        }
        // The script sets no parameter before its ValidateMesh call, so this comparison also
        // requires the modifier's defaults to detect the same as a default CleanerOptions.
        const MeshValidationResultList records = data.Detect(CleanerOptions{});
        auto count = [&](std::initializer_list<ErrorType> types) {
            return static_cast<int>(std::count_if(records.begin(), records.end(), [&](const MeshValidationResult& r) {
                return std::find(types.begin(), types.end(), r.errorType) != types.end();
            }));
        };
        const int nonManifold = count({ErrorType::VertexNonManifold, ErrorType::MeshEdgeNonManifold});
        // Without a non-manifold finding the repair would have nothing of this kind to remove, and
        // the later check that the output changes could not be relied on.
        ASSERT_GT(nonManifold, 0);
        // Triangle data: coincident vertices count as degenerate faces, coincident edges not at all.
        const int degenerateEdges = count({ErrorType::FaceEdgeIsNull}) + (c.tri ? 0 : count({ErrorType::MeshEdgeCoincident}));
        const int degenerateFaces = count({ErrorType::FaceDegenerate, ErrorType::FaceVertexIndexInvalid}) +
                                    (c.tri ? count({ErrorType::FaceVerticesCoincident}) : 0);

        // The script issues this line twice. The second time it replaces the input under the same
        // node name, and the cleaner is still addressed as a/0 afterwards.
        const std::string node = "node a " + c.file + (c.tri ? " --tri" : "") + "\n";
        HostRun r = Run(node + "eval a\nmodifier a MeshCleaner\neval a\n" + ReadCounts("a/0") +
                        "call a/0 meshCleanerInterface.ValidateMesh\ncall $last MeshValidationResults.GetNumResults\n" +
                        ReadCounts("a/0") + "param a/0 repairNonManifold true\nparam a/0 repairIsolatedVertices true\n" +
                        "call a/0 meshCleanerInterface.RepairMesh\neval a\n" + ReadCounts("a/0") + "save " +
                        Path("s.zscene") + "\nload " + Path("s.zscene") + "\neval a\n" + ReadCounts("a/0") +
                        // A new input resets the copy and the counts.
                        node + "eval a\n" + ReadCounts("a/0"));
        ASSERT_EQ(r.code, 0) << r.err;
        EXPECT_TRUE(r.Lines("error: ").empty()) << r.out;
        // The five evaluations are, in order, the bare input, the fresh cleaner, the repaired
        // copy, the reloaded scene and the replaced input.
        std::vector<std::string> evals = r.Lines("eval: ");
        ASSERT_EQ(evals.size(), 5u) << r.out;
        EXPECT_EQ(evals[0], evals[1]) << "a fresh cleaner outputs its input";
        EXPECT_NE(evals[1], evals[2]) << "after a repair the repaired copy is output";
        EXPECT_EQ(evals[2], evals[3]) << "also after save and load";
        EXPECT_EQ(evals[4], evals[0]) << "a new input is output again";
        EXPECT_NE(evals[2].find(c.tri ? "\"object\":\"tri\"" : "\"object\":\"poly\""), std::string::npos) << evals[2];

        std::vector<std::string> results = r.Lines("result: ");
        // plugin, modifier, 9 counts, results object, record count, 9 counts, results object, 9 counts, saved,
        // loaded, 9 counts, 9 counts (setting a parameter prints nothing).
        ASSERT_EQ(results.size(), 2u + 9 + 2 + 9 + 1 + 9 + 2 + 9 + 9) << r.out;
        // Offsets follow from the list above: plugin and modifier take 0 and 1, the fresh counts 2
        // to 10, the results object 11, the record count 12, the validated counts 13 to 21, the
        // second object 22, the repaired counts 23 to 31, saved and loaded 32 and 33, the reloaded
        // counts 34 to 42 and the reset ones 43 to 51.
        EXPECT_EQ(Slice(results, 2, 9), CountLines(0, 0, 0, 0, 0, false));
        // This is the number of all records, which can exceed the sum of the categories: on
        // triangle data a coincident edge is a record but enters no count.
        EXPECT_EQ(results[12], "result: " + std::to_string(records.size()));
        EXPECT_EQ(Slice(results, 13, 9), CountLines(degenerateEdges, degenerateFaces, nonManifold,
                                                     count({ErrorType::FaceNonPlanar}),
                                                     count({ErrorType::MeshVertexIsolated}), true,
                                                     count({ErrorType::MeshHole})));
        // Holes stay open without repairHoles: as many as the same repair leaves on the data.
        CleanerOptions repairing;
        // The same two switches the script turns on. Repair changes the copy held in data, so it
        // has to come after records was taken; the expected counts above describe the mesh before
        // the repair.
        repairing.repairNonManifold = repairing.repairIsolatedVertices = true;
        data.Repair(repairing);
        const MeshValidationResultList left = data.Detect(repairing);
        const int holesLeft = static_cast<int>(std::count_if(left.begin(), left.end(), [](const MeshValidationResult& x) {
            return x.errorType == ErrorType::MeshHole;
        }));
        const std::vector<std::string> afterRepair = Slice(results, 23, 9);
        EXPECT_EQ(afterRepair, CountLines(0, 0, 0, 0, 0, true, holesLeft)) << "the repair leaves nothing it repairs";
        EXPECT_EQ(Slice(results, 34, 9), afterRepair) << "the loaded block keeps the counts";
        EXPECT_EQ(Slice(results, 43, 9), CountLines(0, 0, 0, 0, 0, false));
    }
}

// One cleaner serves a polygon node and a triangle node. The non-manifold vertex comes from one
// mesh and the isolated vertex from the other, so reading 1 for both on a/0 shows that the
// contexts are added up. The clone starts with the count of its source, but switching its repair
// on leaves the source's switch off.
TEST_F(MeshCleanerHost, InstancesSumTheirContextsAndClonesHaveTheirOwnBlock)
{
    // The triangles 0 1 2 and 0 3 4 share vertex 0 and no edge. In the second mesh vertex 3, at 5
    // 5 5, belongs to no face.
    const std::string bowTie = Write("bowtie.off", "OFF\n5 2 0\n0 0 0\n1 0 0\n0 1 0\n-1 0 0\n0 -1 0\n3 0 1 2\n3 0 3 4\n");
    const std::string lone = Write("lone.off", "OFF\n4 1 0\n0 0 0\n1 0 0\n0 1 0\n5 5 5\n3 0 1 2\n");
    // $last still names the results object after GetNumResults has returned a number, so all three
    // queries hang on the one ValidateMesh call.
    HostRun r = Run("node a " + bowTie + "\nnode b " + lone + " --tri\nmodifier a MeshCleaner\ninstance b a/0\neval a\neval b\n" +
                    "call a/0 meshCleanerInterface.ValidateMesh\ncall $last MeshValidationResults.GetNumResults\n"
                    "call $last MeshValidationResults.GetErrorType 1\ncall $last MeshValidationResults.GetErrorType 2\n" +
                    "param a/0 numNonManifold\nparam a/0 numIsolatedVertices\n"
                    "clone a c\nparam c/0 numNonManifold\nparam c/0 repairNonManifold true\nparam a/0 repairNonManifold\n"
                    "param c/0 repairNonManifold\n");
    ASSERT_EQ(r.code, 0) << r.err;
    // The slice starts at 1 to skip the plugin line.
    EXPECT_EQ(Slice(r.Lines("result: "), 1, 100),
              (std::vector<std::string>{"result: a/0", "result: b/0", "result: <MeshValidationResults>", "result: 5",
                                        "result: #VertexNonManifold", "result: 1027",
                                        "result: numNonManifold = 1", "result: numIsolatedVertices = 1",
                                        "result: cloned a as c", "result: numNonManifold = 1",
                                        "result: repairNonManifold = false", "result: repairNonManifold = true"}))
        << r.out;
}

TEST_F(MeshCleanerHost, PanelShowsCountsOnceDetectedAndEnablesRepairBySwitch)
{
    // Three triangles on edge 0-1: only non-manifold findings.
    const std::string fin = Write("fin.off", "OFF\n5 3 0\n0 0 0\n1 0 0\n0 1 0\n0 -1 0\n0 0 1\n3 0 1 2\n3 1 0 3\n3 0 1 4\n");
    // A quad with two corners at one point: a null edge (a degenerate edge).
    const std::string degenerate = Write("deg.off", "OFF\n4 1 0\n0 0 0\n1 0 0\n1 0 0\n0 1 0\n4 0 1 2 3\n");
    HostRun r = Run("node a " + fin + "\nmodifier a MeshCleaner\neval a\npanel a/0\n"
                    "widget numNonManifoldDisplay\nwidget repairButton\nwidget repairHoles\nwidget numHolesDisplay\n"
                    "widget repairSelfIntersections\nwidget numSelfIntersectionsDisplay\n"
                    "widget detectButton click\nwidget numNonManifoldDisplay\nwidget numDegenerateFacesDisplay\n"
                    "widget repairButton\nwidget repairNonManifold true\nwidget repairButton\nparam a/0 repairNonManifold\n"
                    "widget repairNonManifold false\nwidget repairButton\n"
                    "panel off\nnode d " + degenerate + "\nmodifier d MeshCleaner\neval d\npanel d/0\n"
                    "widget detectButton click\nwidget numDegenerateEdgesDisplay\nwidget repairButton\n"
                    "widget repairButton click\nwidget numDegenerateEdgesDisplay\nwidget repairButton\npanel off\n");
    ASSERT_EQ(r.code, 0) << r.err;
    std::vector<std::string> results = r.Lines("result: ");
    ASSERT_GE(results.size(), 3u) << r.out;
    EXPECT_EQ(results[2], "result: panel Mesh Cleaner");
    // Reading, setting and clicking a widget each print one line, while panel off and node print
    // none. That makes 15 lines for the first panel, then the modifier line, the panel line and 6
    // widget lines for the second, 23 in all.
    std::vector<std::string> shown = Slice(results, 3, 100);
    ASSERT_EQ(shown.size(), 23u) << r.out;
    // Evaluating the node does not detect anything, so the display is empty rather than "0" and
    // the repair button is disabled.
    EXPECT_EQ(Slice(shown, 0, 6), (std::vector<std::string>{
                                      "result: numNonManifoldDisplay = \"\"", "result: repairButton = button \"Repair Selected\" (disabled)",
                                      "result: repairHoles = false (disabled) (hidden)",
                                      "result: numHolesDisplay = \"\" (disabled) (hidden)",
                                      "result: repairSelfIntersections = false (disabled) (hidden)",
                                      "result: numSelfIntersectionsDisplay = \"\" (disabled) (hidden)"}));
    EXPECT_EQ(shown[6], "result: detectButton = button \"Detect Problems\"");
    EXPECT_NE(shown[7], "result: numNonManifoldDisplay = \"0\"");
    // rfind from position 0 tests for a prefix. The inequality before it would also hold for an
    // unrelated line, so this one pins down which widget answered.
    EXPECT_EQ(shown[7].rfind("result: numNonManifoldDisplay = \"", 0), 0u);
    // The findings alone do not enable the button; it follows the non-manifold switch on and off
    // again. The param line in between shows that the panel writes through to the modifier's
    // parameter.
    EXPECT_EQ(Slice(shown, 8, 7), (std::vector<std::string>{
                                      "result: numDegenerateFacesDisplay = \"0\"", "result: repairButton = button \"Repair Selected\" (disabled)",
                                      "result: repairNonManifold = true", "result: repairButton = button \"Repair Selected\"",
                                      "result: repairNonManifold = true", "result: repairNonManifold = false",
                                      "result: repairButton = button \"Repair Selected\" (disabled)"}));
    EXPECT_EQ(shown[15], "result: d/0");
    EXPECT_EQ(shown[16], "result: panel Mesh Cleaner");
    EXPECT_NE(shown[18], "result: numDegenerateEdgesDisplay = \"0\"");
    EXPECT_EQ(shown[19], "result: repairButton = button \"Repair Selected\"") << "degenerate faces are always repaired";
    // The click's own line already shows the button disabled, so the repair and the new count are
    // done before the host prints it.
    EXPECT_EQ(Slice(shown, 20, 3), (std::vector<std::string>{"result: repairButton = button \"Repair Selected\" (disabled)",
                                                             "result: numDegenerateEdgesDisplay = \"0\"",
                                                             "result: repairButton = button \"Repair Selected\" (disabled)"}));
}

TEST_F(MeshCleanerHost, HolesAreCountedAtOnceAndFilledWhenAsked)
{
    // A unit cube without its top (one hole of four edges) beside a lone triangle (a hole of three), as
    // quads and a triangle: holes 2. Validation right after the modifier is applied already counts them.
    const std::string open = Write("open.off", "OFF\n11 6 0\n0 0 0\n1 0 0\n1 1 0\n0 1 0\n0 0 1\n1 0 1\n1 1 1\n0 1 1\n"
                                               "3 0 0\n4 0 0\n3 1 0\n"
                                               "4 0 3 2 1\n4 0 1 5 4\n4 1 2 6 5\n4 2 3 7 6\n4 3 0 4 7\n3 8 9 10\n");
    for (const char* kind : {"", " --tri"}) {
        SCOPED_TRACE(kind);
        // The first RepairMesh runs with repairHoles off and must leave both holes; only the
        // second, after the switch is set, may fill them. That gives the readings 2, 2 and 0.
        HostRun r = Run("node a " + open + kind + "\nmodifier a MeshCleaner\ncall a/0 meshCleanerInterface.ValidateMesh\n" +
                        "param a/0 numHoles\ncall a/0 meshCleanerInterface.RepairMesh\nparam a/0 numHoles\n"
                        "param a/0 repairHoles true\ncall a/0 meshCleanerInterface.RepairMesh\nparam a/0 numHoles\n"
                        "eval a " + Path("out.obj") + "\n");
        ASSERT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(r.Lines("result: numHoles = "),
                  (std::vector<std::string>{"result: numHoles = 2", "result: numHoles = 2", "result: numHoles = 0"}))
            << r.out;
        // Every edge of the output has two faces, and each fill runs against its neighbours.
        MNMesh out;
        ASSERT_TRUE(ZendaSDK::ReadMeshFile(Path("out.obj"), out));
        // Counts directed sides, from one corner to the next, with the modulo joining the last
        // corner to the first. The quad 0 1 5 4 gives 0-1, 1-5, 5-4 and 4-0, and the base 0 3 2 1
        // gives the opposite side 1-0.
        std::map<std::pair<int, int>, int> sides;
        for (int f = 0; f < out.FNum(); ++f)
            for (int k = 0; k < out.f[f].deg; ++k)
                ++sides[{out.f[f].vtx[k], out.f[f].vtx[(k + 1) % out.f[f].deg]}];
        // A count of 2 would mean two faces running the same way along an edge, and a missing
        // opposite side an open border. The lone triangle 8 9 10 passes only when its fill runs
        // 9-8, 10-9 and 8-10.
        for (const auto& [side, n] : sides) {
            EXPECT_EQ(n, 1) << side.first << "-" << side.second;
            EXPECT_EQ(sides.count({side.second, side.first}), 1u) << side.first << "-" << side.second;
        }
    }
}
