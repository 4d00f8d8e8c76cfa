// Small faces, the collapsed-face repair and planarity on real meshes, against CGAL.
#include "Sanitar/PolyMeshChecks.h"
#include "Sanitar/PolyMeshValidationHelper.h"

#include "RealMeshes.h"
#include "TopologyCheck.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <set>
#include <vector>

namespace {
using namespace realmesh;
// In radians, as the small-face and planarity checks take it; IsPolyFacePlanar is handed the
// cosine instead.
const float kAngle = 0.34906584f; // 20 degrees

// The live faces as a CGAL surface mesh (face i of the result is the i-th live face).
cgal_ref::Surface ToSurfaceMesh(const MNMesh& m)
{
    std::vector<Point> points;
    Soup polygons;
    LiveSoup(m, points, polygons);
    cgal_ref::Surface sm;
    sm.assign_soup(points, polygons);
    return sm;
}

// The normal is requested unnormalized, so its length is twice the face's area and half of it is
// added per face. Dead faces stay in the array until they are compacted away, so they have to be
// skipped here.
double Area(const MNMesh& m)
{
    double a = 0;
    for (int f = 0; f < m.FNum(); ++f)
        if (!m.f[f].GetFlag(MN_DEAD))
            a += 0.5 * double(m.GetFaceNormal(f, false).Length());
    return a;
}

// Counts every edge without looking at MN_DEAD, so it suits a freshly built mesh. The mesh needs
// at least one edge, as the sum is divided by the count.
float MeanEdgeLength(const MNMesh& m)
{
    double sum = 0;
    int n = 0;
    for (int e = 0; e < m.ENum(); ++e, ++n)
        sum += (m.P(m.e[e].v2) - m.P(m.e[e].v1)).Length();
    return static_cast<float>(sum / n);
}

// A deterministic sequence in [0, 1) (the runtime's rand recurrence, scaled).
struct Rand {
    // The fixed seed makes each run move the corners by the same amounts. The first step gives x =
    // 2644521496, whose upper half is 40352; masked to 15 bits that is 7584, so next() returns
    // about 0.2314.
    unsigned x = 12345;
    float next()
    {
        // Unsigned arithmetic wraps modulo 2^32, which the recurrence relies on; a signed x would
        // overflow with undefined behaviour.
        x = x * 214013u + 2531011u;
        return static_cast<float>((x >> 16) & 0x7fff) / 32768.0f;
    }
};
} // namespace

// The comparison runs one way: every triangle CGAL calls degenerate must be reported small, while
// further faces may be reported because the check works with a size threshold and an angle.
TEST(PolyMeshRealMeshRepair, DegenerateTrianglesAreSmallFaces)
{
    SoupMesh s = ReadSoup("degtri_sliding.off");
    MNMesh m = ToMNMesh(s);
    MeshValidationResultList r;
    FindAndFlagSmallFaces(m, true, 0.001f, kAngle, r);
    std::set<int> small;
    for (const MeshValidationResult& x : r) {
        ASSERT_EQ(x.errorType, ErrorType::FaceSmall);
        small.insert(x.faceIndex);
    }
    // CGAL sees the very float positions Sanitar reads.
    cgal_ref::Surface sm = ToSurfaceMesh(m);
    // CGAL's face numbers are looked up directly among Sanitar's face indices below. The two
    // numberings agree only if no face was dead or dropped, which the equal counts establish.
    ASSERT_EQ(static_cast<int>(sm.number_of_faces()), m.FNum());
    int degenerate = 0;
    for (const std::size_t f : sm.degenerate_triangle_faces()) {
        ++degenerate;
        EXPECT_TRUE(small.count(static_cast<int>(f))) << "face " << f;
    }
    std::printf("degtri_sliding: %d degenerate triangles, %zu small faces\n", degenerate, small.size());
    // Without a degenerate triangle in the input the loop above would have compared nothing.
    EXPECT_GT(degenerate, 0);
}

