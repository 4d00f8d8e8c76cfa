// Zero-area map faces on a grid whose UVs are its positions.
#include "Sanitar/PolyMeshUVChecks.h"

#include "Sanitar/PolyMeshChecks.h"

#include "MeshFixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace {
const float kAngle = 0.34906584f;

// A 4 x 4 grid of quads; channel 1 holds the positions as UVs, with private map vertices per face so
// that collapsing one face's UVs leaves its neighbours' areas alone.
MNMesh UVGrid()
{
    MNMesh m = fixtures::grid(4);
    m.SetMapNum(2);
    MNMap& map = *m.M(1);
    map.ClearFlag(MN_DEAD);
    map.setNumVerts(4 * m.FNum());
    map.setNumFaces(m.FNum());
    for (int i = 0; i < m.FNum(); ++i) {
        int tv[4];
        for (int k = 0; k < 4; ++k) {
            tv[k] = 4 * i + k;
            map.v[tv[k]] = m.P(m.f[i].vtx[k]);
        }
        map.f[i].MakePoly(4, tv);
    }
    // Faces 5 and 6 share their common edge's map vertices.
    map.f[6].tv[0] = map.f[5].tv[1];
    map.f[6].tv[3] = map.f[5].tv[2];
    return m;
}

float Area(const MNMesh& m, int f) { return PolyMeshUVFaceNormal(*m.M(1), f).Length() * 0.5f; }
} // namespace

TEST(PolyMeshZeroAreaUVs, NormalIsTwiceTheSignedArea)
{
    MNMesh m = UVGrid();
    EXPECT_FLOAT_EQ(PolyMeshUVFaceNormal(*m.M(1), 0).z, 2.0f);
    EXPECT_FLOAT_EQ(PolyMeshUVFaceNormal(*m.M(1), 0).x, 0.0f);
}

TEST(PolyMeshZeroAreaUVs, PointAndLineCollapsesAreReportedAndInflated)
{
    MNMesh m = UVGrid();
    MNMap& map = *m.M(1);
    // Face 5: every corner on one point. Face 10: corners on a line of constant U.
    for (int k = 0; k < 4; ++k)
        map.v[map.f[5].tv[k]] = Point3(1.5f, 1.5f, 0.0f);
    for (int k = 0; k < 4; ++k)
        map.v[map.f[10].tv[k]].x = 2.25f;
    // Face 12 collapsed too but folded in space by more than the angle: not reported.
    for (int k = 0; k < 4; ++k)
        map.v[map.f[12].tv[k]] = Point3(0.5f, 3.5f, 0.0f);
    m.P(m.f[12].vtx[2]).z = 2.0f; // the corner off the fan's first diagonal
    m.InitMap(0); // channel 0 never takes part
    for (int k = 0; k < m.M(0)->numv; ++k)
        m.M(0)->v[k] = Point3(0.0f, 0.0f, 0.0f);

    const MNMesh before = m;
    MeshValidationResultList r;
    CheckPolyMeshZeroAreaUVFaces(m, true, r, kAngle);
    EXPECT_EQ(r, (MeshValidationResultList{MeshValidationResult::Face(ErrorType::MapFaceZeroArea, 5, 1),
                                           MeshValidationResult::Face(ErrorType::MapFaceZeroArea, 10, 1)}));
    EXPECT_TRUE(m == before);

    MeshValidationResultList fixed;
    CheckPolyMeshZeroAreaUVFaces(m, false, fixed, kAngle);
    EXPECT_EQ(fixed, r); // no Unknown
    const MNMap& after = *m.M(1);
    EXPECT_EQ(after.numv, before.M(1)->numv + 8);
    for (int f : {5, 10})
        EXPECT_GE(Area(m, f), 1.4210855e-14f) << f;
    // The point-collapsed face lies on a circle of radius 0.00075 around its point.
    for (int k = 0; k < 4; ++k) {
        Point3 d = after.v[after.f[5].tv[k]] - Point3(1.5f, 1.5f, 0.0f);
        EXPECT_NEAR(d.Length(), 0.00075f, 1e-6f) << k;
    }
    // Every other map face and every old map vertex is bit-identical.
    for (int f = 0; f < m.FNum(); ++f) {
        if (f != 5 && f != 10) {
            EXPECT_TRUE(after.f[f] == before.M(1)->f[f]) << f;
        }
    }
    EXPECT_EQ(std::memcmp(after.v, before.M(1)->v, sizeof(UVVert) * static_cast<std::size_t>(before.M(1)->numv)), 0);
    MeshValidationResultList again;
    CheckPolyMeshZeroAreaUVFaces(m, true, again, kAngle);
    EXPECT_TRUE(again.empty());
}

