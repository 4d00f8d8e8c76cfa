// The polygon validate and repair drivers: step order, skip rules and the rebuild.
#include "Sanitar/PolyMeshDrivers.h"

#include "MeshFixtures.h"
#include "TopologyCheck.h"

#include <ZendaSDK/Util.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace {
int Count(const MeshValidationResultList& r, ErrorType t)
{
    return static_cast<int>(std::count_if(r.begin(), r.end(), [&](const MeshValidationResult& x) { return x.errorType == t; }));
}

// A cube with a bow-tie wing on corner 0 (faces 6: 0 8 9) and an isolated vertex 10.
MNMesh CubeWithWingAndLoneVertex()
{
    return fixtures::makeF({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1},
                            {-1, -1, -1}, {-1, -0.5f, -1}, {5, 5, 5}},
                           {{0, 3, 2, 1}, {4, 5, 6, 7}, {0, 1, 5, 4}, {1, 2, 6, 5}, {2, 3, 7, 6}, {3, 0, 4, 7},
                            {0, 8, 9}});
}
} // namespace

TEST(PolyMeshDrivers, ValidateOrderAndSkipRules)
{
    ValidationOptions o;
    o.checkIfManifold = o.checkIsolatedVertices = true;
    MNMesh m = CubeWithWingAndLoneVertex();
    m.FillInMesh();
    const MNMesh before = m;
    MeshValidationResultList r(3, MeshValidationResult::Make(ErrorType::Unknown)); // emptied first
    EXPECT_TRUE(ValidatePolyMesh(o, m, r));
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0], MeshValidationResult::Vertex(ErrorType::VertexNonManifold, 0));
    EXPECT_EQ(r[1], MeshValidationResult::Vertex(ErrorType::MeshVertexIsolated, 10));
    EXPECT_TRUE(m == before);

    // An illegal face keeps the non-manifold check from running.
    const int bad[] = {1, 2, 99};
    m.NewFace(3, bad);
    EXPECT_TRUE(ValidatePolyMesh(o, m, r));
    EXPECT_EQ(Count(r, ErrorType::VertexNonManifold), 0);
    EXPECT_EQ(Count(r, ErrorType::FaceVertexIndexInvalid), 1);

    // All switches off: the optional checks stay silent.
    ValidationOptions off;
    MNMesh w = CubeWithWingAndLoneVertex();
    w.FillInMesh();
    EXPECT_TRUE(ValidatePolyMesh(off, w, r));
    EXPECT_TRUE(r.empty());
}

TEST(PolyMeshDrivers, ValidateReportsEveryCrossingPair)
{
    ValidationOptions o;
    o.checkSelfIntersections = true;
    MNMesh m = fixtures::makeF({{0, 0, 0}, {4, 0, 0}, {0, 4, 0}, {1, 1, -1}, {1, 1, 1}, {1.5f, 0.5f, 0},
                                {2, 1, -1}, {2, 1, 1}, {2.5f, 0.5f, 0}},
                               {{0, 1, 2}, {3, 4, 5}, {6, 7, 8}});
    m.FillInMesh();
    MeshValidationResultList r;
    DebugSink old = SetDebugSink([](const std::wstring&) {});
    ValidatePolyMesh(o, m, r);
    SetDebugSink(old);
    ASSERT_EQ(r.size(), 2u);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(r[static_cast<std::size_t>(i)].errorType, ErrorType::FaceSelfIntersect);
        EXPECT_EQ(r[static_cast<std::size_t>(i)].faceIndex, 0);
        EXPECT_EQ(r[static_cast<std::size_t>(i)].secondFaceIndex, i + 1);
        EXPECT_EQ(r[static_cast<std::size_t>(i)].mapChannel, -1);
    }
}

