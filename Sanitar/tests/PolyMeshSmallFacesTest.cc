// Small faces of a polygon mesh: the search and its three repairs on small meshes.
#include "Sanitar/PolyMeshChecks.h"

#include "MeshFixtures.h"
#include "TopologyCheck.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {
const float kAngle = 0.34906584f; // 20 degrees

// A large triangle A B C (0, 1, 2) around a tiny triangle a b c (3, 4, 5) near its centre, joined by three
// quads; faces: 0 tiny, 1..3 the ring.
MNMesh TinyTriangleInRing(float size)
{
    const float x = 1.0f, y = 0.6f;
    MNMesh m = fixtures::makeF({{0, 0, 0}, {2, 0, 0}, {1, 2, 0}, {x, y - size, 0}, {x + size, y + size, 0},
                                {x - size, y + size, 0}},
                              {{3, 4, 5}, {0, 1, 4, 3}, {1, 2, 5, 4}, {2, 0, 3, 5}});
    m.FillInMesh();
    return m;
}

int CountOf(const MeshValidationResultList& r, ErrorType t)
{
    int n = 0;
    for (const MeshValidationResult& x : r)
        n += x.errorType == t;
    return n;
}
} // namespace

TEST(PolyMeshSmallFaces, TinyTriangleWithAllEdgesShortCollapsesToItsCentroid)
{
    MNMesh m = TinyTriangleInRing(1e-4f);
    Point3 centre = (m.P(3) + m.P(4) + m.P(5)) / 3.0f;
    EXPECT_EQ(CountSmallFaceEdges(m, 0, 0.001f), 3);
    MeshValidationResultList r;
    FindAndFlagSmallFaces(m, false, 0.001f, kAngle, r);
    ASSERT_EQ(r.size(), 1u);
    MeshValidationResult expected = MeshValidationResult::Face(ErrorType::FaceSmall, 0);
    EXPECT_EQ(r[0], expected);
    EXPECT_TRUE(m.f[0].GetFlag(MN_DEAD));
    // The first weld leaves the triangle with two corners, which kills it: the two corners left stand at
    // the centroid.
    int alive = 0;
    for (int w = 3; w < 6; ++w)
        if (!m.v[w].GetFlag(MN_DEAD)) {
            ++alive;
            EXPECT_EQ(m.P(w), centre);
        }
    EXPECT_EQ(alive, 2);
    EXPECT_EQ(topocheck::Faults(m), "");
}

TEST(PolyMeshSmallFaces, SliverWithLongEdgesGoesThroughTheCollapsedFaceRepair)
{
    // Two strips with a crack between them closed by a zero-width triangle (face 3): the lower strip's top
    // has corners at x = 0, 1.5, 3 (vertices 3, 4, 5), the upper strip's bottom runs from 3 to 5 at once.
    // Its area is zero, its edges long. (A zero-width polygon of more corners fails the planarity test:
    // its triangles have no normal.)
    MNMesh m = fixtures::makeF({{0, -1, 0}, {3, -1, 0}, {1.5f, -1, 0}, {0, 0, 0}, {1.5f, 0, 0}, {3, 0, 0},
                                {0, 1, 0}, {3, 1, 0}},
                               {{0, 2, 4, 3}, {2, 1, 5, 4}, {3, 5, 7, 6}, {3, 4, 5}});
    m.FillInMesh();
    EXPECT_LT(CountSmallFaceEdges(m, 3, 0.001f), 3);
    MeshValidationResultList r;
    FindAndFlagSmallFaces(m, false, 0.001f, kAngle, r);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].faceIndex, 3);
    EXPECT_FALSE(r[0].flag);
    EXPECT_TRUE(m.f[3].GetFlag(MN_DEAD));
    for (int v = 0; v < m.VNum(); ++v)
        EXPECT_FALSE(m.v[v].GetFlag(MN_DEAD)) << v; // stitched, not collapsed: nothing moved or died
    EXPECT_EQ(m.P(4), Point3(1.5f, 0.0f, 0.0f));
    EXPECT_EQ(m.f[2].deg, 5); // the upper quad took the middle vertex
    EXPECT_EQ(topocheck::Faults(m), "");
    EXPECT_EQ(topocheck::OpenEdges(m), 7); // the outer border: 2 below, 1 above, 2 on each side
}

