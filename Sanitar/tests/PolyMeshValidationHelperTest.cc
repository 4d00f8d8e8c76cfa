// The collapsed-face repair and its building blocks on small polygon meshes.
#include "Sanitar/PolyMeshValidationHelper.h"

#include "MeshFixtures.h"
#include "TopologyCheck.h"

#include <gtest/gtest.h>

#include <array>
#include <numeric>
#include <utility>
#include <vector>

namespace {
std::vector<Point3> Pts(std::initializer_list<std::array<float, 3>> list)
{
    std::vector<Point3> out;
    for (const auto& a : list)
        out.emplace_back(a[0], a[1], a[2]);
    return out;
}

// Two strips of quads with a crack between them along y = 0, closed by one zero-width polygon (face 5):
// the lower strip's top has corners at x = 0, 1, 2, 3 (vertices 4, 5, 6, 7), the upper strip's bottom at
// x = 0, 1.5, 3 (vertices 4, 8, 7). With splitStart, the lower strip starts at its own vertex 12 at the
// same place as vertex 4, and the polygon begins with the zero-length edge 4 -> 12.
MNMesh CrackedStrips(bool splitStart = false)
{
    std::vector<Point3> p = Pts({{0, -1, 0}, {1, -1, 0}, {2, -1, 0}, {3, -1, 0}, {0, 0, 0}, {1, 0, 0}, {2, 0, 0},
                                 {3, 0, 0}, {1.5f, 0, 0}, {0, 1, 0}, {1.5f, 1, 0}, {3, 1, 0}, {0, 0, 0}});
    MNMesh m = splitStart ? fixtures::make(p, {{0, 1, 5, 12}, {1, 2, 6, 5}, {2, 3, 7, 6}, {4, 8, 10, 9},
                                               {8, 7, 11, 10}, {4, 12, 5, 6, 7, 8}})
                          : fixtures::make(p, {{0, 1, 5, 4}, {1, 2, 6, 5}, {2, 3, 7, 6}, {4, 8, 10, 9},
                                               {8, 7, 11, 10}, {4, 5, 6, 7, 8}});
    if (!splitStart)
        m.v[12].SetFlag(MN_DEAD);
    m.InitMap(1); // UVs are the positions
    m.FillInMesh();
    return m;
}

std::vector<int> AllEdges(const MNMesh& m)
{
    std::vector<int> e(static_cast<std::size_t>(m.ENum()));
    std::iota(e.begin(), e.end(), 0);
    return e;
}

// Every live corner's UV equals its vertex position (the UVs were planted as positions).
bool UVsFollowPositions(MNMesh& m)
{
    MNMap& map = *m.M(1);
    for (int fi = 0; fi < m.FNum(); ++fi) {
        if (m.f[fi].GetFlag(MN_DEAD))
            continue;
        if (map.f[fi].deg != m.f[fi].deg)
            return false;
        for (int k = 0; k < m.f[fi].deg; ++k)
            if ((map.v[map.f[fi].tv[k]] - m.P(m.f[fi].vtx[k])).Length() > 1e-6f)
                return false;
    }
    return true;
}
} // namespace

TEST(PolyMeshValidationHelper, CollapsedFaceBetweenSidesOfDifferentVertexCountsIsZipped)
{
    for (bool splitStart : {false, true}) {
        SCOPED_TRACE(splitStart ? "zero-length first edge" : "plain");
        MNMesh m = CrackedStrips(splitStart);
        ASSERT_EQ(topocheck::Faults(m), "");
        const int eulerBefore = topocheck::Euler(m);
        PolyMeshValidationHelper helper(m, 5, 0.001f);
        ASSERT_TRUE(helper.RemoveCollapsedConnectingFaces());
        EXPECT_TRUE(m.f[5].GetFlag(MN_DEAD));
        for (int fi = 0; fi < 5; ++fi)
            EXPECT_FALSE(m.f[fi].GetFlag(MN_DEAD)) << fi;
        EXPECT_EQ(topocheck::Faults(m), "");
        // Only the outer border stays open: 3 edges below, 2 above, 2 on each side.
        EXPECT_EQ(topocheck::OpenEdges(m), 9);
        EXPECT_EQ(topocheck::VertexInsideEdge(m, 1e-4f, AllEdges(m)), -1);
        // A disk before (the sliver closing the crack) and after.
        EXPECT_EQ(eulerBefore, 1);
        EXPECT_EQ(topocheck::Euler(m), 1);
        // The lower middle quad gained the upper side's vertex, each upper quad one of the lower side's.
        EXPECT_EQ(m.f[1].deg, 5);
        EXPECT_EQ(m.f[3].deg, 5);
        EXPECT_EQ(m.f[4].deg, 5);
        EXPECT_TRUE(UVsFollowPositions(m));
        EXPECT_FALSE(m.GetFlag(MN_MESH_VERTS_ORDERED));
        if (splitStart) {
            EXPECT_NE(m.v[4].GetFlag(MN_DEAD), m.v[12].GetFlag(MN_DEAD));
        }
    }
}