TEST(PolyMeshDrivers, RepairIsolatedVerticesKeptUnlessAsked)
{
    for (bool isolated : {false, true}) {
        SCOPED_TRACE(isolated);
        ValidationOptions o;
        o.checkIfManifold = true;
        o.checkIsolatedVertices = isolated;
        MNMesh m = CubeWithWingAndLoneVertex();
        m.FillInMesh();
        // A face with a repeated corner loses it to the null-edge repair, dies with two corners left and
        // leaves vertices 11 and 12 alone: removed and reported whatever the switch says.
        const int a = m.NewVert(Point3(7.0f, 7.0f, 7.0f)), b = m.NewVert(Point3(8.0f, 7.0f, 7.0f));
        const int nullFace[] = {a, a, b};
        m.NewFace(3, nullFace);
        m.FillInMesh();
        MeshValidationResultList r;
        EXPECT_TRUE(RepairPolyMesh(o, m, r));
        EXPECT_EQ(Count(r, ErrorType::FaceEdgeIsNull), 1);
        EXPECT_EQ(Count(r, ErrorType::VertexNonManifold), 1);
        std::vector<int> removed;
        for (const MeshValidationResult& x : r)
            if (x.errorType == ErrorType::MeshVertexIsolated)
                removed.push_back(x.vertexIndex);
        // Vertex 10 was isolated before the repair: removed only when asked.
        EXPECT_EQ(removed, isolated ? (std::vector<int>{10, a, b}) : (std::vector<int>{a, b}));
        // The split copy of corner 0 is appended; the removed vertices are collapsed away.
        EXPECT_EQ(m.VNum(), (isolated ? 10 : 11) + 1);
        EXPECT_TRUE(m.GetFlag(MN_MESH_FILLED_IN));
        EXPECT_EQ(topocheck::Faults(m), "");
        MeshValidationResultList again;
        ValidatePolyMesh(o, m, again);
        EXPECT_TRUE(again.empty()); // vertex 10, still isolated without the switch, is not looked for
    }
    // A vertex isolated before the repair survives unreported when the switch is off.
    ValidationOptions off;
    MNMesh m = CubeWithWingAndLoneVertex();
    m.FillInMesh();
    MeshValidationResultList r;
    RepairPolyMesh(off, m, r);
    EXPECT_TRUE(r.empty());
    EXPECT_EQ(m.VNum(), 11);
}

TEST(PolyMeshDrivers, RepairDropsMapChannelRecordsAndReportsEliminatedNullEdges)
{
    ValidationOptions o;
    MNMesh m = fixtures::cube();
    m.InitMap(1);
    m.M(1)->setNumFaces(3); // under-allocated: repaired, not reported
    const int nullFace[] = {0, 1, 1, 2};
    m.NewFace(4, nullFace);
    m.FillInMesh();
    MeshValidationResultList r;
    RepairPolyMesh(o, m, r);
    for (const MeshValidationResult& x : r)
        EXPECT_NE(static_cast<int>(x.errorType) >> 8, 1) << static_cast<int>(x.errorType);
    EXPECT_EQ(Count(r, ErrorType::FaceEdgeIsNull), 1);
    EXPECT_EQ(m.f[6].deg, 3);

    // Without the filled-in flag nothing is eliminated or reported.
    MNMesh n = fixtures::cube();
    n.NewFace(4, nullFace);
    n.ClearFlag(MN_MESH_FILLED_IN);
    RepairPolyMesh(o, n, r);
    EXPECT_EQ(Count(r, ErrorType::FaceEdgeIsNull), 0);
}

TEST(PolyMeshDrivers, RepairKeepsEdgeFlagsThroughTheRebuild)
{
    ValidationOptions o;
    o.checkIfManifold = true;
    MNMesh m = CubeWithWingAndLoneVertex();
    m.FillInMesh();
    auto edgeOf = [](const MNMesh& mesh, int a, int b) {
        for (int e = 0; e < mesh.ENum(); ++e)
            if ((mesh.e[e].v1 == a && mesh.e[e].v2 == b) || (mesh.e[e].v1 == b && mesh.e[e].v2 == a))
                return e;
        return -1;
    };
    m.e[edgeOf(m, 1, 2)].SetFlag(MN_SEL);
    m.e[edgeOf(m, 5, 6)].SetFlag(0x10000);
    m.e[edgeOf(m, 8, 9)].SetFlag(MN_SEL);
    MeshValidationResultList r;
    RepairPolyMesh(o, m, r);
    EXPECT_TRUE(m.e[edgeOf(m, 1, 2)].GetFlag(MN_SEL));
    EXPECT_TRUE(m.e[edgeOf(m, 5, 6)].GetFlag(0x10000));
    EXPECT_TRUE(m.e[edgeOf(m, 8, 9)].GetFlag(MN_SEL));
    EXPECT_FALSE(m.e[edgeOf(m, 2, 3)].GetFlag(MN_SEL));
}
