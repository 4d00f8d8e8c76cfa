// MNMesh edits on small fixtures: what each edit removes, what it keeps, and that edges, fans, map faces
// and normal faces stay in step.
#include "MeshChecks.h"
#include "MeshFixtures.h"

#include "ZendaSDK/Mesh.h"

#include <gtest/gtest.h>

namespace {

// A grid with a map channel and specified normals, filled in and ordered.
MNMesh preparedGrid(int n)
{
    MNMesh m = fixtures::grid(n);
    m.InitMap(1);
    m.SpecifyNormals();
    m.GetSpecifiedNormals()->CheckNormals();
    m.FillInMesh();
    m.OrderVerts();
    return m;
}

// Map faces and normal faces have the degree of their face.
void expectAttributesFollow(MNMesh& m)
{
    for (int fi = 0; fi < m.FNum(); ++fi) {
        if (m.f[fi].GetFlag(MN_DEAD))
            continue;
        EXPECT_EQ(m.M(1)->f[fi].deg, m.f[fi].deg) << fi;
        EXPECT_EQ(m.GetSpecifiedNormals()->Face(fi).GetDegree(), m.f[fi].deg) << fi;
    }
}

int findEdge(const MNMesh& m, int a, int b)
{
    for (int x = 0; x < m.ENum(); ++x)
        if (!m.e[x].GetFlag(MN_DEAD) && ((m.e[x].v1 == a && m.e[x].v2 == b) || (m.e[x].v1 == b && m.e[x].v2 == a)))
            return x;
    return -1;
}

TEST(MNMeshWeld, InteriorQuadEdgeKeepsTheFirstEndAndTurnsBothQuadsIntoTriangles)
{
    MNMesh m = preparedGrid(2); // vertex 4 is the centre
    int x = findEdge(m, 4, 5);
    ASSERT_GE(x, 0);
    int keep = m.e[x].v1, gone = m.e[x].v2;
    Point3 at = m.P(keep);
    int f1 = m.e[x].f1, f2 = m.e[x].f2;
    ASSERT_TRUE(m.WeldEdge(x));
    EXPECT_TRUE(m.v[gone].GetFlag(MN_DEAD));
    EXPECT_EQ(m.P(keep), at);
    EXPECT_EQ(m.f[f1].deg, 3);
    EXPECT_EQ(m.f[f2].deg, 3);
    EXPECT_EQ(checks::consistency(m), "");
    expectAttributesFollow(m);
    m.CollapseDeadStructs();
    EXPECT_EQ(m.VNum(), 8);
    EXPECT_EQ(checks::consistency(m), "");
}

TEST(MNMeshWeld, RefusalsLeaveTheMeshUnchanged)
{
    // A strip one quad wide: welding a rung that joins both borders would pinch the strip into two fans.
    MNMesh strip = fixtures::makeF({{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {0, 1, 0}, {1, 1, 0}, {2, 1, 0}},
                                   {{0, 1, 4, 3}, {1, 2, 5, 4}});
    strip.FillInMesh();
    strip.OrderVerts();
    MNMesh stripBefore = strip;
    EXPECT_FALSE(strip.WeldEdge(findEdge(strip, 1, 4)));
    EXPECT_TRUE(strip == stripBefore);
    // A ring of three quads: welding a rung pinches the ring at the kept vertex.
    MNMesh ring = fixtures::makeF({{1, 0, 0}, {-0.5f, 0.8f, 0}, {-0.5f, -0.8f, 0}, {1, 0, 1}, {-0.5f, 0.8f, 1}, {-0.5f, -0.8f, 1}},
                                  {{0, 1, 4, 3}, {1, 2, 5, 4}, {2, 0, 3, 5}});
    ring.FillInMesh();
    ring.OrderVerts();
    MNMesh ringBefore = ring;
    EXPECT_FALSE(ring.WeldEdge(findEdge(ring, 0, 3)));
    EXPECT_TRUE(ring == ringBefore);
}

TEST(MNMeshWeld, TriangleOnTheEdgeDiesAndItsTwoEdgesBecomeOne)
{
    // Two triangles on edge 0-1, each with a neighbour across its other edges.
    MNMesh m = fixtures::makeF({{0, 0, 0}, {1, 0, 0}, {0.5f, 1, 0}, {0.5f, -1, 0}, {-0.5f, 0.5f, 0}, {1.5f, 0.5f, 0}},
                               {{0, 1, 2}, {1, 0, 3}, {0, 2, 4}, {2, 1, 5}});
    m.FillInMesh();
    m.OrderVerts();
    int x = findEdge(m, 0, 1);
    ASSERT_TRUE(m.WeldEdge(x));
    EXPECT_TRUE(m.f[0].GetFlag(MN_DEAD));
    EXPECT_TRUE(m.f[1].GetFlag(MN_DEAD));
    EXPECT_EQ(checks::consistency(m), "");
    // Faces 2 and 3 now share one edge at vertex 2.
    int shared = 0;
    for (int a : m.f[2].edg)
        shared += m.f[3].EdgeIndex(a) >= 0;
    EXPECT_EQ(shared, 1);
}

TEST(MNMeshWeld, RepeatedCornerZeroWeldsKillAQuad)
{
    MNMesh m = preparedGrid(3);
    const int fi = 4; // the middle quad
    int welds = 0;
    for (int i = 0; i < 4 && !m.f[fi].GetFlag(MN_DEAD); ++i) {
        ASSERT_TRUE(m.WeldEdge(m.f[fi].edg[0]));
        ++welds;
        EXPECT_EQ(checks::consistency(m), "");
    }
    EXPECT_TRUE(m.f[fi].GetFlag(MN_DEAD));
    EXPECT_EQ(welds, 2);
    expectAttributesFollow(m);
}

TEST(MNMeshRemove, RemoveVertexKillsItsFacesAndTheEdgesLeftFaceless)
{
    MNMesh m = preparedGrid(2);
    m.RemoveVertex(4);
    EXPECT_TRUE(m.v[4].GetFlag(MN_DEAD));
    for (const MNFace& f : m.f)
        EXPECT_TRUE(f.GetFlag(MN_DEAD));
    for (const MNEdge& e : m.e)
        EXPECT_TRUE(e.GetFlag(MN_DEAD));
    EXPECT_EQ(checks::consistency(m), "");

    MNMesh g = preparedGrid(3);
    g.RemoveVertex(0); // a corner: one face goes, its two border edges and no other
    int deadFaces = 0, deadEdges = 0;
    for (const MNFace& f : g.f)
        deadFaces += f.GetFlag(MN_DEAD);
    for (const MNEdge& e : g.e)
        deadEdges += e.GetFlag(MN_DEAD);
    EXPECT_EQ(deadFaces, 1);
    EXPECT_EQ(deadEdges, 2);
    EXPECT_EQ(checks::consistency(g), "");
}

TEST(MNMeshRemove, RemoveSpurDropsTheTipAndItsEdge)
{
    // A square walking out to its centre and back: 0 1 2 [4] 2 3.
    MNMesh m = fixtures::makeF({{0, 0, 0}, {2, 0, 0}, {2, 2, 0}, {0, 2, 0}, {1, 1, 0}}, {{0, 1, 2, 4, 2, 3}});
    m.InitMap(1);
    m.FillInMesh();
    // Filling in gives the two walks their own edges; fold the second into the first as the caller does.
    int keep = m.f[0].edg[2], drop = m.f[0].edg[3];
    ASSERT_NE(keep, drop);
    EXPECT_FALSE(m.RemoveSpur(keep));
    m.e[keep].f2 = m.e[drop].f1;
    m.f[0].edg[3] = keep;
    for (int w : {m.e[drop].v1, m.e[drop].v2})
        for (int i = m.vedg[w].Count() - 1; i >= 0; --i)
            if (m.vedg[w][i] == drop)
                m.vedg[w].Delete(i, 1);
    m.e[drop].SetFlag(MN_DEAD);
    ASSERT_TRUE(m.RemoveSpur(keep));
    EXPECT_EQ(std::vector<int>(m.f[0].vtx.begin(), m.f[0].vtx.end()), (std::vector<int>{0, 1, 2, 3}));
    EXPECT_EQ(m.M(1)->f[0].deg, 4);
    EXPECT_TRUE(m.v[4].GetFlag(MN_DEAD));
    EXPECT_TRUE(m.e[keep].GetFlag(MN_DEAD));
    EXPECT_EQ(checks::consistency(m), "");
}

TEST(MNMeshRemove, NullEdgesGoAndFacesBelowThreeCornersDie)
{
    MNMesh m = fixtures::makeF({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {3, 0, 0}, {4, 0, 0}},
                               {{0, 1, 1, 2, 3, 3}, {4, 4, 5}});
    m.InitMap(1);
    m.SpecifyNormals();
    m.GetSpecifiedNormals()->CheckNormals();
    m.FillInMesh();
    m.OrderVerts();
    m.EliminateNullEdges();
    EXPECT_EQ(std::vector<int>(m.f[0].vtx.begin(), m.f[0].vtx.end()), (std::vector<int>{0, 1, 2, 3}));
    EXPECT_TRUE(m.f[1].GetFlag(MN_DEAD));
    for (const MNEdge& e : m.e)
        EXPECT_TRUE(e.GetFlag(MN_DEAD) || e.v1 != e.v2);
    EXPECT_EQ(checks::consistency(m), "");
    expectAttributesFollow(m);
    // Vertices 4 and 5 lost their only face.
    EXPECT_TRUE(m.EliminateBadVerts(0, true));
    EXPECT_TRUE(m.v[4].GetFlag(MN_DEAD));
    EXPECT_TRUE(m.v[5].GetFlag(MN_DEAD));
    for (int i = 0; i < 4; ++i)
        EXPECT_FALSE(m.v[i].GetFlag(MN_DEAD));
    EXPECT_FALSE(m.EliminateBadVerts(0, true));
    m.CollapseDeadStructs();
    EXPECT_EQ(m.VNum(), 4);
    EXPECT_EQ(m.FNum(), 1);
    EXPECT_EQ(checks::consistency(m), "");
}

TEST(MNMeshPolygons, CubeTrianglesMergeBackIntoQuads)
{
    MNMesh cube = fixtures::cube();
    Mesh tri;
    cube.OutToTri(tri);
    MNMesh back;
    back.AddTri(tri);
    back.FillInMesh();
    back.OrderVerts();
    back.MakePolyMesh(0, true);
    EXPECT_EQ(checks::consistency(back), "");
    back.CollapseDeadStructs();
    EXPECT_EQ(back.FNum(), 6);
    for (const MNFace& f : back.f)
        EXPECT_EQ(f.deg, 4);
    // maxdeg 3 forbids every merge.
    MNMesh capped;
    capped.AddTri(tri);
    capped.MakePolyMesh(3, true);
    capped.CollapseDeadStructs();
    EXPECT_EQ(capped.FNum(), 12);
}

TEST(MNMeshSmoothing, CubeFacesGetDistinctBitsAtThirtyDegreesAndOneAboveNinety)
{
    MNMesh cube = fixtures::cube();
    cube.FillInMesh();
    cube.AutoSmooth(0.5235988f, false, false);
    for (const MNEdge& e : cube.e)
        EXPECT_EQ(cube.f[e.f1].smGroup & cube.f[e.f2].smGroup, 0u);
    for (const MNFace& f : cube.f)
        EXPECT_NE(f.smGroup, 0u);
    cube.AutoSmooth(1.6f, false, false);
    for (const MNFace& f : cube.f)
        EXPECT_EQ(f.smGroup, cube.f[0].smGroup);
}

TEST(MNMeshDetach, DeletingTheDetachedFacesLeavesTheRest)
{
    MNMesh m = preparedGrid(2);
    m.f[0].SetFlag(MN_SEL);
    m.f[1].SetFlag(MN_SEL);
    MNMesh part;
    m.DetachElementToObject(part, MN_SEL, true);
    EXPECT_EQ(part.FNum(), 2);
    EXPECT_EQ(part.VNum(), 6); // the bottom row of two quads
    EXPECT_EQ(part.M(1)->f[0].deg, 4);
    EXPECT_EQ(checks::consistency(part), "");
    EXPECT_TRUE(m.f[0].GetFlag(MN_DEAD));
    EXPECT_TRUE(m.f[1].GetFlag(MN_DEAD));
    for (int i = 0; i < 9; ++i)
        EXPECT_EQ(m.v[i].GetFlag(MN_DEAD), i < 3) << i;
    EXPECT_EQ(checks::consistency(m), "");
}

} // namespace