TEST(PolyMeshValidationHelper, FacesThatAreNotCollapsedAreLeftAlone)
{
    struct Case {
        const char* what;
        std::vector<std::array<float, 3>> points;
        std::vector<int> face;
    };
    const std::vector<Case> cases = {
        {"all edges zero length", {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}}, {0, 1, 2}},
        {"a sound triangle", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {0, 1, 2}},
        {"a thin triangle beyond the collinearity angle", {{0, 0, 0}, {2, 0, 0}, {1, 0.1f, 0}}, {0, 1, 2}},
        {"one side only", {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {2, 1, 0}}, {0, 1, 2, 3}},
    };
    for (const Case& c : cases) {
        MNMesh m;
        m.setNumVerts(static_cast<int>(c.points.size()));
        for (int i = 0; i < m.VNum(); ++i)
            m.P(i) = Pts({c.points[static_cast<std::size_t>(i)]})[0];
        m.NewFace(static_cast<int>(c.face.size()), c.face.data());
        m.FillInMesh();
        const MNMesh before = m;
        PolyMeshValidationHelper helper(m, 0, 0.001f);
        EXPECT_FALSE(helper.RemoveCollapsedConnectingFaces()) << c.what;
        EXPECT_TRUE(m == before) << c.what;
    }
}

TEST(PolyMeshValidationHelper, CollinearRunsOfAFace)
{
    // A face with one run of three edges along +x, and one with two runs along +x.
    MNMesh m = fixtures::makeF({{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}, {3, 1, 0}, {0, 1, 0},
                                {4, 0, 0}, {5, 0, 0}, {5, 1, 0}, {6, 1, 0}, {7, 1, 0}, {7, 2, 0}},
                               {{0, 1, 2, 3, 4, 5}, {6, 7, 8, 9, 10, 11}});
    m.FillInMesh();
    PolyMeshValidationHelper helper(m, 0, 0.001f);
    Tab<int> edges;
    Tab<float> start, end;
    helper.FindCollinearFaceEdgeSequence(edges, start, end, 0, Point3(1, 0, 0), Point3(0, 0, 0), 3.0f, false, false);
    ASSERT_EQ(edges.Count(), 3);
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(edges[k], m.f[0].edg[k]);
        EXPECT_FLOAT_EQ(start[k], k / 3.0f);
        EXPECT_FLOAT_EQ(end[k], (k + 1) / 3.0f);
    }
    // Clipped to the parameters (0, 1) of a shorter scale: only the first edge overlaps.
    Tab<int> clipped;
    Tab<float> s2, e2;
    helper.FindCollinearFaceEdgeSequence(clipped, s2, e2, 0, Point3(1, 0, 0), Point3(0, 0, 0), 1.0f, false, true);
    ASSERT_EQ(clipped.Count(), 1);
    // Border only: every edge of a lone face is open.
    Tab<int> border;
    helper.FindCollinearFaceEdgeSequence(border, s2, e2, 0, Point3(1, 0, 0), Point3(0, 0, 0), 3.0f, true, false);
    EXPECT_EQ(border.Count(), 3);
    // Three edges in a row along the x axis, then up and back.
    Tab<int> none;
    Tab<float> s3, e3;
    MNMesh two = fixtures::makeF({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {2, 1, 0}, {3, 1, 0}, {3, 0, 0},
                                  {4, 0, 0}, {4, 2, 0}},
                                 {{0, 1, 5, 6, 7}});
    two.FillInMesh();
    PolyMeshValidationHelper h2(two, 0, 0.001f);
    h2.FindCollinearFaceEdgeSequence(none, s3, e3, 0, Point3(1, 0, 0), Point3(0, 0, 0), 4.0f, false, false);
    EXPECT_EQ(none.Count(), 3); // 0->1, 1->5, 5->6: one run along the x axis
    MNMesh split = fixtures::makeF({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {2, 1, 0}, {2, 0, 0}, {3, 0, 0}, {3, 2, 0}},
                                   {{0, 1, 2, 3, 4, 5, 6}});
    split.FillInMesh();
    PolyMeshValidationHelper h3(split, 0, 0.001f);
    Tab<int> twoRuns;
    h3.FindCollinearFaceEdgeSequence(twoRuns, s3, e3, 0, Point3(1, 0, 0), Point3(0, 0, 0), 3.0f, false, false);
    EXPECT_EQ(twoRuns.Count(), 0); // 0->1 and 4->5 lie on the line, apart: two runs give nothing
}