// Shrinks selected edges to almost nothing, lets the small-face repair collapse them, and checks
// that the distant faces, the topology and the area come through unchanged.
TEST(PolyMeshRealMeshRepair, ShortenedEdgesAreRepairedAway)
{
    for (const char* name : {"bunny00.off", "fandisk.off", "elephant.off"}) {
        SCOPED_TRACE(name);
        SoupMesh s = ReadSoup(name);
        MNMesh m = ToMNMesh(s);
        // Moving vertices does not alter these two numbers, and neither should the repair:
        // collapsing an inner edge between two triangles removes one vertex, three edges and two
        // faces, and -1 + 3 - 2 = 0.
        const int eulerIn = topocheck::Euler(m);
        const int openIn = topocheck::OpenEdges(m);
        // 1% of the edges, no two sharing a vertex, shrunk about their midpoints to 1e-4 of their length.
        // Only edges whose collapse keeps the surface a manifold (the ends share exactly the two opposite
        // corners as neighbours): collapsing any other edge folds two faces onto each other whatever the
        // repair does.
        auto neighbours = [&](int v) {
            std::set<int> n;
            for (int x : m.vedg[v])
                n.insert(m.e[x].OtherVert(v));
            return n;
        };
        std::vector<char> used(static_cast<std::size_t>(m.VNum()), 0);
        const int wanted = m.ENum() / 100;
        int shortened = 0;
        // The stride spreads the picks over the mesh instead of bunching them at its start. It
        // offers about 2.7 candidates per wanted edge (100 / 37), so the loop can run out of edges
        // before reaching the wanted number.
        for (int e = 0; e < m.ENum() && shortened < wanted; e += 37) {
            const int a = m.e[e].v1, b = m.e[e].v2;
            // Border edges have no second face and are left alone. Vertices already used are
            // skipped so that shrinking one edge never moves the end of another.
            if (used[static_cast<std::size_t>(a)] || used[static_cast<std::size_t>(b)] || m.e[e].f2 < 0)
                continue;
            const std::set<int> na = neighbours(a), nb = neighbours(b);
            int common = 0;
            for (int x : na)
                common += nb.count(x) > 0;
            if (common != 2)
                continue;
            used[static_cast<std::size_t>(a)] = used[static_cast<std::size_t>(b)] = 1;
            // Both vectors are computed before either end is overwritten. The ends finish 2 * half
            // apart, so an edge of length 2 shrinks to 0.0002.
            const Point3 mid = (m.P(a) + m.P(b)) * 0.5f, half = (m.P(b) - m.P(a)) * 0.5e-4f;
            m.P(a) = mid - half;
            m.P(b) = mid + half;
            ++shortened;
        }
        // Too many rejected candidates would leave the test with little to repair, so at least
        // half of the wanted edges must have qualified.
        ASSERT_GT(shortened, wanted / 2);
        // Copied after the shrinking and before the repair, so that differences found later come
        // from the repair alone. The area is taken at the same moment for the same reason.
        const MNMesh before = m;
        const double areaIn = Area(m);

        MeshValidationResultList r;
        FindAndFlagSmallFaces(m, false, 0.001f, kAngle, r);
        int unknown = 0;
        std::vector<char> touchesRepair(static_cast<std::size_t>(m.VNum()), 0);
        for (const MeshValidationResult& x : r) {
            // Unknown records are only counted here; a single one makes the strict checks on the
            // finished mesh be skipped for this file.
            if (x.errorType == ErrorType::Unknown) {
                ++unknown;
                continue;
            }
            ASSERT_EQ(x.errorType, ErrorType::FaceSmall);
            // Corners are read from the copy, because the repair may already have changed or
            // killed the face in m.
            for (int k = 0; k < before.f[x.faceIndex].deg; ++k)
                touchesRepair[static_cast<std::size_t>(before.f[x.faceIndex].vtx[k])] = 1;
        }
        // The shortened edges share no vertex and a triangle cannot contain two such edges, so
        // each of them must bring at least one record of its own.
        ASSERT_GE(static_cast<int>(r.size()) - unknown, shortened);
        // Faces sharing no vertex with a repaired face keep their corners.
        for (int f = 0; f < m.FNum(); ++f) {
            // Face f means the same face in both meshes only while dead faces still occupy their
            // slots, so this comparison has to come before CollapseDeadStructs. Corners are
            // compared by position, which does not depend on vertex numbers.
            const MNFace& old = before.f[f];
            bool apart = true;
            for (int k = 0; k < old.deg; ++k)
                apart = apart && !touchesRepair[static_cast<std::size_t>(old.vtx[k])];
            if (!apart)
                continue;
            ASSERT_FALSE(m.f[f].GetFlag(MN_DEAD)) << f;
            ASSERT_EQ(m.f[f].deg, old.deg) << f;
            for (int k = 0; k < old.deg; ++k)
                ASSERT_EQ(m.P(m.f[f].vtx[k]), before.P(old.vtx[k])) << f;
        }
        // Drops the dead elements, which renumbers the rest, and then rebuilds the edges for the
        // second detection and the topology checks.
        m.CollapseDeadStructs();
        m.FillInMesh();
        MeshValidationResultList again;
        FindAndFlagSmallFaces(m, true, 0.001f, kAngle, again);
        std::printf("%s: %d edges shortened, %zu records, %d unknown, %zu small faces after\n", name, shortened,
                    r.size(), unknown, again.size());
        if (unknown > 0)
            continue;
        EXPECT_TRUE(again.empty());
        EXPECT_EQ(topocheck::Faults(m), "");
        EXPECT_EQ(topocheck::OpenEdges(m), openIn);
        EXPECT_EQ(topocheck::Euler(m), eulerIn);
        {
            std::vector<Point> points;
            Soup polygons;
            LiveSoup(m, points, polygons);
            // The repaired faces must form a valid polygon mesh before a surface is built from
            // them. CGAL then compares its own Euler characteristic with that of the untouched
            // soup s, independently of topocheck.
            ASSERT_TRUE(cgal_ref::is_polygon_mesh(polygons));
            cgal_ref::Surface sm;
            sm.assign_soup(points, polygons);
            cgal_ref::Surface in;
            in.assign_soup(s.points, s.polygons);
            EXPECT_EQ(static_cast<int>(sm.number_of_vertices() - sm.number_of_edges() + sm.number_of_faces()),
                      static_cast<int>(in.number_of_vertices() - in.number_of_edges() + in.number_of_faces()));
        }
        // The tolerance is relative: a total area of 10 may change by 0.01.
        EXPECT_NEAR(Area(m), areaIn, 1e-3 * areaIn);
    }
}

