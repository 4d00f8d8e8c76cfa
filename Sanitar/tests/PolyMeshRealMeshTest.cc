// The polygon checks over every mesh of the test data, against CGAL's polygon-soup repair.
#include "Sanitar/PolyMeshChecks.h"
#include "Sanitar/PolyMeshUVChecks.h"

#include "RealMeshes.h"

#include <ZendaSDK/Mesh.h>
#include <ZendaSDK/MeshFiles.h>

#include <gtest/gtest.h>
#include <tbb/global_control.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <vector>

namespace {
using namespace realmesh;

// Runs ten checks in a fixed order and appends their records to one list. The order matters
// because callers compare whole lists. The true arguments ask for detection without repair; the
// null-edge and non-planar checks take no such argument.
MeshValidationResultList DetectAll(MNMesh& m)
{
    MeshValidationResultList r;
    CheckPolyMeshMapChannels(m, true, r);
    CheckPolyMeshVertexPositions(m, true, r);
    CheckPolyMeshSpecifiedNormals(m, true, r);
    CheckPolyMeshIllegalFaces(m, true, r);
    CheckPolyMeshNullEdges(m, r);
    CheckPolyMeshCoincidentEdges(m, true, 1e-4f, r);
    CheckPolyMeshIsolatedVertices(m, true, r, nullptr);
    CheckPolyMeshNonPlanarFaces(m, 0.34906584f, r);
    CheckPolyMeshZeroAreaUVFaces(m, true, r, 0.34906584f);
    FindAndFlagSmallFaces(m, true, 0.001f, 0.34906584f, r);
    return r;
}
} // namespace

// The host's script tests run every mesh of the folder through the host's reader and skip the ones it
// refuses; none of the meshes these tests read may be among them.
TEST(PolyMeshRealMeshes, TheHostReaderReadsEveryMeshTheseTestsRead)
{
    // The counts are compared with those of the soup the other tests use, so the reader may
    // neither merge points nor drop polygons.
    for (const SoupMesh& s : AllMeshes()) {
        SCOPED_TRACE(s.name);
        const std::string file = testdata::mesh_path(s.name).string();
        std::string why;
        MNMesh poly;
        ASSERT_TRUE(ZendaSDK::ReadMeshFile(file, poly, &why)) << why;
        EXPECT_EQ(poly.VNum(), static_cast<int>(s.points.size()));
        EXPECT_EQ(poly.FNum(), static_cast<int>(s.polygons.size()));
        // For the triangle mesh only the vertices are compared: a quad becomes two triangles, so
        // its face count need not match the polygons.
        Mesh tri;
        ASSERT_TRUE(ZendaSDK::ReadMeshFile(file, tri, &why)) << why;
        EXPECT_EQ(tri.getNumVerts(), static_cast<int>(s.points.size()));
    }
}

TEST(PolyMeshRealMeshes, IsolatedVerticesAreThePointsCgalDrops)
{
    std::vector<SoupMesh> meshes = AllMeshes();
    // Fails early if the test data is absent or incomplete, instead of passing on a handful of
    // meshes.
    ASSERT_GT(meshes.size(), 100u);
    int withIsolated = 0;
    for (SoupMesh& s : meshes) {
        SCOPED_TRACE(s.name);
        MNMesh m = ToMNMesh(s);
        MeshValidationResultList r;
        CheckPolyMeshIsolatedVertices(m, true, r, nullptr);

        // CGAL removes points from the arrays it is given, so it works on copies and s stays
        // available for the comparison.
        std::vector<Point> points = s.points;
        Soup polygons = s.polygons;
        std::size_t dropped = cgal_ref::remove_isolated_points(points, polygons);
        ASSERT_EQ(r.size(), dropped);
        std::vector<char> isolated(s.points.size(), 0);
        for (const MeshValidationResult& x : r) {
            ASSERT_EQ(x.errorType, ErrorType::MeshVertexIsolated);
            isolated[static_cast<std::size_t>(x.vertexIndex)] = 1;
        }
        // CGAL keeps the other points in their order: they must be exactly the unreported ones.
        std::size_t k = 0;
        // k walks through the points CGAL kept. If point 1 of four is isolated, CGAL keeps 0, 2
        // and 3, and i = 2 is compared with k = 1. A vertex reported twice would leave too few
        // marks and drive k past the end, which the first assertion catches.
        for (std::size_t i = 0; i < s.points.size(); ++i)
            if (!isolated[i]) {
                ASSERT_LT(k, points.size());
                ASSERT_EQ(points[k++], s.points[i]) << i;
            }
        withIsolated += dropped > 0;

        // The same mesh is repaired after the detection, and both must give the same records.
        // Repair flags vertices as dead without removing them, so the indices still line up with
        // the marks.
        MeshValidationResultList fixed;
        CheckPolyMeshIsolatedVertices(m, false, fixed, nullptr);
        EXPECT_EQ(fixed, r);
        for (int v = 0; v < m.VNum(); ++v)
            ASSERT_EQ(m.v[v].GetFlag(MN_DEAD), isolated[static_cast<std::size_t>(v)] != 0) << v;
    }
    EXPECT_GE(withIsolated, 3); // prim, cube-ouvert, the b9 point cloud
}