TEST(PolyMeshValidationHelper, BuildingBlocksEdgeCases)
{
    // ReplaceVertex of two vertices joined by an edge: false, nothing changes.
    {
        MNMesh m = fixtures::grid(2);
        m.FillInMesh();
        const MNMesh before = m;
        PolyMeshValidationHelper h(m, 0, 0.001f);
        EXPECT_FALSE(h.ReplaceVertex(0, 1));
        EXPECT_TRUE(m == before);
        // Vertices that share no edge: the removed one dies and its faces and edges take the kept one.
        EXPECT_TRUE(h.ReplaceVertex(0, 8));
        EXPECT_TRUE(m.v[8].GetFlag(MN_DEAD));
        EXPECT_EQ(m.f[3].vtx[2], 0);
        for (int ee : m.vedg[8])
            EXPECT_TRUE(m.e[ee].v1 == 0 || m.e[ee].v2 == 0);
    }
    // RemoveHiddenFaces on a face whose edges all border other faces: no edge dies, each loses the face,
    // the shared vertices stay.
    {
        MNMesh m = fixtures::grid(3);
        m.FillInMesh();
        m.f[4].SetFlag(MN_HIDDEN);
        PolyMeshValidationHelper h(m, 4, 0.001f);
        Tab<int> list;
        int f = 4;
        list.Append(1, &f);
        int visible = 0;
        list.Append(1, &visible); // not hidden: untouched
        EXPECT_TRUE(h.RemoveHiddenFaces(list));
        EXPECT_TRUE(m.f[4].GetFlag(MN_DEAD));
        EXPECT_FALSE(m.f[0].GetFlag(MN_DEAD));
        for (int k = 0; k < 4; ++k) {
            const MNEdge& e = m.e[m.f[4].edg[k]];
            EXPECT_FALSE(e.GetFlag(MN_DEAD));
            EXPECT_NE(e.f1, 4);
            EXPECT_EQ(e.f2, -1);
            EXPECT_FALSE(m.v[m.f[4].vtx[k]].GetFlag(MN_DEAD));
        }
        EXPECT_EQ(topocheck::Faults(m), "");
        EXPECT_FALSE(h.RemoveHiddenFaces(list)); // already dead
    }
    // RemoveHiddenFaces beside faces that disagree on orientation: every edge left takes its ends in the
    // order its remaining face runs them, whichever way that face runs it.
    for (const int flipped : {1, 3, 5, 7}) {
        SCOPED_TRACE(flipped);
        MNMesh m = fixtures::grid(3);
        MNFace& face = m.f[flipped];
        for (int a = 0, b = face.deg - 1; a < b; ++a, --b)
            std::swap(face.vtx[a], face.vtx[b]);
        m.FillInMesh();
        m.f[4].SetFlag(MN_HIDDEN);
        PolyMeshValidationHelper h(m, 4, 0.001f);
        Tab<int> list;
        int f = 4;
        list.Append(1, &f);
        EXPECT_TRUE(h.RemoveHiddenFaces(list));
        for (int ee = 0; ee < m.ENum(); ++ee) {
            const MNEdge& e = m.e[ee];
            if (e.GetFlag(MN_DEAD) || e.f1 < 0)
                continue;
            const MNFace& first = m.f[e.f1];
            bool runs = false;
            for (int k = 0; k < first.deg; ++k)
                runs = runs || (first.edg[k] == ee && first.vtx[k] == e.v1 && first.vtx[(k + 1) % first.deg] == e.v2);
            EXPECT_TRUE(runs) << "edge " << ee << " of face " << e.f1;
        }
    }
    // RemoveHiddenFaces on a lone face: its edges and vertices die.
    {
        MNMesh m = fixtures::makeF({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}});
        m.FillInMesh();
        m.f[0].SetFlag(MN_HIDDEN);
        PolyMeshValidationHelper h(m, 0, 0.001f);
        Tab<int> list;
        int f = 0;
        list.Append(1, &f);
        EXPECT_TRUE(h.RemoveHiddenFaces(list));
        for (int i = 0; i < 3; ++i) {
            EXPECT_TRUE(m.e[i].GetFlag(MN_DEAD));
            EXPECT_TRUE(m.v[i].GetFlag(MN_DEAD));
        }
    }
    // WeldZeroLengthEdges: an edge without faces has no limit and is never welded; a zero-length edge
    // between faces is.
    {
        MNMesh m = fixtures::makeF({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {1, 1, 0}, {0, 1, 0}, {5, 5, 5}, {5, 5, 5}},
                                   {{0, 1, 2, 3, 4}});
        m.FillInMesh();
        const int wire = m.ENum();
        m.setNumEdges(wire + 1);
        m.e[wire].v1 = 5;
        m.e[wire].v2 = 6;
        m.vedg[5].Append(1, &wire);
        m.vedg[6].Append(1, &wire);
        const int zero = m.f[0].edg[2];
        PolyMeshValidationHelper h(m, 0, 0.001f);
        h.WeldZeroLengthEdges({wire, zero}, true);
        EXPECT_FALSE(m.e[wire].GetFlag(MN_DEAD));
        EXPECT_TRUE(m.e[zero].GetFlag(MN_DEAD));
        EXPECT_EQ(m.f[0].deg, 4);
    }
    // A spur whose two edges border faces on both sides is no spur; a face walking out along an open
    // edge and back is one.
    {
        MNMesh m = fixtures::grid(2);
        m.FillInMesh();
        const MNMesh before = m;
        PolyMeshValidationHelper h(m, 0, 0.001f);
        Tab<int> all;
        for (int i = 0; i < m.FNum(); ++i)
            all.Append(1, &i);
        h.RemoveSpurEdges(all);
        EXPECT_TRUE(m == before);

        MNMesh s = fixtures::makeF({{0, 0, 0}, {2, 0, 0}, {2, 2, 0}, {0, 2, 0}, {1, 1, 0}}, {{0, 1, 2, 4, 2, 3}});
        s.FillInMesh();
        PolyMeshValidationHelper hs(s, 0, 0.001f);
        Tab<int> one;
        int f = 0;
        one.Append(1, &f);
        hs.RemoveSpurEdges(one);
        EXPECT_EQ(s.f[0].deg, 4);
        EXPECT_TRUE(s.v[4].GetFlag(MN_DEAD));
    }
}