TEST(PolyMeshSmallFaces, LoneFaceDiesWithTheCornersNothingElseUses)
{
    // Faces 0 and 1 share an edge; face 2 touches face 1 only at vertex 2; face 3 is tiny and apart.
    MNMesh m = fixtures::makeF({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {2, 2, 0}, {1.0001f, 1, 0},
                                {1, 1.0001f, 0}, {9, 9, 0}, {9.0001f, 9, 0}, {9, 9.0001f, 0}},
                               {{0, 1, 2}, {0, 2, 3}, {2, 5, 6}, {7, 8, 9}});
    m.FillInMesh();
    MeshValidationResultList r;
    FindAndFlagSmallFaces(m, false, 0.001f, kAngle, r);
    ASSERT_EQ(r.size(), 2u);
    for (const MeshValidationResult& x : r) {
        EXPECT_EQ(x.errorType, ErrorType::FaceSmall);
        EXPECT_TRUE(x.flag);
    }
    EXPECT_EQ(r[0].faceIndex, 2);
    EXPECT_EQ(r[1].faceIndex, 3);
    EXPECT_TRUE(m.f[2].GetFlag(MN_DEAD));
    EXPECT_TRUE(m.f[3].GetFlag(MN_DEAD));
    EXPECT_FALSE(m.v[2].GetFlag(MN_DEAD)); // still a corner of faces 0 and 1
    for (int w : {5, 6, 7, 8, 9})
        EXPECT_TRUE(m.v[w].GetFlag(MN_DEAD)) << w;
}

TEST(PolyMeshSmallFaces, SearchRulesAsATable)
{
    // A row of three faces: a middle face of width w between two 2 x 1 rectangles; with ratio 0.5 the
    // middle face is small up to area 1 (the limit included).
    struct Case {
        const char* what;
        float width;
        float lift; // z of the middle face's far corner: a fold beyond the planarity angle
        bool small;
    };
    const std::vector<Case> cases = {
        {"exactly at the limit", 1.0f, 0.0f, true},
        {"just above", 1.01f, 0.0f, false},
        {"well below", 0.25f, 0.0f, true},
        {"small but folded", 0.25f, 1.0f, false},
    };
    for (const Case& c : cases) {
        const float x1 = 2.0f, x2 = 2.0f + c.width, x3 = x2 + 2.0f;
        MNMesh m = fixtures::makeF({{0, 0, 0}, {x1, 0, 0}, {x2, 0, 0}, {x3, 0, 0}, {0, 1, 0}, {x1, 1, 0},
                                    {x2, 1, c.lift}, {x3, 1, 0}},
                                  {{0, 1, 5, 4}, {1, 2, 6, 5}, {2, 3, 7, 6}});
        m.FillInMesh();
        MeshValidationResultList r;
        FindAndFlagSmallFaces(m, true, 0.5f, kAngle, r);
        EXPECT_EQ(CountOf(r, ErrorType::FaceSmall) == 1 && r[0].faceIndex == 1, c.small) << c.what;
        EXPECT_EQ(r.size(), c.small ? 1u : 0u) << c.what;
    }
}

TEST(PolyMeshSmallFaces, DetectOnlyOrNotFilledInReportsWithoutChanging)
{
    for (bool fill : {true, false}) {
        MNMesh m = TinyTriangleInRing(1e-4f);
        if (!fill)
            m.ClearFlag(MN_MESH_FILLED_IN);
        const MNMesh before = m;
        MeshValidationResultList r;
        FindAndFlagSmallFaces(m, fill, 0.001f, kAngle, r);
        EXPECT_EQ(r.size(), 1u);
        EXPECT_TRUE(m == before);
    }
}

TEST(PolyMeshSmallFaces, FacesWithBadCornersTakeNoPart)
{
    MNMesh m = TinyTriangleInRing(1e-4f);
    const int bad[] = {0, 1, 77};
    m.NewFace(3, bad);
    MeshValidationResultList r;
    FindAndFlagSmallFaces(m, true, 0.001f, kAngle, r);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].faceIndex, 0);
}

TEST(PolyMeshSmallFaces, ReferenceRoundedAboveTheLargestAreaStillReports)
{
    // Three neighbours of area A: their float mean rounds one step above A, so a middle face of half that
    // mean is small with ratio 0.5 although it exceeds half the largest area in the mesh.
    const float A = 0x1.b3df44p+0f;
    const float reference = (A + A + A) / 3.0f;
    const float P = reference * 0.5f;
    ASSERT_GT(P, A * 0.5f);
    // Middle triangle p0 p1 p2 (area P) and one triangle on each of its edges, each of area A: the two
    // on the short sides exactly, the one on the long side through a corner offset whose rounded area is A.
    float h = -A / P;
    for (float c : {std::nextafter(h, 0.0f), h, std::nextafter(h, -4.0f)})
        if (static_cast<float>(2.0 * P * -static_cast<double>(c)) == 2.0f * A)
            h = c;
    ASSERT_EQ(static_cast<float>(2.0 * P * -static_cast<double>(h)), 2.0f * A);
    MNMesh m = fixtures::makeF({{0, 0, 0}, {1, 0, 0}, {0, 2 * P, 0}, {0.5f, -2 * A, 0}, {1, 2 * A, 0}, {h, P, 0}},
                              {{0, 1, 2}, {1, 0, 3}, {2, 1, 4}, {0, 2, 5}});
    m.FillInMesh();
    MeshValidationResultList r;
    FindAndFlagSmallFaces(m, true, 0.5f, kAngle, r);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].faceIndex, 0);
    EXPECT_EQ(r[0].errorType, ErrorType::FaceSmall);
}