// Comparing whole lists also covers the order of the records, which must not depend on how the
// work was divided among threads.
TEST(PolyMeshRealMeshes, DetectOnlyLeavesMeshesIdenticalAndRecordsDoNotDependOnThreads)
{
    for (const SoupMesh& s : AllMeshes()) {
        SCOPED_TRACE(s.name);
        MNMesh m = ToMNMesh(s);
        const MNMesh before = m;
        MeshValidationResultList all = DetectAll(m);
        ASSERT_TRUE(m == before);
        MeshValidationResultList one;
        {
            // The limit applies while this object lives, so the inner braces confine it to the
            // second run. That run can reuse m because the first was just shown to leave it
            // unchanged.
            tbb::global_control c(tbb::global_control::max_allowed_parallelism, 1);
            one = DetectAll(m);
        }
        ASSERT_EQ(all, one);
    }
}

// Plants faces without UV area at known places, then checks that exactly these are reported and
// repaired and that no other UV data changes.
TEST(PolyMeshRealMeshes, ZeroAreaUVFacesOnProjectedUVs)
{
    for (const char* name : {"fandisk.off", "elephant.off"}) {
        SCOPED_TRACE(name);
        SoupMesh s;
        ASSERT_TRUE(cgal_ref::read_polygon_soup(testdata::mesh_path(name), s.points, s.polygons));
        MNMesh m = ToMNMesh(s);
        // UVs projected along a generic direction, with private map vertices per face corner.
        const Point3 a = Point3(0.83f, -0.31f, 0.47f).Normalize(), b = Point3(0.12f, 0.91f, 0.39f).Normalize();
        m.SetMapNum(2);
        MNMap& map = *m.M(1);
        map.ClearFlag(MN_DEAD);
        // Each corner gets its own map vertex, so collapsing the UVs of one face cannot distort
        // its neighbours. The total is needed first to size the array.
        int corners = 0;
        for (int i = 0; i < m.FNum(); ++i)
            corners += m.f[i].deg;
        map.setNumVerts(corners);
        map.setNumFaces(m.FNum());
        std::vector<int> tv;
        for (int i = 0, next = 0; i < m.FNum(); ++i) {
            tv.clear();
            for (int k = 0; k < m.f[i].deg; ++k, ++next) {
                const Point3& p = m.P(m.f[i].vtx[k]);
                // The % operator on Point3 is the dot product, so U and V are the distances along
                // a and b.
                map.v[next] = Point3(p % a, p % b, 0.0f);
                tv.push_back(next);
            }
            map.f[i].MakePoly(static_cast<int>(tv.size()), tv.data());
        }
        // 2% of the faces collapsed, alternately to a point and to a line of constant U.
        std::vector<int> collapsed;
        // Every 50th face is taken: face 0 shrinks to its first corner, face 50 only loses its
        // extent in U, face 100 shrinks to a point again, and so on.
        for (int i = 0, j = 0; i < m.FNum(); i += 50, ++j) {
            MNMapFace& f = map.f[i];
            for (int k = 0; k < f.deg; ++k) {
                if (j % 2 == 0)
                    map.v[f.tv[k]] = map.v[f.tv[0]];
                else
                    map.v[f.tv[k]].x = map.v[f.tv[0]].x;
            }
            collapsed.push_back(i);
        }
        // The faces of zero UV area, computed here in double precision.
        std::vector<int> zero;
        for (int i = 0; i < m.FNum(); ++i) {
            const MNMapFace& f = map.f[i];
            // This sum is twice the signed area. The product of two floats is exact in double, so
            // the test against exactly zero is meaningful.
            double area2 = 0;
            for (int k = 0; k < f.deg; ++k) {
                const UVVert &p = map.v[f.tv[k]], &q = map.v[f.tv[(k + 1) % f.deg]];
                area2 += double(p.x) * q.y - double(q.x) * p.y;
            }
            if (area2 == 0.0)
                zero.push_back(i);
        }
        // Confirms the setup before the check runs: the projection itself must not have produced a
        // flat face beyond the planted ones.
        EXPECT_EQ(zero, collapsed);
        const MNMap before = map;
        MeshValidationResultList r;
        CheckPolyMeshZeroAreaUVFaces(m, false, r, 0.34906584f);
        std::vector<int> reported;
        for (const MeshValidationResult& x : r) {
            ASSERT_EQ(x.errorType, ErrorType::MapFaceZeroArea);
            EXPECT_EQ(x.mapChannel, 1);
            reported.push_back(x.faceIndex);
        }
        EXPECT_EQ(reported, zero);
        // Each repaired face receives three new map vertices at the end of the array, so five flat
        // faces would add fifteen.
        EXPECT_EQ(map.numv, before.numv + 3 * static_cast<int>(zero.size()));
        std::vector<char> repaired(static_cast<std::size_t>(m.FNum()), 0);
        for (int i : zero) {
            repaired[static_cast<std::size_t>(i)] = 1;
            EXPECT_GE(PolyMeshUVFaceNormal(map, i).Length() * 0.5f, 1.4210855e-14f) << i;
        }
        for (int i = 0; i < m.FNum(); ++i) {
            if (!repaired[static_cast<std::size_t>(i)]) {
                ASSERT_TRUE(map.f[i] == before.f[i]) << i;
            }
        }
        // The old map vertices must be identical byte for byte, which shows that the repair only
        // appended and never moved an existing one.
        ASSERT_EQ(std::memcmp(map.v, before.v, sizeof(UVVert) * static_cast<std::size_t>(before.numv)), 0);
    }
}

