// MNMesh edits on real meshes: welds against OpenMesh's collapses, smoothing groups against CGAL's sharp
// edges and components, polygons back from triangles, detaching components, parallel retriangulation and
// flattening folded faces.
#include "test_data.hh"

#include "MeshChecks.h"
#include "cgal_ref.hh"
#include "ZendaSDK/MNMesh.h"
#include "ZendaSDK/Mesh.h"
#include "ZendaSDK/MeshFiles.h"

#include <OpenMesh/Core/IO/MeshIO.hh>
#include <OpenMesh/Core/Mesh/TriMesh_ArrayKernelT.hh>
#include <gtest/gtest.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <fstream>
#include <map>
#include <random>
#include <vector>

namespace {

using OMesh = OpenMesh::TriMesh_ArrayKernelT<>;
using Pos = std::array<float, 3>;
using PosCycle = std::vector<Pos>;

// Uses EXPECT because a fatal gtest assertion cannot be used in a function that returns a value.
// After a failed read the caller goes on with whatever the mesh holds.
MNMesh loadOurs(const char* name)
{
    MNMesh m;
    EXPECT_TRUE(ZendaSDK::ReadMeshFile(testdata::mesh_path(name).string(), m)) << name;
    return m;
}

// A cycle rotated so that its smallest entry comes first.
template <class T>
std::vector<T> canonical(std::vector<T> c)
{
    // Rotation removes the choice of starting corner but keeps the winding: 3, 1, 2 becomes 1, 2,
    // 3, while the reversed 3, 2, 1 becomes 1, 3, 2 and still differs.
    if (!c.empty())
        std::rotate(c.begin(), std::min_element(c.begin(), c.end()), c.end());
    return c;
}

// Describes the live faces by corner positions instead of indices, so the result does not depend
// on how either library numbers its elements. Sorting removes the face order as well.
std::vector<PosCycle> ourFaces(const MNMesh& m)
{
    std::vector<PosCycle> out;
    for (const MNFace& f : m.f) {
        // Dead faces keep their place in the array until CollapseDeadStructs, so they have to be
        // skipped here.
        if (f.GetFlag(MN_DEAD))
            continue;
        PosCycle c;
        for (int k = 0; k < f.deg; ++k) {
            const Point3& p = m.P(f.vtx[k]);
            c.push_back({p.x, p.y, p.z});
        }
        out.push_back(canonical(c));
    }
    std::sort(out.begin(), out.end());
    return out;
}

// The OpenMesh counterpart of ourFaces, in the same form so that the two compare with ==. It reads
// the deleted status, so the caller must have requested face status first.
std::vector<PosCycle> theirFaces(const OMesh& om)
{
    std::vector<PosCycle> out;
    for (auto fh : om.faces()) {
        if (om.status(fh).deleted())
            continue;
        PosCycle c;
        for (auto vh : om.fv_range(fh)) {
            auto p = om.point(vh);
            c.push_back({p[0], p[1], p[2]});
        }
        out.push_back(canonical(c));
    }
    std::sort(out.begin(), out.end());
    return out;
}

// Random welds that OpenMesh allows, compared face for face (after every weld, or only at the end).
void weldLikeOpenMesh(const char* name, int welds, bool compareEach)
{
    MNMesh m = loadOurs(name);
    OMesh om;
    ASSERT_TRUE(OpenMesh::IO::read_mesh(om, testdata::mesh_path(name).string()));
    // Our vertex indices are used directly as OpenMesh handles below, so the two meshes must at
    // least agree in their vertex count.
    ASSERT_EQ(int(om.n_vertices()), m.VNum());
    // OpenMesh marks collapsed elements as deleted in these status properties, so they must exist
    // before the first collapse.
    om.request_vertex_status();
    om.request_edge_status();
    om.request_face_status();
    // Edges are picked by index and read from m.e below, so they must be built before the loop.
    m.FillInMesh();
    m.OrderVerts();
    // A fixed seed keeps the sequence of picked edges repeatable for a given standard library.
    std::mt19937 rng(30);
    int done = 0, refusedChecked = 0;
    // The cap of 50 attempts per weld, 100000 for 2000 welds, stops the loop if too few edges can
    // be collapsed; the check on done then fails.
    for (int attempt = 0; done < welds && attempt < 50 * welds; ++attempt) {
        int x = std::uniform_int_distribution<int>(0, m.ENum() - 1)(rng);
        if (m.e[x].GetFlag(MN_DEAD))
            continue;
        // A weld keeps v1 and removes v2. OpenMesh removes the vertex a halfedge starts from, so
        // the halfedge must run from gone to keep, or the survivors would sit at different
        // positions.
        int keep = m.e[x].v1, gone = m.e[x].v2;
        auto h = om.find_halfedge(om.vertex_handle(gone), om.vertex_handle(keep));
        ASSERT_TRUE(h.is_valid());
        if (!om.is_collapse_ok(h)) {
            // Whatever our answer, a refusal must leave the mesh as it was.
            if (refusedChecked < 50) {
                MNMesh before = m;
                if (!m.WeldEdge(x)) {
                    ASSERT_TRUE(m == before);
                    ++refusedChecked;
                } else {
                    // Our weld may succeed where OpenMesh refuses. It is undone, since the other
                    // mesh was not collapsed and the two must stay in step.
                    m = before;
                }
            }
            continue;
        }
        ASSERT_TRUE(m.WeldEdge(x)) << "weld " << done;
        om.collapse(h);
        ++done;
        if (compareEach) {
            ASSERT_EQ(ourFaces(m), theirFaces(om)) << "after weld " << done;
            ASSERT_EQ(checks::consistency(m), "") << "after weld " << done;
        }
    }
    EXPECT_EQ(done, welds);
    // Compacting renumbers OpenMesh's elements, so it has to wait until the loop no longer looks
    // up handles by our indices.
    om.garbage_collection();
    EXPECT_EQ(ourFaces(m), theirFaces(om));
    EXPECT_EQ(checks::consistency(m), "");
    // FNum and VNum include dead entries until they are removed, so the counts can be compared
    // with OpenMesh's just after this step.
    m.CollapseDeadStructs();
    EXPECT_EQ(m.FNum(), int(om.n_faces()));
    EXPECT_EQ(m.VNum(), int(om.n_vertices()));
    EXPECT_EQ(checks::consistency(m), "");
}

// Comparing after each weld points to the first one that differs, at the price of rebuilding and
// sorting both face lists 2000 times.
TEST(MNMeshWeldPeer, FandiskWeldsEqualOpenMeshCollapsesAfterEachWeld) { weldLikeOpenMesh("fandisk.off", 2000, true); }

// Compares the faces once after the last weld, which avoids that cost for each of the 2000 welds.
TEST(MNMeshWeldPeer, Bunny00WeldsEqualOpenMeshCollapsesAtTheEnd) { weldLikeOpenMesh("bunny00.off", 2000, false); }

// ---- AutoSmooth against CGAL ------------------------------------------------------------------------------

class AutoSmoothPeer : public ::testing::TestWithParam<double> {};

TEST_P(AutoSmoothPeer, AdjacentFacesShareABitExactlyWithinOneCgalComponent)
{
    const double degrees = GetParam();
    MNMesh m = loadOurs("fandisk.off");
    cgal_ref::Surface sm;
    ASSERT_TRUE(sm.read_off(testdata::mesh_path("fandisk.off")));
    ASSERT_EQ(int(sm.number_of_faces()), m.FNum());
    // Same face numbering: the corners agree.
    const std::vector<cgal_ref::Polygon> faces = sm.faces();
    // The component list is indexed by CGAL's face number and read with ours, so the faces must
    // match one by one, corner for corner.
    for (std::size_t fh = 0; fh < faces.size(); ++fh) {
        int k = 0;
        for (std::size_t vh : faces[fh])
            ASSERT_EQ(int(vh), m.f[int(fh)].vtx[k++]);
    }
    const std::vector<std::size_t> comp = sm.sharp_components(degrees).component;

    m.FillInMesh();
    // The angle is passed in radians, so 30 degrees becomes about 0.5236.
    m.AutoSmooth(float(degrees * 3.14159265358979 / 180.0), false, false);
    int pairs = 0, split = 0;
    for (const MNEdge& e : m.e) {
        // A border edge has no second face and so nothing to compare.
        if (e.f2 < 0)
            continue;
        // The groups are bit masks: two faces are smoothed together when they have at least one
        // bit in common, even if the masks differ.
        bool share = (m.f[e.f1].smGroup & m.f[e.f2].smGroup) != 0;
        // Components are compared, not the angle at this edge, because two faces across a sharp
        // edge can still be connected by a path around its end.
        bool same = comp[std::size_t(e.f1)] == comp[std::size_t(e.f2)];
        EXPECT_EQ(share, same) << "faces " << e.f1 << ", " << e.f2;
        ++pairs;
        split += !same;
    }
    // Without split pairs, a result that puts the whole mesh in one group would pass, and without
    // joined pairs one that separates all faces would.
    EXPECT_GT(split, 0); // fandisk has sharp edges at every one of these angles
    EXPECT_GT(pairs, split);
}

INSTANTIATE_TEST_SUITE_P(Angles, AutoSmoothPeer, ::testing::Values(30.0, 45.0, 60.0));

// ---- polygons back from triangles -------------------------------------------------------------------------

std::vector<std::vector<int>> cornerCycles(const MNMesh& m)
{
    // Corner indices are enough here, unlike in the weld tests, because the way through triangles
    // and back is expected to keep the vertex numbering.
    std::vector<std::vector<int>> out;
    for (const MNFace& f : m.f)
        if (!f.GetFlag(MN_DEAD))
            out.push_back(canonical(std::vector<int>(f.vtx.begin(), f.vtx.end())));
    std::sort(out.begin(), out.end());
    return out;
}

class PolygonRoundTrip : public ::testing::TestWithParam<const char*> {};

TEST_P(PolygonRoundTrip, TrianglesMergeBackIntoTheSamePolygons)
{
    MNMesh poly = loadOurs(GetParam());
    poly.FillInMesh();
    int nonTri = 0;
    for (const MNFace& f : poly.f)
        nonTri += f.deg != 3;
    // A mesh of triangles alone would pass without anything being merged.
    ASSERT_GT(nonTri, 0);
    Mesh tri;
    poly.OutToTri(tri);
    MNMesh back;
    back.AddTri(tri);
    back.FillInMesh();
    back.MakePolyMesh(0, true);
    EXPECT_EQ(checks::consistency(back), "");
    EXPECT_EQ(cornerCycles(back), cornerCycles(poly));
    // Faces swallowed by a merge may remain as dead entries, which cornerCycles skips but FNum
    // counts.
    back.CollapseDeadStructs();
    EXPECT_EQ(back.FNum(), poly.FNum());
}

INSTANTIATE_TEST_SUITE_P(Meshes, PolygonRoundTrip, ::testing::Values("mpi.off", "double-torus-example.off"));

// ---- detaching components ---------------------------------------------------------------------------------

// A face as its positions, map-1 values and normals, corner by corner, rotated to its smallest position.
using FaceData = std::vector<std::array<float, 9>>;

// Needs map 1 and specified normals on the mesh, as both pointers are used unchecked. Values are
// compared instead of indices, because appending parts renumbers vertices, map vertices and
// normals.
std::vector<FaceData> faceData(MNMesh& m)
{
    std::vector<FaceData> out;
    MNMap* map = m.M(1);
    MNNormalSpec* ns = m.GetSpecifiedNormals();
    for (int fi = 0; fi < m.FNum(); ++fi) {
        const MNFace& f = m.f[fi];
        if (f.GetFlag(MN_DEAD))
            continue;
        FaceData d;
        for (int k = 0; k < f.deg; ++k) {
            Point3 p = m.P(f.vtx[k]);
            // Position, map value and normal each have an index list of their own; the corner
            // number k is what ties them together.
            UVVert t = map->v[map->f[fi].tv[k]];
            Point3 n = ns->Normal(ns->Face(fi).GetNormalID(k));
            d.push_back({p.x, p.y, p.z, t.x, t.y, t.z, n.x, n.y, n.z});
        }
        out.push_back(canonical(d));
    }
    std::sort(out.begin(), out.end());
    return out;
}

TEST(MNMeshDetachPeer, DetachedComponentsAppendedGiveTheSameFacesMapsAndNormals)
{
    MNMesh m = loadOurs("blobby_3cc.off");
    m.InitMap(1);
    // Halves each map value and shifts its first coordinate, so 1 becomes 0.75 there. A part that
    // merely set up its map afresh would not reproduce these values.
    for (int i = 0; i < m.M(1)->numv; ++i)
        m.M(1)->v[i] = m.M(1)->v[i] * 0.5f + Point3(0.25f, 0.0f, 0.0f);
    m.SpecifyNormals();
    m.GetSpecifiedNormals()->CheckNormals();
    m.FillInMesh();
    m.OrderVerts();
    // Components by flooding across edges.
    std::vector<int> label(static_cast<std::size_t>(m.FNum()), -1);
    int count = 0;
    for (int s = 0; s < m.FNum(); ++s) {
        if (label[s] >= 0)
            continue;
        // Used as a stack, since faces are taken from the back. The order does not matter, as the
        // flood reaches the same faces either way.
        std::vector<int> queue{s};
        label[s] = count;
        while (!queue.empty()) {
            int fi = queue.back();
            queue.pop_back();
            for (int x : m.f[fi].edg) {
                int g = m.e[x].OtherFace(fi);
                if (g >= 0 && label[g] < 0) {
                    // Labelling before pushing keeps a face from being queued again through
                    // another of its edges.
                    label[g] = count;
                    queue.push_back(g);
                }
            }
        }
        ++count;
    }
    ASSERT_EQ(count, 3);
    MNMesh all;
    for (int c = 0; c < count; ++c) {
        // The flag is set or cleared according to the label, so each pass also replaces the
        // selection of the pass before.
        for (int fi = 0; fi < m.FNum(); ++fi)
            m.f[fi].SetFlag(MN_SEL, label[fi] == c);
        MNMesh part;
        // The source must stay intact: later passes select its faces by the same indices, and the
        // final comparison reads it whole.
        m.DetachElementToObject(part, MN_SEL, false);
        EXPECT_EQ(checks::consistency(part), "");
        if (c == 0)
            all = part;
        else
            all += part;
    }
    for (int fi = 0; fi < m.FNum(); ++fi)
        m.f[fi].ClearFlag(MN_SEL);
    for (int fi = 0; fi < all.FNum(); ++fi)
        all.f[fi].ClearFlag(MN_SEL);
    EXPECT_EQ(all.VNum(), m.VNum());
    // The parts are appended component by component, so the face order may differ from the source;
    // both lists are sorted for that reason.
    EXPECT_EQ(faceData(all), faceData(m));
}

// ---- parallel retriangulation -----------------------------------------------------------------------------

TEST(MNMeshRetriangulatePeer, ParallelRetriangulationEqualsSerialAndCoversEachFace)
{
    MNMesh serial = loadOurs("double-torus-example.off");
    serial.FillInMesh();
    // Copied before any face is retriangulated, so both meshes start from the same state.
    MNMesh parallel = serial;
    for (int fi = 0; fi < serial.FNum(); ++fi)
        serial.RetriangulateFace(fi, 2);
    // Each face index belongs to exactly one range, so no two tasks retriangulate the same face.
    // The check relies on a call leaving the data of other faces alone.
    tbb::parallel_for(tbb::blocked_range<int>(0, parallel.FNum(), 16), [&](const tbb::blocked_range<int>& r) {
        for (int fi = r.begin(); fi < r.end(); ++fi)
            parallel.RetriangulateFace(fi, 2);
    });
    EXPECT_TRUE(parallel == serial);
    // The triangles cover the face exactly once: their areas projected on the face's plane sum to the
    // outline's (Newell) area.
    int bad = 0;
    for (int fi = 0; fi < serial.FNum(); ++fi) {
        const MNFace& f = serial.f[fi];
        // Sums the Newell terms over the outline. The vector points along the face normal and its
        // length is twice the area, also for outlines that are not quite flat.
        double n[3] = {0, 0, 0};
        for (int k = 0; k < f.deg; ++k) {
            Point3 a = serial.P(f.vtx[k]), b = serial.P(f.vtx[(k + 1) % f.deg]);
            n[0] += (double(a.y) - b.y) * (double(a.z) + b.z);
            n[1] += (double(a.z) - b.z) * (double(a.x) + b.x);
            n[2] += (double(a.x) - b.x) * (double(a.y) + b.y);
        }
        double len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
        Tab<int> tri;
        f.GetTriangles(tri);
        // A face with n corners splits into n - 2 triangles of three entries each, so a quad gives
        // 6.
        ASSERT_EQ(tri.Count(), 3 * (f.deg - 2));
        double sum = 0;
        for (int t = 0; t < tri.Count(); t += 3) {
            // The entries of tri are corner numbers within the face, so they go through f.vtx to
            // reach a vertex.
            Point3 a = serial.P(f.vtx[tri[t]]), b = serial.P(f.vtx[tri[t + 1]]), c = serial.P(f.vtx[tri[t + 2]]);
            Point3 x = (b - a) ^ (c - a);
            // The cross product is also twice the triangle's area, so both sums are doubled and no
            // halving is needed. A triangle facing against the outline counts as negative.
            sum += (x.x * n[0] + x.y * n[1] + x.z * n[2]) / len;
        }
        // The tolerance is relative to the face's size, so small and large faces are judged alike.
        bad += std::fabs(sum - len) > 1e-4 * len;
    }
    EXPECT_EQ(bad, 0);
}

// ---- flattening folded faces ------------------------------------------------------------------------------

// The largest fold of a face: the angle between the normals of two of its triangles sharing a diagonal.
double foldDegrees(const MNMesh& m, int fi)
{
    const MNFace& f = m.f[fi];
    Tab<int> tri;
    f.GetTriangles(tri);
    double worst = 0;
    for (int s = 0; s < tri.Count(); s += 3)
        for (int t = s + 3; t < tri.Count(); t += 3) {
            // Two equal corners mean a common diagonal, as with 0, 1, 2 and 0, 2, 3 in a quad.
            // Triangles that meet in one corner are not neighbours across a fold and are skipped.
            int shared = 0;
            for (int i = 0; i < 3; ++i)
                for (int j = 0; j < 3; ++j)
                    shared += tri[s + i] == tri[t + j];
            if (shared != 2)
                continue;
            auto normal = [&](int at) {
                Point3 a = m.P(f.vtx[tri[at]]), b = m.P(f.vtx[tri[at + 1]]), c = m.P(f.vtx[tri[at + 2]]);
                return ((b - a) ^ (c - a)).Normalize();
            };
            Point3 p = normal(s), q = normal(t);
            // Rounding can push the dot product of two unit vectors slightly past 1, where acos
            // returns NaN. The max below would then drop that value unnoticed.
            double c = std::clamp(double(p.x) * q.x + double(p.y) * q.y + double(p.z) * q.z, -1.0, 1.0);
            worst = std::max(worst, std::acos(c) * 180.0 / 3.14159265358979);
        }
    return worst;
}

class MakePlanarPeer : public ::testing::TestWithParam<const char*> {};

TEST_P(MakePlanarPeer, NoFaceFoldsBeyondTheThresholdAfterNoise)
{
    MNMesh m = loadOurs(GetParam());
    m.FillInMesh();
    // The noise is scaled by the mean edge length, so it distorts both meshes to a similar degree
    // whatever their units.
    double mean = 0;
    for (const MNEdge& e : m.e)
        mean += double((m.P(e.v1) - m.P(e.v2)).Length());
    mean /= m.ENum();
    std::mt19937 rng(5);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    for (int i = 0; i < m.VNum(); ++i) {
        Point3 d(u(rng), u(rng), u(rng));
        // Normalizing gives each vertex a step of the same length, 5 percent of the mean edge,
        // with only the direction random.
        m.P(i) += d.Normalize() * float(0.05 * mean);
    }
    // The positions were written directly through P, so geometry cached from the old ones must be
    // dropped before MakePlanar runs.
    m.InvalidateGeomCache();
    // The noise folds faces by a few degrees: the 20-degree threshold must hold them, and a 2-degree one
    // must flatten them.
    for (double limit : {20.0, 2.0}) {
        int before = 0;
        for (int fi = 0; fi < m.FNum(); ++fi)
            before += foldDegrees(m, fi) > limit;
        // Folds beyond the limit are required just for the 2-degree pass, so that there is
        // something to flatten. The 20-degree pass runs first, on the noisy mesh, and may find
        // none.
        if (limit < 10.0) {
            EXPECT_GT(before, 0);
        }
        // The threshold is the cosine of the allowed angle, so a stricter limit is a larger
        // number: about 0.940 for 20 degrees and 0.9994 for 2.
        m.MakePlanar(float(std::cos(limit * 3.14159265358979 / 180.0)), false);
        int after = 0;
        // The extra hundredth of a degree absorbs rounding in the float positions and normals.
        for (int fi = 0; fi < m.FNum(); ++fi)
            after += foldDegrees(m, fi) > limit + 1e-2;
        EXPECT_EQ(after, 0) << before << " folded beyond " << limit << " degrees before";
    }
}

INSTANTIATE_TEST_SUITE_P(Meshes, MakePlanarPeer, ::testing::Values("cross_quad.off", "torus_quad.off"));

} // namespace