TEST(PolyMeshValidationHelper, InsertVertexInEdgeSplitsFaceMapsAndNormals)
{
    for (bool atSecondEnd : {true, false}) {
        MNMesh m = fixtures::makeF({{0, 0, 0}, {4, 0, 0}, {0, 4, 0}, {1, 0, 0}}, {{0, 1, 2}});
        m.InitMap(1);
        m.SpecifyNormals();
        MNNormalSpec& spec = *m.GetSpecifiedNormals();
        spec.SetNumFaces(1);
        spec.Face(0).SetDegree(3);
        spec.SetNormal(0, 0, Point3(1, 0, 0));
        spec.SetNormal(0, 1, Point3(0, 1, 0));
        spec.Face(0).SetNormalID(2, -1);
        m.FillInMesh();
        const int edge = m.f[0].edg[0]; // 0 -> 1
        PolyMeshValidationHelper h(m, 0, 0.001f);
        const int added = h.InsertVertexInEdge(edge, 3, atSecondEnd);
        ASSERT_EQ(added, 3);
        EXPECT_EQ(m.f[0].deg, 4);
        EXPECT_EQ(m.f[0].vtx[1], 3);
        EXPECT_EQ(topocheck::Faults(m), "");
        EXPECT_EQ(m.e[edge].v1, atSecondEnd ? 0 : 3);
        // The UV at the new corner lies a quarter along the edge, as the vertex does.
        EXPECT_TRUE(UVsFollowPositions(m));
        // Both neighbouring corners were specified: the new corner gets their normalised mix.
        const MNNormalFace& nf = spec.Face(0);
        ASSERT_EQ(nf.GetDegree(), 4);
        EXPECT_TRUE(nf.GetSpecified(1));
        const Point3 n = spec.Normal(nf.GetNormalID(1));
        EXPECT_NEAR(n.x, 0.75f / std::sqrt(0.625f), 1e-5f);
        EXPECT_NEAR(n.y, 0.25f / std::sqrt(0.625f), 1e-5f);
        // Between a specified corner and the unspecified one nothing is made up.
        const int mid = m.NewVert(Point3(2, 2, 0));
        ASSERT_GE(h.InsertVertexInEdge(m.f[0].edg[2], mid, true), 0);
        EXPECT_EQ(m.f[0].vtx[3], mid);
        EXPECT_FALSE(nf.GetSpecified(3));
        EXPECT_EQ(nf.GetNormalID(3), -1);
        EXPECT_EQ(topocheck::Faults(m), "");
    }
    MNMesh m = fixtures::makeF({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}});
    m.FillInMesh();
    PolyMeshValidationHelper h(m, 0, 0.001f);
    EXPECT_EQ(h.InsertVertexInEdge(99, 0, true), -1);
    EXPECT_EQ(h.InsertVertexInEdge(0, 99, true), -1);
}