namespace {
// The kernel's squared distance, in the same order of operations.
double SquaredDistance(const Point& a, const Point& b)
{
    // Another grouping of the additions could round differently and flip the strict comparison for
    // a distance right at the threshold.
    const double x = a[0] - b[0], y = a[1] - b[1], z = a[2] - b[2];
    return x * x + y * y + z * z;
}
} // namespace

// Builds the expected records by hand for every mesh and two thresholds, then repairs and checks
// that no live edge below the threshold remains.
TEST(PolyMeshRealMeshes, CoincidentEdgesAreTheCornersCloserThanTheThreshold)
{
    int welded = 0, checked = 0, polygonMeshesKept = 0;
    for (const SoupMesh& s : AllMeshes()) {
        SCOPED_TRACE(s.name);
        MNMesh base = ToMNMesh(s);
        double total = 0;
        long edges = 0;
        for (const auto& poly : s.polygons)
            for (std::size_t k = 0; k < poly.size(); ++k, ++edges)
                total += std::sqrt(SquaredDistance(s.points[poly[k]], s.points[poly[(k + 1) % poly.size()]]));
        // A file holding only points has no sides, and the mean length below would divide by zero.
        if (edges == 0)
            continue;
        // Determined on the input, because only a soup that was a polygon mesh to begin with is
        // required to remain one after welding.
        const bool polygonMesh = cgal_ref::is_polygon_mesh(s.polygons);
        // The first threshold is fixed and very small; the second is a tenth of the mean side
        // length, 0.2 for a mean of 2, and makes welds likely.
        for (float t : {1e-4f, static_cast<float>(0.1 * total / static_cast<double>(edges))}) {
            SCOPED_TRACE(t);
            // Each threshold starts from a new copy, so the welds of the first run do not carry
            // over into the second.
            MNMesh m = base;
            // Expected: per face, one 1026 per corner closer than t to the next, then one 770.
            const double tt = static_cast<double>(t * t);
            MeshValidationResultList expected;
            for (int i = 0; i < m.FNum(); ++i) {
                const MNFace& f = m.f[i];
                bool any = false;
                // A quad with two short sides yields two edge records followed by one face record,
                // all with the same face index. The side from the last corner back to the first is
                // included.
                for (int k = 0; k < f.deg; ++k) {
                    const Point3 &a = m.P(f.vtx[k]), &b = m.P(f.vtx[(k + 1) % f.deg]);
                    if (SquaredDistance(Point{a.x, a.y, a.z}, Point{b.x, b.y, b.z}) < tt) {
                        expected.push_back(MeshValidationResult::Face(ErrorType::MeshEdgeCoincident, i));
                        any = true;
                    }
                }
                if (any)
                    expected.push_back(MeshValidationResult::Face(ErrorType::FaceVerticesCoincident, i));
            }
            MeshValidationResultList r;
            CheckPolyMeshCoincidentEdges(m, true, t, r);
            ASSERT_EQ(r, expected);

            MeshValidationResultList fixed;
            CheckPolyMeshCoincidentEdges(m, false, t, fixed);
            // A run that reports Unknown is not held to the guarantees below and is left out of
            // the checked count.
            bool unknown = false;
            for (const MeshValidationResult& x : fixed)
                unknown = unknown || x.errorType == ErrorType::Unknown;
            if (unknown)
                continue;
            ++checked;
            welded += !expected.empty();
            for (int e = 0; e < m.ENum(); ++e) {
                const MNEdge& edge = m.e[e];
                if (edge.GetFlag(MN_DEAD))
                    continue;
                Point3 d = m.P(edge.v2) - m.P(edge.v1);
                // The comparison is strict, as in the detection: an edge exactly as long as t may
                // stay.
                ASSERT_FALSE(t * t > d % d) << "edge " << e;
            }
            if (polygonMesh) {
                std::vector<Point> points;
                Soup live;
                LiveSoup(m, points, live);
                EXPECT_TRUE(cgal_ref::is_polygon_mesh(live));
                polygonMeshesKept += !expected.empty();
            }
        }
    }
    std::printf("coincident edges: %d runs checked after repair, %d with welds, %d welded polygon meshes stay one\n",
                checked, welded, polygonMeshesKept);
    // These floors keep the test from passing emptily, for instance if almost every run ended in
    // Unknown. A mesh contributes up to two checked runs.
    EXPECT_GT(welded, 20);
    EXPECT_GT(checked, 200);
}

