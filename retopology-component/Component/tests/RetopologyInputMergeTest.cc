// Taking a node's mesh as input: elements against a union-find oracle on real meshes, element meshes
// against the host's own detach, centring and merging back, areas against CGAL, and what survives a new
// input.
#include "ElementFixtures.h"
#include "RetopologyComponentData.h"
#include "RetopologyElementExtract.h"

#include "cgal_ref.hh"
#include "test_data.hh"

#include <ZendaSDK/MNMesh.h>
#include <ZendaSDK/MeshFiles.h>
#include <ZendaSDK/Shape.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <numeric>
#include <string>
#include <vector>

namespace {

using element_fixtures::edgeComponents;

MNMesh Load(const std::string& name)
{
    return remesh_fixtures::load(testdata::mesh_path(name).string());
}

// Whether CGAL sees the file's polygons as an oriented 2-manifold.
bool IsManifold(const std::filesystem::path& file)
{
    std::vector<cgal_ref::Point> points;
    std::vector<cgal_ref::Polygon> polygons;
    // The checks run in this order because the manifold test needs polygons that were read. An
    // unreadable or empty file counts as not manifold.
    return cgal_ref::read_polygon_soup(file, points, polygons) && !polygons.empty() &&
           cgal_ref::is_polygon_mesh(polygons);
}

// Checks the split of `input` against the oracle: element count, each element's faces (in order, as corner
// positions less the element offset) and the positions merged back.
void ExpectElementsMatchTheOracle(const MNMesh& input, const std::string& name, int expectedCount = -1)
{
    RetopologyComponentData data;
    // The three flags split the mesh into elements, centre each element, and reset all levels.
    // Splitting and centring are on here, so both the faces and the offsets can be checked.
    data.SetInputMergedMesh(input, nullptr, Matrix3(), true, true, false);
    int oracleCount = 0;
    const std::vector<int> oracle = edgeComponents(input, &oracleCount);
    if (expectedCount >= 0) {
        // Checks the oracle itself against a count known beforehand. The default of -1 skips this
        // for meshes whose count is not given.
        EXPECT_EQ(oracleCount, expectedCount) << name;
    }
    ASSERT_EQ(data.GetElementCount(), oracleCount) << name;
    ASSERT_EQ(data.GetWholeMesh(0, false)->FNum(), input.FNum()) << name;

    // Counts the faces met so far in each element. With labels 0, 1, 0 the third input face must
    // be face 1 of element 0, so the walk checks the order of the faces as well as their
    // membership.
    std::vector<int> next(static_cast<std::size_t>(oracleCount), 0);
    for (int fi = 0; fi < input.FNum(); ++fi) {
        const int e = oracle[static_cast<std::size_t>(fi)];
        const MNMesh& element = *data.GetElementMesh(0, e, false);
        const int ef = next[static_cast<std::size_t>(e)]++;
        ASSERT_LT(ef, element.FNum()) << name << " element " << e;
        const MNFace& a = input.f[fi];
        const MNFace& b = element.f[ef];
        ASSERT_EQ(a.deg, b.deg) << name;
        const Point3 offset = data.GetElementOffset(e);
        for (int k = 0; k < a.deg; ++k) {
            const Point3 p = input.P(a.vtx[k]);
            // Centring adds the offset to the element's vertices, so taking it away leads back to
            // the input position.
            const Point3 q = element.P(b.vtx[k]) - offset;
            // Rounding grows with the size of the numbers added, so the tolerance does too. A
            // point at (4, 0, 0) with offset (-4.5, -0.5, -0.5) sums to 9.5 and may differ by
            // about 0.0000038.
            const float tolerance = 4e-7f * (std::fabs(offset.x) + std::fabs(offset.y) + std::fabs(offset.z) +
                                             std::fabs(p.x) + std::fabs(p.y) + std::fabs(p.z));
            ASSERT_LE((p - q).Length(), tolerance) << name << " face " << fi;
        }
    }
    // The loop above proves that each input face is in its element. This proves that no element
    // holds more faces than that.
    for (int e = 0; e < oracleCount; ++e)
        EXPECT_EQ(next[static_cast<std::size_t>(e)], data.GetElementMesh(0, e, false)->FNum()) << name;

    // Merged back with the offsets undone: each element's vertices in order, at the input positions.
    data.MergeElementMeshes(0, true);
    const MNMesh& merged = *data.GetWholeMesh(0, false);
    EXPECT_EQ(merged.FNum(), input.FNum()) << name;
    // Lists the input vertices of each element by way of its faces. A vertex used by two elements
    // is listed under both, so the merged mesh can have more vertices than the input.
    std::vector<std::vector<int>> used(static_cast<std::size_t>(oracleCount));
    for (int fi = 0; fi < input.FNum(); ++fi)
        for (int k = 0; k < input.f[fi].deg; ++k)
            used[static_cast<std::size_t>(oracle[static_cast<std::size_t>(fi)])].push_back(input.f[fi].vtx[k]);
    // A single element is a copy of the whole input, unused vertices included.
    if (oracleCount == 1) {
        used[0].resize(static_cast<std::size_t>(input.VNum()));
        std::iota(used[0].begin(), used[0].end(), 0);
    }
    // Runs on through the merged mesh across the elements, whose vertices lie one block after the
    // other.
    int k = 0;
    for (int e = 0; e < oracleCount; ++e) {
        std::vector<int>& vertices = used[static_cast<std::size_t>(e)];
        // Sorting and removing repeats gives the expected order within a block: ascending input
        // index, each vertex once.
        std::sort(vertices.begin(), vertices.end());
        vertices.erase(std::unique(vertices.begin(), vertices.end()), vertices.end());
        const Point3 offset = data.GetElementOffset(e);
        const float scale = std::fabs(offset.x) + std::fabs(offset.y) + std::fabs(offset.z);
        for (int v : vertices) {
            ASSERT_LT(k, merged.VNum()) << name;
            const Point3 p = input.P(v);
            const float tolerance = 4e-7f * (scale + std::fabs(p.x) + std::fabs(p.y) + std::fabs(p.z));
            ASSERT_LE((merged.P(k) - p).Length(), tolerance) << name << " vertex " << v;
            ++k;
        }
    }
    // The count must come out even, so vertices left over at the end of the merged mesh fail as
    // well.
    EXPECT_EQ(k, merged.VNum()) << name;
}

TEST(RetopologyInputMerge, ElementsAreTheEdgeConnectedComponentsOfEveryManifoldTestMesh)
{
    int tested = 0;
    for (const auto& entry : std::filesystem::directory_iterator(testdata::data_dir() / "meshes")) {
        // The cheap checks on name and size come before the manifold check, which has to read the
        // file. The size limit keeps the largest meshes out of the run.
        if (entry.path().extension() != ".off" || entry.file_size() > 2'000'000 || !IsManifold(entry.path()))
            continue;
        MNMesh input;
        // A file that cannot be read is passed over without failing, so the count after the loop
        // is what guards against skipping nearly everything.
        if (!ZendaSDK::ReadMeshFile(entry.path().string(), input))
            continue;
        input.FillInMesh();
        input.OrderVerts();
        SCOPED_TRACE(entry.path().filename().string());
        ExpectElementsMatchTheOracle(input, entry.path().filename().string());
        ++tested;
    }
    EXPECT_GT(tested, 20); // the data set holds dozens of manifold meshes: finding few means a reading fault
}

TEST(RetopologyInputMerge, NamedCasesGiveTheirElementCounts)
{
    ExpectElementsMatchTheOracle(Load("blobby_3cc"), "blobby_3cc", 3);
    ExpectElementsMatchTheOracle(element_fixtures::bowTie(), "bow-tie", 2);
    std::vector<Point3> points;
    std::vector<std::vector<int>> faces;
    // The pieces stand in rows of seven and also rise in z: piece 8 sits at (3, 2, 4). A
    // tetrahedron spans one unit along each axis, so steps of 3 and 2 keep the pieces from
    // touching.
    for (int i = 0; i < 50; ++i)
        element_fixtures::addTetrahedron(points, faces, Point3(3.f * float(i % 7), 2.f * float(i / 7), 0.5f * float(i)));
    ExpectElementsMatchTheOracle(remesh_fixtures::make(points, faces), "tetrahedra", 50);
    // Enough pieces for the elements to be made on several threads.
    points.clear();
    faces.clear();
    for (int i = 0; i < 5000; ++i)
        element_fixtures::addTetrahedron(points, faces, Point3(3.f * float(i % 70), 2.f * float(i / 70), 0.25f * float(i % 13)));
    ExpectElementsMatchTheOracle(remesh_fixtures::make(points, faces), "5000 tetrahedra", 5000);
}

// The host's detach of each component, as the input operation would have done it face flag by face flag.
TEST(RetopologyInputMerge, ElementMeshesEqualTheHostsDetachWithMapsNormalsAndVertexData)
{
    MNMesh input = Load("blobby_3cc");
    // Two map channels, specified normals and vertex data are set up before the split, so the
    // comparison with the detached meshes covers them too.
    input.InitMap(1);
    input.InitMap(0);
    input.M(1)->setNumVerts(input.M(1)->numv + 5); // unused map vertices are dropped
    input.SpecifyNormals();
    input.GetSpecifiedNormals()->CheckNormals();
    // One normal is set by hand, so the element holding face 7 carries a value that recomputing
    // from the faces would be unlikely to give.
    input.GetSpecifiedNormals()->SetNormal(7, 1, Point3(0.f, 0.f, 1.f));
    input.setVDataSupport(1, true);
    // Each vertex carries its own index as data, so a vertex that ends up in the wrong place shows
    // in the comparison.
    for (int i = 0; i < input.VNum(); ++i)
        input.GetVD(1)->data[i] = float(i);
    // Every third face starts out selected. The split must not depend on this selection, and the
    // whole mesh must come out without it.
    for (int fi = 0; fi < input.FNum(); fi += 3)
        input.f[fi].SetFlag(MN_SEL);

    RetopologyComponentData data;
    // Centring is off, so the elements stay at the input positions and can be compared directly
    // with what the host detaches.
    data.SetInputMergedMesh(input, nullptr, Matrix3(), true, false, false);
    ASSERT_EQ(data.GetElementCount(), 3);

    // The same cleaned copy the operation made, detached by the host per element.
    MNMesh cleaned(input);
    cleaned.MakePolyMesh(0, true);
    cleaned.OrderVerts();
    cleaned.CollapseDeadStructs();
    cleaned.GetSpecifiedNormals()->CheckNormals();
    int count = 0;
    // The labels are taken from the cleaned copy and not from the input, because they are used as
    // indices into its faces below.
    const std::vector<int> label = edgeComponents(cleaned, &count);
    ASSERT_EQ(count, 3);
    for (int fi = 0; fi < cleaned.FNum(); ++fi)
        cleaned.f[fi].ClearFlag(MN_SEL);
    for (int e = 0; e < count; ++e) {
        // The second argument sets or clears the flag, so exactly the faces of element e are
        // selected and nothing is left over from the previous round.
        for (int fi = 0; fi < cleaned.FNum(); ++fi)
            cleaned.f[fi].SetFlag(MN_SEL, label[static_cast<std::size_t>(fi)] == e);
        MNMesh expected;
        cleaned.DetachElementToObject(expected, MN_SEL, false);
        // Puts the detached mesh through the same finishing steps before the comparison, so that
        // it is the content of the meshes that decides.
        expected.SetFlag(MN_MESH_VERTS_ORDERED, true);
        expected.CollapseDeadStructs();
        expected.GetSpecifiedNormals()->CheckNormals();
        const MNMesh& element = *data.GetElementMesh(0, e, false);
        EXPECT_TRUE(element == expected) << "element " << e;
        EXPECT_EQ(element.GetVD(1)->data.Count(), element.VNum());
    }
    // The whole input keeps every face, its selection cleared.
    const MNMesh& whole = *data.GetWholeMesh(0, false);
    ASSERT_EQ(whole.FNum(), input.FNum());
    for (int fi = 0; fi < whole.FNum(); ++fi)
        EXPECT_FALSE(whole.f[fi].GetFlag(MN_SEL));
}

TEST(RetopologyInputMerge, CentringWithoutSplitAndEmptyInput)
{
    MNMesh input = Load("fandisk");
    RetopologyComponentData data;
    data.SetInputMergedMesh(input, nullptr, Matrix3(), false, true, false);
    ASSERT_EQ(data.GetElementCount(), 1);
    Box3 box;
    for (int i = 0; i < input.VNum(); ++i)
        box += input.P(i);
    // The offset is the negated centre of the bounding box. A box from 0 to 4 along an axis gives
    // -2, which moves it to -2 to 2.
    const Point3 expected = -((box.pmin + box.pmax) / 2.0f);
    EXPECT_EQ(data.GetElementOffset(0), expected);
    Box3 centred;
    const MNMesh& element = *data.GetElementMesh(0, 0, false);
    for (int i = 0; i < element.VNum(); ++i)
        centred += element.P(i);
    // In a box centred on the origin the two ends cancel, so their sum is zero up to rounding.
    EXPECT_NEAR(centred.pmin.x + centred.pmax.x, 0.f, 1e-5f);
    EXPECT_NEAR(centred.pmin.z + centred.pmax.z, 0.f, 1e-5f);

    RetopologyComponentData empty;
    // Empty input still makes one element, with a mesh of no faces and a zero offset, even with
    // splitting on. Callers can therefore ask for element 0 without a special case.
    empty.SetInputMergedMesh(MNMesh(), nullptr, Matrix3(), true, true, false);
    ASSERT_EQ(empty.GetElementCount(), 1);
    ASSERT_NE(empty.GetElementMesh(0, 0, false), nullptr);
    EXPECT_EQ(empty.GetElementMesh(0, 0, false)->FNum(), 0);
    EXPECT_EQ(empty.GetElementOffset(0), Point3(0.f, 0.f, 0.f));
    EXPECT_EQ(empty.GetSurfaceArea(0, true), 0.f);
}

TEST(RetopologyInputMerge, AreasMatchCgalAndFollowTheNodeTransform)
{
    const std::string path = testdata::mesh_path("bunny00").string();
    MNMesh input = remesh_fixtures::load(path);
    cgal_ref::Surface surface;
    ASSERT_TRUE(surface.read_off(path));
    const double reference = surface.area();

    struct Case {
        const char* name;
        Matrix3 transform;
        // Area grows with the square of a uniform scale, so 2.5 gives 6.25, while a rotation with
        // a shift leaves it at 1.
        double worldFactor;
    };
    Matrix3 rigid;
    {
        const float c = std::cos(0.7f), s = std::sin(0.7f);
        // A turn of 0.7 radians about z in the first three rows and a shift in the last. Lengths
        // are kept, so the world area must equal the local one.
        rigid = Matrix3(Point3(c, s, 0.f), Point3(-s, c, 0.f), Point3(0.f, 0.f, 1.f), Point3(10.f, -3.f, 2.f));
    }
    const Matrix3 scaled(Point3(2.5f, 0.f, 0.f), Point3(0.f, 2.5f, 0.f), Point3(0.f, 0.f, 2.5f), Point3(1.f, 1.f, 1.f));
    const Case cases[] = {{"identity", Matrix3(), 1.0}, {"rigid", rigid, 1.0}, {"scaled by 2.5", scaled, 6.25}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RetopologyComponentData data;
        data.SetInputMergedMesh(input, nullptr, c.transform, true, true, false);
        ASSERT_EQ(data.GetElementCount(), 1);
        // The local area must not change with the transform. The world area is allowed ten times
        // the relative error.
        EXPECT_NEAR(data.GetSurfaceArea(0, false), reference, 1e-6 * reference);
        EXPECT_NEAR(data.GetSurfaceArea(0, true), c.worldFactor * reference, 1e-5 * c.worldFactor * reference);
    }
}

TEST(RetopologyInputMerge, ANewInputKeepsRemeshedElementsUnlessItHasFewerElements)
{
    auto twoPieces = [] {
        std::vector<Point3> points;
        std::vector<std::vector<int>> faces;
        element_fixtures::addTetrahedron(points, faces, Point3(0.f, 0.f, 0.f));
        element_fixtures::addTetrahedron(points, faces, Point3(4.f, 0.f, 0.f));
        return remesh_fixtures::make(points, faces);
    };
    RetopologyComponentData data;
    data.SetInputMergedMesh(twoPieces(), nullptr, Matrix3(), true, true, false);
    ASSERT_EQ(data.GetElementCount(), 2);
    // Level 0 holds the input and level 1 a remeshed result. Element 0 alone gets a level 1 mesh,
    // and that is the difference between the two elements that the next input has to respect.
    data.SetElementMesh(1, 0, new MNMesh(*data.GetElementMesh(0, 0, false)));
    // Both elements get built lists and an invalid mark, so a reset of either one can be told from
    // a state that was never touched.
    data.BuildHardEdgeLists(0);
    data.BuildHardEdgeLists(1);
    data.SetRetopologyValid(false, 0);
    data.SetRetopologyValid(false, 1);

    // Same count, resetAllLevels off: element 0 keeps its remeshed mesh and lists; element 1 is new input.
    data.SetInputMergedMesh(twoPieces(), nullptr, Matrix3(), true, true, false);
    ASSERT_EQ(data.GetElementCount(), 2);
    EXPECT_NE(data.GetElementMesh(1, 0, false), nullptr);
    EXPECT_EQ(data.GetHardEdgeStatus(0), RetopologyComponentData::UpToDate);
    EXPECT_FALSE(data.IsRetopologyValid(0));
    // Element 1 had no remeshed mesh to keep, so it starts over: its lists are outdated, its
    // invalid mark is gone and its editor input is stale.
    EXPECT_EQ(data.GetHardEdgeStatus(1), RetopologyComponentData::AllListsOutdated);
    EXPECT_TRUE(data.IsRetopologyValid(1));
    EXPECT_TRUE(data.IsEditorInputStale(1));

    // Fewer elements: every level goes.
    std::vector<Point3> points;
    std::vector<std::vector<int>> faces;
    element_fixtures::addTetrahedron(points, faces, Point3(0.f, 0.f, 0.f));
    // The reset flag is off here as well, so it is the drop from two elements to one that clears
    // level 1 and the lists of element 0.
    data.SetInputMergedMesh(remesh_fixtures::make(points, faces), nullptr, Matrix3(), true, true, false);
    ASSERT_EQ(data.GetElementCount(), 1);
    EXPECT_EQ(data.GetElementMesh(1, 0, false), nullptr);
    EXPECT_EQ(data.GetHardEdgeStatus(0), RetopologyComponentData::AllListsOutdated);
}

TEST(RetopologyInputMerge, SeamShapeIsCopiedPerElementAndMovedWithIt)
{
    std::vector<Point3> points;
    std::vector<std::vector<int>> faces;
    element_fixtures::addTetrahedron(points, faces, Point3(0.f, 0.f, 0.f));
    element_fixtures::addTetrahedron(points, faces, Point3(4.f, 0.f, 0.f));
    auto* shape = new LinearShape();
    // The first line runs near the first tetrahedron and the second has its point at the other
    // one, so a copy cut down to its own element would lose a line.
    shape->shape.SetNumLines(2);
    shape->shape[0].SetNumPts(2);
    shape->shape[0][1].p = Point3(1.f, 0.f, 0.f);
    shape->shape[1].SetNumPts(1);
    shape->shape[1][0].p = Point3(5.f, 0.f, 0.f);
    RetopologyComponentData data;
    data.SetInputMergedMesh(remesh_fixtures::make(points, faces), shape, Matrix3(), true, true, false);
    ASSERT_EQ(data.GetElementCount(), 2);
    for (int e = 0; e < 2; ++e) {
        const LinearShape* copy = data.GetSeamShape(e);
        ASSERT_NE(copy, nullptr);
        // Both elements get the whole shape, each moved by its own offset. The point (5, 0, 0)
        // becomes (0.5, -0.5, -0.5) in element 1 and (4.5, -0.5, -0.5) in element 0.
        const Point3 offset = data.GetElementOffset(e);
        EXPECT_EQ(const_cast<LinearShape*>(copy)->shape[0][1].p, Point3(1.f, 0.f, 0.f) + offset);
        EXPECT_EQ(const_cast<LinearShape*>(copy)->shape[1][0].p, Point3(5.f, 0.f, 0.f) + offset);
    }
    // The second tetrahedron spans 4 to 5 in x and 0 to 1 in y and z, so its centre is (4.5, 0.5,
    // 0.5). A fixed value here also catches offsets that are zero, which the loop above would let
    // through.
    EXPECT_EQ(data.GetElementOffset(1), Point3(-4.5f, -0.5f, -0.5f));
}

} // namespace
