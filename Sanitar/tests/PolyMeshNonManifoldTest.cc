// Non-manifold detection and splitting on small polygon meshes.
#include "Sanitar/PolyMeshNonManifold.h"

#include "MeshFixtures.h"
#include "TopologyCheck.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace {
// Two triangles meeting only at vertex 0.
MNMesh BowTie()
{
    return fixtures::makeF({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {-1, 0, 0}, {-1, -1, 0}}, {{0, 1, 2}, {0, 3, 4}});
}
// Three triangles on the edge 0-1.
MNMesh Fin()
{
    return fixtures::makeF({{0, 0, 0}, {1, 0, 0}, {0.5f, 1, 0}, {0.5f, -1, 0}, {0.5f, 0, 1}},
                           {{0, 1, 2}, {1, 0, 3}, {0, 1, 4}});
}

int MaxFacesOnAnEdge(const MNMesh& m)
{
    std::vector<int> count(static_cast<std::size_t>(m.ENum()), 0);
    for (int f = 0; f < m.FNum(); ++f)
        if (!m.f[f].GetFlag(MN_DEAD))
            for (int k = 0; k < m.f[f].deg; ++k)
                ++count[static_cast<std::size_t>(m.f[f].edg[k])];
    int most = 0;
    for (int c : count)
        most = std::max(most, c);
    return most;
}
} // namespace

TEST(PolyMeshNonManifold, BowTieVertexIsSplitIntoACopy)
{
    MNMesh m = BowTie();
    m.FillInMesh();
    MNMesh before = m;
    const MeshValidationResult earlier = MeshValidationResult::Make(ErrorType::Unknown);
    MeshValidationResultList r = {earlier};
    FindAndSplitNonManifoldVerticesAndEdges(m, true, r);
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0], earlier);
    EXPECT_EQ(r[1], MeshValidationResult::Vertex(ErrorType::VertexNonManifold, 0));
    EXPECT_TRUE(m == before);

    m.v[0].SetFlag(MN_SEL);
    MeshValidationResultList fixed;
    FindAndSplitNonManifoldVerticesAndEdges(m, false, fixed);
    EXPECT_EQ(fixed, MeshValidationResultList(r.begin() + 1, r.end()));
    ASSERT_EQ(m.VNum(), 6);
    EXPECT_EQ(m.P(5), m.P(0));
    EXPECT_EQ(m.v[5].flags, m.v[0].flags);
    EXPECT_EQ(m.f[0].vtx[0], 0);
    EXPECT_EQ(m.f[1].vtx[0], 5);
    EXPECT_EQ(topocheck::Faults(m), "");
    EXPECT_TRUE(m.GetFlag(MN_MESH_FILLED_IN) && m.GetFlag(MN_MESH_VERTS_ORDERED));
    MeshValidationResultList again;
    FindAndSplitNonManifoldVerticesAndEdges(m, true, again);
    EXPECT_TRUE(again.empty());
}

TEST(PolyMeshNonManifold, FinEdgeIsCountedWithoutIndicesAndSplit)
{
    MNMesh m = Fin();
    m.FillInMesh();
    MeshValidationResultList r;
    FindAndSplitNonManifoldVerticesAndEdges(m, true, r);
    int edges = 0;
    for (const MeshValidationResult& x : r)
        if (x.errorType == ErrorType::MeshEdgeNonManifold) {
            ++edges;
            EXPECT_EQ(x, MeshValidationResult::Make(ErrorType::MeshEdgeNonManifold));
        }
    EXPECT_EQ(edges, 1);
    MeshValidationResultList fixed;
    FindAndSplitNonManifoldVerticesAndEdges(m, false, fixed);
    EXPECT_EQ(fixed, r);
    EXPECT_LE(MaxFacesOnAnEdge(m), 2);
    EXPECT_EQ(topocheck::Faults(m), "");
    MeshValidationResultList again;
    FindAndSplitNonManifoldVerticesAndEdges(m, true, again);
    EXPECT_TRUE(again.empty());
}