namespace {
// Cracks up to `count` edges of the mesh (two faces each, faces and vertices apart from every other crack)
// open and closes each crack by one zero-width polygon: the first face's side gets one new vertex at the
// middle, the second face's side two at the thirds. Returns the polygons' face indices.
std::vector<int> CrackAndClose(const SoupMesh& s, MNMesh& out, int count)
{
    // The faces are copied into plain index lists, where corners can be inserted freely, and a new
    // mesh is built from the lists at the end.
    MNMesh m = ToMNMesh(s);
    std::vector<std::vector<int>> faces(static_cast<std::size_t>(m.FNum()));
    for (int f = 0; f < m.FNum(); ++f)
        for (int k = 0; k < m.f[f].deg; ++k)
            faces[static_cast<std::size_t>(f)].push_back(m.f[f].vtx[k]);
    std::vector<Point3> points;
    for (int v = 0; v < m.VNum(); ++v)
        points.push_back(m.P(v));
    std::vector<char> used(static_cast<std::size_t>(m.VNum()), 0);
    std::vector<std::vector<int>> slivers;
    for (int e = 0; e < m.ENum() && static_cast<int>(slivers.size()) < count; ++e) {
        const MNEdge& edge = m.e[e];
        if (edge.f2 < 0)
            continue;
        // An edge qualifies only if no corner of its two faces belongs to an earlier crack, so
        // each sliver can be repaired without disturbing another.
        bool free = true;
        for (int f : {edge.f1, edge.f2})
            for (int w : faces[static_cast<std::size_t>(f)])
                free = free && !used[static_cast<std::size_t>(w)];
        if (!free)
            continue;
        for (int f : {edge.f1, edge.f2})
            for (int w : faces[static_cast<std::size_t>(f)])
                used[static_cast<std::size_t>(w)] = 1;
        const int u = edge.v1, w = edge.v2; // f1 runs u -> w, f2 runs w -> u
        const Point3 pu = points[static_cast<std::size_t>(u)], pw = points[static_cast<std::size_t>(w)];
        // With u at 0 and w at 3, a1 lands at 1.5, b1 at 1 and b2 at 2. The two sides therefore
        // have no inner vertex in common and cannot be closed by merging equal points.
        const int a1 = static_cast<int>(points.size());
        points.push_back((pu + pw) * 0.5f);
        const int b1 = static_cast<int>(points.size());
        points.push_back(pu + (pw - pu) * (1.0f / 3.0f));
        const int b2 = static_cast<int>(points.size());
        points.push_back(pu + (pw - pu) * (2.0f / 3.0f));
        // The starting vertex must be in the polygon, which holds because u and w are corners of
        // both faces. If it is the last entry, the new corners go at the end, which is still right
        // for a closed loop.
        auto insertAfter = [](std::vector<int>& poly, int from, std::initializer_list<int> added) {
            auto it = std::find(poly.begin(), poly.end(), from);
            poly.insert(it + 1, added);
        };
        std::vector<int>& fa = faces[static_cast<std::size_t>(edge.f1)];
        std::vector<int>& fb = faces[static_cast<std::size_t>(edge.f2)];
        // The first face now runs u, a1, w and the second w, b2, b1, u. The sliver w, a1, u, b1,
        // b2 passes each of these five edges in the opposite direction, so every one joins exactly
        // two consistently oriented faces.
        insertAfter(fa, u, {a1});
        insertAfter(fb, w, {b2, b1});
        slivers.push_back({w, a1, u, b1, b2});
    }
    std::vector<int> sliverFaces;
    // Old vertices keep their indices and the new ones follow, so the lists can be used as they
    // are. The original faces are added first and keep their numbers too, with the slivers behind
    // them.
    out = MNMesh();
    out.setNumVerts(static_cast<int>(points.size()));
    for (int v = 0; v < out.VNum(); ++v)
        out.P(v) = points[static_cast<std::size_t>(v)];
    for (const auto& poly : faces)
        out.NewFace(static_cast<int>(poly.size()), poly.data());
    for (const auto& poly : slivers)
        sliverFaces.push_back(out.NewFace(static_cast<int>(poly.size()), poly.data()));
    out.InitMap(1); // UVs are the positions
    out.FillInMesh();
    return sliverFaces;
}
} // namespace