TEST(PolyMeshZeroAreaUVs, NoFacesOrNoChannelAboveZeroGiveNothing)
{
    MNMesh empty;
    empty.SetMapNum(3);
    MeshValidationResultList r;
    CheckPolyMeshZeroAreaUVFaces(empty, false, r, kAngle);
    MNMesh m = fixtures::grid(2);
    m.InitMap(0);
    for (int k = 0; k < m.M(0)->numv; ++k)
        m.M(0)->v[k] = Point3(0.0f, 0.0f, 0.0f);
    CheckPolyMeshZeroAreaUVFaces(m, false, r, kAngle);
    EXPECT_TRUE(r.empty());
}

TEST(PolyMeshZeroAreaUVs, VertexFaceListsHoldEveryLiveUser)
{
    MNMesh m = UVGrid();
    m.f[6].SetFlag(MN_DEAD);
    std::vector<std::vector<int>> lists;
    BuildUVVertexFaces(lists, m, 1);
    ASSERT_EQ(lists.size(), static_cast<std::size_t>(m.M(1)->numv));
    EXPECT_EQ(lists[static_cast<std::size_t>(m.M(1)->f[5].tv[1])], (std::vector<int>{5}));
    EXPECT_EQ(lists[0], (std::vector<int>{0}));
    BuildUVVertexFaces(lists, m, 7);
    EXPECT_TRUE(lists.empty());
}

TEST(PolyMeshZeroAreaUVs, TrianglesAtTheThresholdDeadFacesAndMapFacesPastTheMesh)
{
    // Four separate triangles; map face i has corners (0,0) (a,0) (0,b) shifted by i, so UV area ab/2.
    struct Case {
        const char* what;
        float a, b;
        bool dead;
        bool reported;
    };
    const std::vector<Case> cases = {
        {"area 2^-47, below", 0x1p-23f, 0x1p-23f, false, true},
        {"area 2^-46, the threshold itself", 0x1p-23f, 0x1p-22f, false, false},
        {"collapsed but dead", 0.0f, 0.0f, true, false},
        {"a normal triangle", 1.0f, 1.0f, false, false},
    };
    MNMesh m = fixtures::makeF({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {2, 0, 0}, {3, 0, 0}, {2, 1, 0}, {4, 0, 0},
                                {5, 0, 0}, {4, 1, 0}, {6, 0, 0}, {7, 0, 0}, {6, 1, 0}},
                              {{0, 1, 2}, {3, 4, 5}, {6, 7, 8}, {9, 10, 11}});
    m.FillInMesh();
    m.SetMapNum(2);
    MNMap& map = *m.M(1);
    map.ClearFlag(MN_DEAD);
    // One map face more than the mesh has faces, collapsed: it has no face to be flat, so it is not reported.
    map.setNumVerts(3 * (m.FNum() + 1));
    map.setNumFaces(m.FNum() + 1);
    for (int i = 0; i <= m.FNum(); ++i) {
        const Case& c = i < m.FNum() ? cases[static_cast<std::size_t>(i)] : cases[2];
        const float x = static_cast<float>(i);
        map.v[3 * i] = Point3(x, 0.0f, 0.0f);
        map.v[3 * i + 1] = Point3(x + c.a, 0.0f, 0.0f);
        map.v[3 * i + 2] = Point3(x, c.b, 0.0f);
        const int tv[3] = {3 * i, 3 * i + 1, 3 * i + 2};
        map.f[i].MakePoly(3, tv);
        if (i < m.FNum() && c.dead)
            m.f[i].SetFlag(MN_DEAD);
    }
    MeshValidationResultList r;
    CheckPolyMeshZeroAreaUVFaces(m, true, r, kAngle);
    MeshValidationResultList expected;
    for (int i = 0; i < m.FNum(); ++i)
        if (cases[static_cast<std::size_t>(i)].reported)
            expected.push_back(MeshValidationResult::Face(ErrorType::MapFaceZeroArea, i, 1));
    EXPECT_EQ(r, expected);
}