TEST(PolyMeshNonManifold, ManifoldMeshesAndRebuilds)
{
    // Filled in and manifold: nothing recorded, nothing rebuilt.
    {
        MNMesh m = fixtures::cube();
        m.FillInMesh();
        m.e[3].SetFlag(MN_SEL);
        const MNMesh before = m;
        MeshValidationResultList r;
        FindAndSplitNonManifoldVerticesAndEdges(m, false, r);
        EXPECT_TRUE(r.empty());
        EXPECT_TRUE(m == before);
    }
    // Not filled in: the edges and fans are built from the host's answers.
    {
        MNMesh m = fixtures::cube();
        MeshValidationResultList r;
        FindAndSplitNonManifoldVerticesAndEdges(m, false, r);
        EXPECT_TRUE(r.empty());
        EXPECT_EQ(m.VNum(), 8);
        EXPECT_EQ(m.ENum(), 12);
        EXPECT_TRUE(m.GetFlag(MN_MESH_FILLED_IN) && m.GetFlag(MN_MESH_VERTS_ORDERED));
        EXPECT_EQ(topocheck::Faults(m), "");
        EXPECT_EQ(topocheck::OpenEdges(m), 0);
        for (int v = 0; v < 8; ++v)
            EXPECT_EQ(m.vedg[v].Count(), 3) << v;
    }
    // Dead faces take no part: a bow-tie whose second wing is dead is no defect; with a third face on the
    // fin's edge dead, neither is the fin.
    {
        MNMesh m = BowTie();
        m.f[1].SetFlag(MN_DEAD);
        MeshValidationResultList r;
        FindAndSplitNonManifoldVerticesAndEdges(m, false, r);
        EXPECT_TRUE(r.empty());
        EXPECT_EQ(m.vfac[0].Count(), 1);
        EXPECT_EQ(m.vfac[0][0], 0);
        // Vertices 3 and 4 were used by no live face: left for the isolated-vertex check.
        EXPECT_FALSE(m.v[3].GetFlag(MN_DEAD));
        MNMesh fin = Fin();
        fin.f[2].SetFlag(MN_DEAD);
        FindAndSplitNonManifoldVerticesAndEdges(fin, true, r);
        EXPECT_TRUE(r.empty());
    }
}

TEST(PolyMeshNonManifold, EdgeFlagsSurviveTheRebuildAndCopiesTakeTheirSources)
{
    // A bow-tie whose edges all carry flags: after the split each edge keeps its flags, the copy's edges
    // those of the edge between their sources.
    MNMesh m = BowTie();
    m.FillInMesh();
    for (int e = 0; e < m.ENum(); ++e)
        m.e[e].flags = MN_SEL | (0x10000u << (e % 2)) | (static_cast<DWORD>(e) << 20);
    auto flagsOf = [](const MNMesh& mesh, int a, int b) {
        for (int e = 0; e < mesh.ENum(); ++e)
            if ((mesh.e[e].v1 == a && mesh.e[e].v2 == b) || (mesh.e[e].v1 == b && mesh.e[e].v2 == a))
                return mesh.e[e].flags;
        return DWORD(0xffffffff);
    };
    const MNMesh before = m;
    MeshValidationResultList r;
    FindAndSplitNonManifoldVerticesAndEdges(m, false, r);
    ASSERT_EQ(m.VNum(), 6);
    EXPECT_EQ(flagsOf(m, 0, 1), flagsOf(before, 0, 1));
    EXPECT_EQ(flagsOf(m, 1, 2), flagsOf(before, 1, 2));
    EXPECT_EQ(flagsOf(m, 5, 3), flagsOf(before, 0, 3));
    EXPECT_EQ(flagsOf(m, 4, 5), flagsOf(before, 4, 0));
    EXPECT_EQ(flagsOf(m, 3, 4), flagsOf(before, 3, 4));
}

TEST(PolyMeshNonManifold, FacesDisagreeingOnOrientationAreJoinedAndNoDefect)
{
    // Two triangles on the edge 0-1, both running it 0 -> 1.
    MNMesh m = fixtures::makeF({{0, 0, 0}, {1, 0, 0}, {0.5f, 1, 0}, {0.5f, -1, 0}}, {{0, 1, 2}, {0, 1, 3}});
    MeshValidationResultList r;
    FindAndSplitNonManifoldVerticesAndEdges(m, false, r);
    EXPECT_TRUE(r.empty());
    EXPECT_EQ(m.VNum(), 4);
    ASSERT_EQ(m.ENum(), 5);
    const int shared = m.f[0].edg[0];
    EXPECT_EQ(m.f[1].edg[0], shared);
    EXPECT_EQ(m.e[shared].f1, 0);
    EXPECT_EQ(m.e[shared].f2, 1);
    // Each vertex lists every edge at it once.
    for (int v = 0; v < 4; ++v) {
        std::vector<int> listed(m.vedg[v].begin(), m.vedg[v].end()), expected;
        for (int e = 0; e < m.ENum(); ++e)
            if (m.e[e].v1 == v || m.e[e].v2 == v)
                expected.push_back(e);
        std::sort(listed.begin(), listed.end());
        EXPECT_EQ(listed, expected) << v;
    }
}