// Removes the planted slivers one at a time and expects the mesh to be closed again, with no loose
// vertices along the cracks and with UVs that still match.
TEST(PolyMeshRealMeshRepair, CrackedMeshesAreZippedClosed)
{
    for (const char* name : {"mpi.off", "fandisk.off"}) {
        SCOPED_TRACE(name);
        SoupMesh s = ReadSoup(name);
        const MNMesh input = ToMNMesh(s);
        MNMesh m;
        const std::vector<int> slivers = CrackAndClose(s, m, 25);
        ASSERT_GE(slivers.size(), 5u); // mpi has 52 faces
        ASSERT_EQ(topocheck::Faults(m), "");
        // Planting a sliver is neutral as well: it adds three vertices, four edges net and one
        // face, so neither the border nor the Euler characteristic moves.
        ASSERT_EQ(topocheck::OpenEdges(m), topocheck::OpenEdges(input));
        std::vector<int> nearEdges;
        for (int sliver : slivers) {
            // A new helper is made for each sliver because the previous one has changed the mesh.
            // Nothing is compacted between the rounds, so the face indices collected earlier still
            // apply.
            PolyMeshValidationHelper helper(m, sliver, 0.001f);
            ASSERT_TRUE(helper.RemoveCollapsedConnectingFaces()) << sliver;
        }
        EXPECT_EQ(topocheck::Faults(m), "");
        EXPECT_EQ(topocheck::OpenEdges(m), topocheck::OpenEdges(input));
        EXPECT_EQ(topocheck::Euler(m), topocheck::Euler(input));
        // The crack vertices lie on edges of the stitched faces only as their corners.
        std::set<int> around;
        // Picks the live faces whose corner count differs from the input, which are those that
        // received crack vertices. The clamp keeps the index in range for the slivers, which lie
        // beyond the input's faces.
        for (int f = 0; f < m.FNum(); ++f)
            if (!m.f[f].GetFlag(MN_DEAD) && m.f[f].deg != input.f[std::min(f, input.FNum() - 1)].deg)
                for (int k = 0; k < m.f[f].deg; ++k)
                    around.insert(m.f[f].edg[k]);
        ASSERT_FALSE(around.empty());
        EXPECT_EQ(topocheck::VertexInsideEdge(m, 1e-5f, std::vector<int>(around.begin(), around.end())), -1);
        // The planted UVs follow the positions at every corner, inserted ones included.
        const MNMap& map = *m.M(1);
        // As the UVs started out equal to the positions, a corner given the wrong UV during
        // stitching shows up as a distance between the two.
        for (int f = 0; f < m.FNum(); ++f) {
            if (m.f[f].GetFlag(MN_DEAD))
                continue;
            ASSERT_EQ(map.f[f].deg, m.f[f].deg) << f;
            for (int k = 0; k < m.f[f].deg; ++k)
                ASSERT_LT((map.v[map.f[f].tv[k]] - m.P(m.f[f].vtx[k])).Length(), 1e-4f) << f;
        }
    }
}

