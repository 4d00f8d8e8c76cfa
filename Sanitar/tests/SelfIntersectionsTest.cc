// The self-intersection search on small meshes.
#include "Sanitar/SelfIntersections.h"

#include "MeshFixtures.h"

#include "Foundation/message.hh"

#include <ZendaSDK/Util.h>

#include <gtest/gtest.h>
#include <tbb/global_control.h>

#include <limits>
#include <string>
#include <vector>

namespace {
const double kCoplanar = 0.001, kRel = -0.005;

// Face 0 lies in z = 0; faces 1 and 2 are vertical triangles piercing it; face 3 stands apart, and face 4
// is face 3 moved to touch face 0's box only along one plane (x = 4) without meeting face 0.
MNMesh Pierced()
{
    return fixtures::makeF({{0, 0, 0}, {4, 0, 0}, {0, 4, 0},                      // 0 1 2
                            {1, 1, -1}, {1, 1, 1}, {1.5f, 0.5f, 0},               // 3 4 5
                            {2, 1, -1}, {2, 1, 1}, {2.5f, 0.5f, 0},               // 6 7 8
                            {9, 9, 9}, {10, 9, 9}, {9, 10, 9},                    // 9 10 11
                            {4, 4, -1}, {5, 4, 1}, {4, 5, 1}},                    // 12 13 14
                           {{0, 1, 2}, {3, 4, 5}, {6, 7, 8}, {9, 10, 11}, {12, 13, 14}});
}

Mesh ToTri(const MNMesh& m)
{
    Mesh tri;
    m.OutToTri(tri);
    return tri;
}
} // namespace

TEST(SelfIntersections, EveryPairOnceInOrder)
{
    MNMesh m = Pierced();
    const FacePairList expected = {{0, 1}, {0, 2}};
    EXPECT_EQ(FindSelfIntersections(m, true, kCoplanar, kRel), expected);
    EXPECT_EQ(FindSelfIntersections(ToTri(m), true, kCoplanar, kRel), expected);
    {
        tbb::global_control one(tbb::global_control::max_allowed_parallelism, 1);
        EXPECT_EQ(FindSelfIntersections(m, true, kCoplanar, kRel), expected);
    }
    MeshValidationResultList r;
    std::vector<std::wstring> debug;
    DebugSink old = SetDebugSink([&](const std::wstring& s) { debug.push_back(s); });
    FindPolyMeshSelfIntersections(m, kCoplanar, kRel, true, r);
    SetDebugSink(old);
    ASSERT_EQ(r.size(), 2u);
    for (int i = 0; i < 2; ++i) {
        MeshValidationResult x = MeshValidationResult::Make(ErrorType::FaceSelfIntersect);
        x.faceIndex = 0;
        x.secondFaceIndex = i + 1;
        x.mapChannel = -1;
        EXPECT_EQ(r[static_cast<std::size_t>(i)], x);
    }
    ASSERT_EQ(debug.size(), 1u);
    EXPECT_EQ(debug[0].rfind(L"FindSelfIntersections took ", 0), 0u);
}

TEST(SelfIntersections, FlaggedFacesAreSearchedButNotRecorded)
{
    MNMesh m = Pierced();
    m.f[1].SetFlag(MN_DEAD);
    MeshValidationResultList r;
    FindPolyMeshSelfIntersections(m, kCoplanar, kRel, true, r);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].secondFaceIndex, 2);

    Mesh tri = ToTri(Pierced());
    tri.faces[2].flags |= FACE_WORK;
    MeshValidationResultList t;
    FindTriMeshSelfIntersections(tri, kCoplanar, kRel, true, t);
    ASSERT_EQ(t.size(), 1u);
    EXPECT_EQ(t[0].secondFaceIndex, 1);
}

TEST(SelfIntersections, FacesLeftOutAndNeighbours)
{
    // A bad corner index or fewer than three corners: the face takes no part.
    MNMesh m = Pierced();
    m.f[1].vtx[2] = 99;
    const int two[] = {6, 7};
    m.f[2].MakePoly(2, two);
    EXPECT_TRUE(FindSelfIntersections(m, true, kCoplanar, kRel).empty());
    // Neighbouring faces of a surface (shared edges and corners) do not intersect.
    MNMesh cube = fixtures::cube();
    EXPECT_TRUE(FindSelfIntersections(cube, true, kCoplanar, kRel).empty());
    // Coplanar neighbours: skipped as every front end does; tested, they meet only when B is widened
    // (a negative relative tolerance widens the coplanar clip, a positive one shrinks it).
    MNMesh grid = fixtures::grid(4);
    EXPECT_TRUE(FindSelfIntersections(grid, true, kCoplanar, kRel).empty());
    EXPECT_TRUE(FindSelfIntersections(grid, false, kCoplanar, -kRel).empty());
    EXPECT_FALSE(FindSelfIntersections(grid, false, kCoplanar, kRel).empty());
    // An empty mesh.
    EXPECT_TRUE(FindSelfIntersections(MNMesh(), true, kCoplanar, kRel).empty());
}

TEST(SelfIntersections, FacesWithACornerNotFiniteTakeNoPartAndReportNothing)
{
    // A sixth face crossing face 0 like faces 1 and 2, then one of its corners made NaN or infinite, or a
    // corner of face 1: the pairs are those of the mesh without the face, and no toolkit assertion reaches
    // the message channel.
    std::vector<std::string> reports;
    RTK::Message::set_print_callback([&](int level, const char* text) {
        if (level & RTK::Message::Assert)
            reports.emplace_back(text);
    });
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    const struct {
        int vertex;
        Point3 at;
        FacePairList expected;
    } kCases[] = {{15, Point3(nan, 0.5f, -1.f), {{0, 1}, {0, 2}}},
                  {16, Point3(2.5f, 0.5f, inf), {{0, 1}, {0, 2}}},
                  {17, Point3(-inf, nan, 0.f), {{0, 1}, {0, 2}}},
                  {3, Point3(nan, nan, nan), {{0, 2}, {0, 5}}}};
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.vertex);
        MNMesh m = Pierced();
        const int corners[] = {m.NewVert(Point3(2.5f, 0.5f, -1.f)), m.NewVert(Point3(2.5f, 0.5f, 1.f)), m.NewVert(Point3(3.f, 0.25f, 0.f))};
        m.NewFace(3, corners);
        ASSERT_EQ(FindSelfIntersections(m, true, kCoplanar, kRel), (FacePairList{{0, 1}, {0, 2}, {0, 5}}));
        m.P(c.vertex) = c.at;
        EXPECT_EQ(FindSelfIntersections(m, true, kCoplanar, kRel), c.expected);
        EXPECT_EQ(FindSelfIntersections(ToTri(m), true, kCoplanar, kRel), c.expected);
    }
    RTK::Message::set_print_callback({});
    EXPECT_TRUE(reports.empty()) << reports.size() << " reports, first: " << reports.front();
}

TEST(SelfIntersections, CoplanarOverlapCountsOnlyWhenNotSkipped)
{
    MNMesh m = fixtures::makeF({{0, 0, 0}, {2, 0, 0}, {0, 2, 0}, {0.5f, 0.5f, 0}, {3, 0.5f, 0}, {0.5f, 3, 0}},
                               {{0, 1, 2}, {3, 4, 5}});
    EXPECT_TRUE(FindSelfIntersections(m, true, kCoplanar, kRel).empty());
    EXPECT_EQ(FindSelfIntersections(m, false, kCoplanar, kRel), (FacePairList{{0, 1}}));
}
