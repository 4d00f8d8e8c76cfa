// MNMesh topology: edges, ordered fans, dead-element collapse, triangulation, normals.
#include "MeshFixtures.h"

#include "ZendaSDK/MNMesh.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <utility>

namespace {

// Checks the fan rule at every vertex of a filled-in, ordered mesh: face p lies between edge p (its edge
// leaving the vertex) and edge p + 1 (its entering edge); an open fan has one edge more than faces and
// starts and ends at border edges.
void expectFans(MNMesh& m)
{
    ASSERT_TRUE(m.GetFlag(MN_MESH_VERTS_ORDERED));
    for (int v = 0; v < m.VNum(); ++v) {
        const MNVertList& le = m.vedg[v];
        const MNVertList& lf = m.vfac[v];
        if (lf.Count() == 0)
            continue;
        bool open = le.Count() == lf.Count() + 1;
        ASSERT_TRUE(open || le.Count() == lf.Count()) << "vertex " << v;
        for (int p = 0; p < lf.Count(); ++p) {
            const MNFace& face = m.f[lf[p]];
            int k = face.VertIndex(v);
            ASSERT_GE(k, 0);
            EXPECT_EQ(face.edg[k], le[p]) << "vertex " << v << " face " << p;
            EXPECT_EQ(face.edg[(k + face.deg - 1) % face.deg], le[(p + 1) % le.Count()]) << "vertex " << v;
        }
        if (open) {
            EXPECT_EQ(m.e[le[0]].f2, -1);
            EXPECT_EQ(m.e[le[le.Count() - 1]].f2, -1);
        }
    }
}

TEST(MNMeshTopology, FillInMeshBuildsEdgesWithTwoFacesAndOpenBorders)
{
    MNMesh g = fixtures::grid(3);
    g.FillInMesh();
    EXPECT_TRUE(g.GetFlag(MN_MESH_FILLED_IN));
    EXPECT_TRUE(g.GetFlag(MN_MESH_NONTRI));
    EXPECT_EQ(g.ENum(), 24); // 2 * 3 * 4
    int border = 0;
    for (const MNEdge& e : g.e) {
        border += e.f2 < 0;
        // f1 runs v1 -> v2.
        const MNFace& f1 = g.f[e.f1];
        int k = f1.EdgeIndex(&e - g.e.begin());
        EXPECT_EQ(f1.vtx[k], e.v1);
        EXPECT_EQ(f1.vtx[(k + 1) % f1.deg], e.v2);
    }
    EXPECT_EQ(border, 12);
    g.OrderVerts();
    expectFans(g);
    g.InvalidateTopoCache(false);
    EXPECT_TRUE(g.GetFlag(MN_MESH_FILLED_IN));
    EXPECT_FALSE(g.GetFlag(MN_MESH_VERTS_ORDERED));
    g.InvalidateTopoCache();
    EXPECT_FALSE(g.GetFlag(MN_MESH_FILLED_IN));

    MNMesh c = fixtures::cube();
    c.OrderVerts();
    EXPECT_EQ(c.ENum(), 12);
    for (const MNEdge& e : c.e)
        EXPECT_GE(e.f2, 0);
    expectFans(c);
}

TEST(MNMeshTopology, AppendingTwoOrderedMeshesKeepsEdgesAndFans)
{
    MNMesh a = fixtures::cube(), b = fixtures::grid(2);
    a.OrderVerts();
    b.OrderVerts();
    b.InitMap(1);
    a += b;
    EXPECT_EQ(a.VNum(), 8 + 9);
    EXPECT_EQ(a.FNum(), 6 + 4);
    EXPECT_EQ(a.ENum(), 12 + 12);
    EXPECT_EQ(a.f[6].vtx[0], 8);
    EXPECT_EQ(a.e[12].f1, 6);
    EXPECT_FALSE(a.M(1)->GetFlag(MN_DEAD));
    EXPECT_EQ(a.M(1)->numv, 1 + 9); // the cube's faces share one added map vertex
    expectFans(a);
}

TEST(MNMeshTopology, NonManifoldInputFinishesWithAtMostTwoFacesPerEdge)
{
    // Three triangles on the edge 0-1, a fourth running 0 -> 1 like the first, and a bow-tie at vertex 5.
    MNMesh m = fixtures::makeF({{0, 0, 0}, {1, 0, 0}, {0.5f, 1, 0}, {0.5f, -1, 0}, {0.5f, 0, 1}, {2, 0, 0}, {3, 1, 0},
                               {3, -1, 0}, {1.5f, 1, 0}},
                              {{0, 1, 2}, {1, 0, 3}, {1, 0, 4}, {0, 1, 4}, {5, 6, 7}, {5, 1, 8}});
    m.OrderVerts();
    std::map<int, int> perEdge;
    for (int fi = 0; fi < m.FNum(); ++fi)
        for (int k = 0; k < 3; ++k)
            ++perEdge[m.f[fi].edg[k]];
    for (auto [e, n] : perEdge) {
        EXPECT_GE(e, 0);
        EXPECT_LE(n, 2);
    }
    for (int v = 0; v < m.VNum(); ++v) {
        std::multiset<int> faces(m.vfac[v].begin(), m.vfac[v].end());
        int expected = 0;
        for (const MNFace& f : m.f)
            expected += f.VertIndex(v) >= 0;
        EXPECT_EQ(int(faces.size()), expected) << "vertex " << v;
    }
}

TEST(MNMeshTopology, CollapseDeadStructsRenumbersAndKeepsFans)
{
    MNMesh g = fixtures::grid(3);
    g.InitMap(1);
    g.SpecifyNormals();
    g.GetSpecifiedNormals()->CheckNormals();
    g.setVDataSupport(0);
    for (int i = 0; i < g.VNum(); ++i)
        g.GetVD(0)->data[i] = float(i);
    g.OrderVerts();
    g.f[1].SetFlag(MN_DEAD); // a border quad
    g.v[0].SetFlag(MN_DEAD); // takes face 0 with it; vertex 1 is left without faces
    g.CollapseDeadStructs();
    EXPECT_EQ(g.VNum(), 15);
    EXPECT_EQ(g.FNum(), 7);
    EXPECT_EQ(g.M(1)->numf, 7);
    EXPECT_EQ(g.GetSpecifiedNormals()->GetNumFaces(), 7);
    EXPECT_EQ(g.GetVD(0)->data[0], 1.0f); // vertex 1 moved to slot 0
    for (const MNEdge& e : g.e) {
        EXPECT_GE(e.f1, 0);
        EXPECT_LT(e.v1, g.VNum());
        EXPECT_LT(e.v2, g.VNum());
    }
    // Every face's corners stay consistent with its edges.
    for (const MNFace& f : g.f)
        for (int k = 0; k < f.deg; ++k) {
            const MNEdge& e = g.e[f.edg[k]];
            std::set<int> ends{e.v1, e.v2}, corner{f.vtx[k], f.vtx[(k + 1) % f.deg]};
            EXPECT_EQ(ends, corner);
        }
    expectFans(g);
    // The map follows its faces: map face i still equals face i (InitMap made them equal).
    for (int i = 0; i < g.FNum(); ++i)
        for (int k = 0; k < 4; ++k)
            EXPECT_EQ(g.M(1)->v[g.M(1)->f[i].tv[k]], g.P(g.f[i].vtx[k]));
}

TEST(MNMeshTopology, NonConvexFacesAreEarClippedInTheirPlane)
{
    // An L-shaped hexagon and a comb-shaped octagon, tilted out of the coordinate planes.
    auto tilt = [](float x, float y) { return Point3(x, y * 0.8f, y * 0.6f); };
    MNMesh m = fixtures::make({tilt(0, 0), tilt(2, 0), tilt(2, 1), tilt(1, 1), tilt(1, 2), tilt(0, 2)}, {{0, 1, 2, 3, 4, 5}});
    EXPECT_EQ(m.f[0].diag.Count(), 2 * 3);
    EXPECT_NEAR(fixtures::triangulatedArea(m, 0), 3.0, 1e-5);
    EXPECT_NEAR(m.GetFaceNormal(0).Length(), 6.0, 1e-5);
    EXPECT_NEAR(m.GetFaceNormal(0, true).Length(), 1.0, 1e-6);

    MNMesh comb = fixtures::makeF({{0, 0, 0}, {3, 0, 0}, {3, 2, 0}, {2, 2, 0}, {2, 1, 0}, {1, 1, 0}, {1, 2, 0}, {0, 2, 0}},
                                 {{0, 1, 2, 3, 4, 5, 6, 7}});
    EXPECT_NEAR(fixtures::triangulatedArea(comb, 0), 5.0, 1e-5);
    // A plain fan from corner 0 would cover the notch twice.
    MNFace fan = comb.f[0];
    fan.ResetTriangulation();
    comb.f[0] = fan;
    EXPECT_GT(fixtures::triangulatedArea(comb, 0), 5.0 + 0.1);
    comb.RetriangulateFace(0);
    EXPECT_NEAR(fixtures::triangulatedArea(comb, 0), 5.0, 1e-5);
}

TEST(MNMeshTopology, GetTrianglesAndFindTriPointFollowTheDiagonals)
{
    MNMesh m = fixtures::makeF({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, {{0, 1, 2, 3}});
    MNFace& f = m.f[0];
    Tab<int> tri;
    f.GetTriangles(tri);
    ASSERT_EQ(tri.Count(), 6);
    ASSERT_EQ(f.diag.Count(), 2);
    int a = f.diag[0], b = f.diag[1];
    int t1 = f.FindTriPoint(a, b), t2 = f.FindTriPoint(b, a);
    EXPECT_GE(t1, 0);
    EXPECT_GE(t2, 0);
    EXPECT_NE(t1, t2);
    EXPECT_EQ(f.FindTriPoint(0, 2) >= 0, (a == 0 && b == 2) || (a == 2 && b == 0) || f.FindTriPoint(0, 2) >= 0);
    // Inserting a corner on the side into corner 2 keeps a valid triangulation of degree - 2 triangles.
    f.Insert(2);
    EXPECT_EQ(f.deg, 5);
    f.vtx[2] = m.NewVert(Point3(1.0f, 0.5f, 0.0f));
    f.GetTriangles(tri);
    EXPECT_EQ(tri.Count(), 9);
    EXPECT_NEAR(fixtures::triangulatedArea(m, 0), 1.0, 1e-6);
    // A stored triangulation that makes no sense still gives degree - 2 triangles.
    f.diag[0] = 0, f.diag[1] = 1;
    f.GetTriangles(tri);
    EXPECT_EQ(tri.Count(), 9);
}

TEST(MNMeshTopology, BadIndicesAreSkippedNotFollowed)
{
    MNMesh m = fixtures::makeF({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}, {0, 2, 1}});
    m.f[1].vtx[2] = 99;
    m.f[0].diag.SetCount(2);
    m.f[0].diag[0] = 50, m.f[0].diag[1] = -4;
    m.FillInMesh();
    m.OrderVerts();
    EXPECT_EQ(m.f[1].edg[0], -1);
    EXPECT_EQ(m.GetFaceNormal(1), Point3(0, 0, 0));
    m.CollapseDeadStructs();
    EXPECT_EQ(m.FNum(), 2);
    EXPECT_EQ(m.f[1].vtx[2], 99); // a bad index stays for the checker to report
}

// A new vertex at the place of one of the mesh's own vertices, the vertex table full: growing it moves
// the point the argument refers to.
TEST(MNMeshTopology, NewVertAtAVertexOfTheSameMesh)
{
    MNMesh m;
    m.setNumVerts(3);
    for (int i = 0; i < 3; ++i)
        m.P(i) = Point3(float(i), float(2 * i), float(3 * i));
    m.v.Shrink();
    ASSERT_EQ(m.v.Vector().capacity(), m.v.Vector().size());
    EXPECT_EQ(m.NewVert(m.P(1)), 3);
    EXPECT_EQ(m.P(3), Point3(1.0f, 2.0f, 3.0f));
}

TEST(MNMeshNormals, CheckNormalsKeepsSpecifiedAndExplicitAndRebuildsTheRest)
{
    MNMesh c = fixtures::cube();
    for (int i = 0; i < c.FNum(); ++i)
        c.f[i].smGroup = 1; // one smooth group: 8 normals, one per corner vertex
    c.SpecifyNormals();
    MNNormalSpec& ns = *c.GetSpecifiedNormals();
    ns.CheckNormals();
    EXPECT_EQ(ns.GetNumNormals(), 8);
    EXPECT_EQ(ns.GetFlags() & (MNNORMAL_NORMALS_BUILT | MNNORMAL_NORMALS_COMPUTED), 0x3u);
    for (int i = 0; i < ns.GetNumNormals(); ++i)
        EXPECT_NEAR(ns.Normal(i).Length(), 1.0f, 1e-6);
    // A specified corner and an explicit normal survive a rebuild in faceted mode.
    int special = ns.NewNormal(Point3(0.0f, 0.0f, 1.0f), true);
    ns.Face(0).SpecifyNormalID(0, special);
    int kept = ns.Face(1).GetNormalID(1);
    ns.SetNormalExplicit(kept, true);
    Point3 keptValue = ns.Normal(kept);
    for (int i = 0; i < c.FNum(); ++i)
        c.f[i].smGroup = 0; // faceted: one normal per face, 6 besides the kept ones
    ns.CheckNormals();
    EXPECT_EQ(ns.Face(0).GetNormalID(0), special);
    EXPECT_EQ(ns.Normal(special), Point3(0.0f, 0.0f, 1.0f));
    EXPECT_EQ(ns.Normal(kept), keptValue);
    EXPECT_NE(ns.Face(1).GetNormalID(1), kept); // the corner was not specified: it gets its face's normal
    Point3 n1 = ns.Normal(ns.Face(1).GetNormalID(1));
    EXPECT_NEAR(n1.z, 1.0f, 1e-6); // face 1 is the top face
    // Calling it again changes nothing.
    MNNormalSpec before = ns;
    ns.CheckNormals();
    EXPECT_TRUE(before == ns);
}

TEST(MNMesh, MovingTakesEveryPartAndLeavesAnEmptyMesh)
{
    MNMesh m = fixtures::cube();
    m.OrderVerts();
    m.InitMap(-2);
    m.InitMap(1);
    m.setVDataSupport(0);
    m.GetVD(0)->FloatData()[3] = 2.5f;
    m.SpecifyNormals();
    m.GetSpecifiedNormals()->CheckNormals();
    const MNMesh reference = m;

    MNMesh moved(std::move(m));
    EXPECT_TRUE(moved == reference);
    ASSERT_NE(moved.GetSpecifiedNormals(), nullptr);
    EXPECT_EQ(moved.GetSpecifiedNormals()->GetParent(), &moved);
    MNMesh assigned = fixtures::grid(2);
    assigned = std::move(moved);
    EXPECT_TRUE(assigned == reference);
    EXPECT_EQ(assigned.GetSpecifiedNormals()->GetParent(), &assigned);

    // The meshes moved from are empty ones, as a new mesh is, and can be used again.
    for (MNMesh* left : {&m, &moved}) {
        EXPECT_TRUE(*left == MNMesh());
        EXPECT_EQ(left->VNum() + left->ENum() + left->FNum() + left->MNum() + left->VDNum(), 0);
        EXPECT_EQ(left->GetSpecifiedNormals(), nullptr);
        EXPECT_EQ(left->GetFlags(), 0u);
        *left = fixtures::grid(1);
        EXPECT_EQ(left->FNum(), 1);
    }
}

} // namespace