TEST(PolyMeshRealMeshRepair, NonPlanarFacesAreNeverExactlyPlanarOnes)
{
    int reported = 0, planarAfter = 0;
    for (const char* name : {"mpi.off", "cube_poly.off", "corner_poly.off", "cross_quad.off", "torus_quad.off",
                             "double-torus-example.off", "double-torus-3-holes.off", "3torus.off", "P.off",
                             "beam.off", "quads_to_stitch.off"}) {
        SCOPED_TRACE(name);
        SoupMesh s = ReadSoup(name);
        MNMesh m = ToMNMesh(s);
        MeshValidationResultList r;
        CheckPolyMeshNonPlanarFaces(m, kAngle, r);
        auto at = [&](int v) { return Point{m.P(v).x, m.P(v).y, m.P(v).z}; };
        for (const MeshValidationResult& x : r) {
            ++reported;
            const MNFace& f = m.f[x.faceIndex];
            // Its stored triangles: some is degenerate, or its corners are not exactly coplanar.
            Tab<int> tri;
            // Yields three entries per triangle. They are corner numbers within the face, not mesh
            // vertices, hence the lookup through f.vtx below.
            f.GetTriangles(tri);
            bool degenerateTriangle = false;
            for (int t = 0; t < tri.Count(); t += 3)
                degenerateTriangle = degenerateTriangle ||
                                     cgal_ref::collinear(at(f.vtx[tri[t]]), at(f.vtx[tri[t + 1]]), at(f.vtx[tri[t + 2]]));
            // Only evaluated when no triangle is degenerate, as three collinear points do not
            // define a plane to test the other corners against.
            bool coplanar = true;
            for (int k = 3; k < f.deg && !degenerateTriangle; ++k)
                coplanar = coplanar && cgal_ref::coplanar(at(f.vtx[tri[0]]), at(f.vtx[tri[1]]), at(f.vtx[tri[2]]), at(f.vtx[k]));
            // Only reported faces are examined. A slightly bent face within the angle tolerance
            // may go unreported without failing here.
            EXPECT_TRUE(degenerateTriangle || !coplanar) << "face " << x.faceIndex;
        }

        // Corners moved by 5% of the mean edge length: make-planar reports only faces it made planar.
        const float move = 0.05f * MeanEdgeLength(m);
        Rand rnd;
        for (int v = 0; v < m.VNum(); ++v)
            m.P(v) += Point3(rnd.next() - 0.5f, rnd.next() - 0.5f, rnd.next() - 0.5f).Normalize() * move;
        // The positions were written directly through m.P, so geometry cached from the old ones
        // must be discarded before the repair reads it.
        m.InvalidateGeomCache();
        MeshValidationResultList made;
        MakePolyMeshFacesPlanar(m, kAngle, made);
        // Checked after the whole call, so a face recorded early must still be planar once the
        // faces sharing its corners have been handled.
        for (const MeshValidationResult& x : made) {
            ASSERT_EQ(x.errorType, ErrorType::FaceNonPlanar);
            EXPECT_TRUE(IsPolyFacePlanar(m, x.faceIndex, std::cos(kAngle))) << "face " << x.faceIndex;
            ++planarAfter;
        }
    }
    std::printf("non-planar: %d reported on the unmoved meshes, %d made planar after moving\n", reported, planarAfter);
    // Guards against a run in which nothing was made planar and the loop above had nothing to
    // check.
    EXPECT_GT(planarAfter, 0);
}