TEST(PolyMeshRealMeshes, InvalidPositionsOnBunnyAreFilledFromTheirNeighbours)
{
    SoupMesh s;
    ASSERT_TRUE(cgal_ref::read_polygon_soup(testdata::mesh_path("bunny00.off"), s.points, s.polygons));
    MNMesh m = ToMNMesh(s);
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    // 1% of the vertices: alone (every 200th) and as chains (a vertex with all its edge neighbours).
    std::vector<char> bad(static_cast<std::size_t>(m.VNum()), 0);
    for (int v = 0; v < m.VNum(); v += 200)
        bad[static_cast<std::size_t>(v)] = 1;
    // A chain centre such as vertex 100 has only invalid neighbours, so it can take a position
    // only after one of them has been filled.
    for (int v = 100; v < m.VNum(); v += 1000)
        for (int j = 0; j < m.vedg[v].Count(); ++j) {
            bad[static_cast<std::size_t>(v)] = 1;
            bad[static_cast<std::size_t>(m.e[m.vedg[v][j]].OtherVert(v))] = 1;
        }
    // Has to be gathered while all positions are still finite, since the loop below overwrites
    // some of them.
    Box3 box;
    for (int v = 0; v < m.VNum(); ++v)
        box += m.P(v);
    // One bad coordinate is enough to invalidate a vertex: vertex 200 gets NaN in z, vertex 600
    // infinity in z, and odd vertices are spoiled in x. Indices are collected in ascending order,
    // the order in which the records must arrive.
    std::vector<int> expected;
    for (int v = 0; v < m.VNum(); ++v)
        if (bad[static_cast<std::size_t>(v)]) {
            (v % 2 ? m.P(v).x : m.P(v).z) = v % 3 ? nan : inf;
            expected.push_back(v);
        }
    ASSERT_GT(expected.size(), static_cast<std::size_t>(m.VNum() / 100));
    MeshValidationResultList r;
    CheckPolyMeshVertexPositions(m, false, r);
    ASSERT_EQ(r.size(), expected.size()); // no Unknown
    for (std::size_t i = 0; i < r.size(); ++i) {
        EXPECT_EQ(r[i], MeshValidationResult::Vertex(ErrorType::VertexPositionInvalid, expected[i]));
        const int v = expected[i];
        // A closed surface: every invalid vertex has a finite neighbour in the end, so none is removed.
        ASSERT_FALSE(m.v[v].GetFlag(MN_DEAD)) << v;
        ASSERT_TRUE(PolyMeshCheck::Finite(m.P(v))) << v;
        // Values taken from between the neighbours cannot leave the box of the original mesh, so a
        // position outside it would not be a plausible fill.
        EXPECT_TRUE(box.Contains(m.P(v))) << v;
    }
}
