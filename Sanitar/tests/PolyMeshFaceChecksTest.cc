// Illegal faces, null and coincident edges, isolated vertices and planarity on small polygon meshes.
#include "Sanitar/PolyMeshChecks.h"

#include "MeshFixtures.h"

#include <gtest/gtest.h>
#include <tbb/global_control.h>

#include <vector>

namespace {
// Keeps only the numeric codes, in record order, for comparison with the expected lists below.
std::vector<int> Types(const MeshValidationResultList& r)
{
    std::vector<int> t;
    for (const MeshValidationResult& x : r)
        t.push_back(static_cast<int>(x.errorType));
    return t;
}

// Four points of a unit square and one spare vertex far away.
MNMesh Square(std::initializer_list<std::initializer_list<int>> faces)
{
    // Five vertices make 0 to 4 the valid corner indices, so 5 is the first one past the end.
    return fixtures::makeF({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {5, 5, 5}}, faces);
}
} // namespace

TEST(PolyMeshIllegalFaces, OwnFacesAsATable)
{
    struct Case {
        const char* what;
        std::vector<int> corners;
        std::vector<int> expected;
    };
    // Degree and indices are tested independently, so a two-corner face with index -1 gives both
    // codes, 768 before 769.
    const std::vector<Case> cases = {
        {"sound triangle", {0, 1, 2}, {}},
        {"degree 2, valid", {0, 1}, {768}},
        {"degree 2, index -1", {0, -1}, {768, 769}},
        {"quad, index past the end", {0, 1, 2, 5}, {769}},
        {"degree 1", {3}, {768}},
    };
    for (const Case& c : cases) {
        MNMesh m = Square({{0, 1, 2}});
        // The corners are replaced after the mesh is built, so the fixture only ever sees a sound
        // triangle.
        m.f[0].MakePoly(static_cast<int>(c.corners.size()), c.corners.data());
        MNMesh before = m;
        MeshValidationResultList r;
        // The return value counts records, not faces: the face with two faults counts twice.
        EXPECT_EQ(CheckPolyMeshIllegalFaces(m, true, r), static_cast<int>(c.expected.size())) << c.what;
        EXPECT_EQ(Types(r), c.expected) << c.what;
        EXPECT_TRUE(m == before) << c.what;
        for (const MeshValidationResult& x : r)
            EXPECT_EQ(x, MeshValidationResult::Face(x.errorType, 0)) << c.what;
        MeshValidationResultList fixed;
        CheckPolyMeshIllegalFaces(m, false, fixed);
        EXPECT_EQ(fixed, r) << c.what;
        // Repair of a mesh face means marking it dead; a sound face must stay live.
        EXPECT_EQ(m.f[0].GetFlag(MN_DEAD), !c.expected.empty()) << c.what;
    }
}

TEST(PolyMeshIllegalFaces, MapFacesOfMatchingChannelsOnly)
{
    MNMesh m = Square({{0, 1, 2, 3}, {0, 2, 4}});
    m.InitMap(1);
    m.InitMap(2);
    MNMap& one = *m.M(1);
    int two[] = {0, 1};
    one.f[0].MakePoly(2, two);       // degree 2
    one.f[1].tv[2] = one.numv + 3;   // past the end
    // Channel 2 now has one face against two in the mesh, so the whole channel is passed over and
    // its index -7 gives no record.
    m.M(2)->setNumFaces(1);          // face count differs: not tested here
    m.M(2)->f[0].tv[0] = -7;
    MeshValidationResultList r;
    EXPECT_EQ(CheckPolyMeshIllegalFaces(m, true, r), 2);
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0], MeshValidationResult::Face(ErrorType::FaceDegenerate, 0, 1));
    EXPECT_EQ(r[1], MeshValidationResult::Face(ErrorType::FaceVertexIndexInvalid, 1, 1));
    MeshValidationResultList fixed;
    CheckPolyMeshIllegalFaces(m, false, fixed);
    EXPECT_EQ(fixed, r);
    // Map faces are mended in place: the two-corner face grows to three corners and the index past
    // the end becomes 2. The mesh face stays live, since a texture fault costs no geometry.
    EXPECT_EQ(one.f[0].deg, 3);
    EXPECT_EQ(one.f[0].tv[0], 0);
    EXPECT_EQ(one.f[0].tv[2], 2);
    EXPECT_EQ(one.f[1].tv[2], 2);
    EXPECT_FALSE(m.f[0].GetFlag(MN_DEAD));
    MeshValidationResultList again;
    EXPECT_EQ(CheckPolyMeshIllegalFaces(m, true, again), 0);
}

TEST(PolyMeshNullEdges, RepeatedCornersGiveOneRecordPerEdge)
{
    // The edge from the last corner back to the first counts too. So {1, 1, 1} gives three
    // records, {0, 1, 1, 2} one, and the single corner {3} one with itself, five in all.
    MNMesh m = Square({{0, 1, 2}, {1, 1, 1}, {0, 1, 1, 2}, {3}, {0, 1, 2}});
    // The temporary vector lives until the end of this statement, long enough for the call. Face 4
    // repeats one corner throughout, but being dead it adds no record.
    m.f[4].MakePoly(3, std::vector<int>{2, 2, 2}.data());
    m.f[4].SetFlag(MN_DEAD);
    MeshValidationResultList r;
    EXPECT_EQ(CheckPolyMeshNullEdges(m, r), 5);
    std::vector<int> faces;
    for (const MeshValidationResult& x : r) {
        EXPECT_EQ(x.errorType, ErrorType::FaceEdgeIsNull);
        faces.push_back(x.faceIndex);
    }
    EXPECT_EQ(faces, (std::vector<int>{1, 1, 1, 2, 3}));
}

TEST(PolyMeshCoincidentEdges, ThresholdIsStrictAndRecordsComeEdgesFirst)
{
    // A quad with two edges of length 0.5 and two of length 1 (threshold 0.5: none; just above: two).
    MNMesh m = fixtures::makeF({{0, 0, 0}, {1, 0, 0}, {1, 0.5f, 0}, {0, 0.5f, 0}}, {{0, 1, 2, 3}});
    MeshValidationResultList r;
    CheckPolyMeshCoincidentEdges(m, true, 0.5f, r);
    EXPECT_TRUE(r.empty());
    // Edges 1-2 and 3-0 now fall below the limit. Each gives a 1026, and the face adds a single
    // 770 after them, however many of its edges are short.
    CheckPolyMeshCoincidentEdges(m, true, 0.5001f, r);
    EXPECT_EQ(Types(r), (std::vector<int>{1026, 1026, 770}));
    for (const MeshValidationResult& x : r)
        EXPECT_EQ(x.faceIndex, 0);
}

TEST(PolyMeshCoincidentEdges, WeldsShortEdgesAtTheirMidpointOnlyWhenFilledIn)
{
    MNMesh m = fixtures::grid(3);
    // Pull vertex 5 (row 1, column 1) close to vertex 6.
    m.P(5) = m.P(6) - Point3(0.01f, 0.0f, 0.0f);
    // Taken before the weld, which moves the surviving vertex.
    const Point3 mid = (m.P(5) + m.P(6)) * 0.5f;
    MNMesh unfilled = m;
    MeshValidationResultList r0;
    CheckPolyMeshCoincidentEdges(unfilled, false, 0.1f, r0);
    // The short edge 5-6 belongs to two quads, so the edge and face records appear once for each
    // of them. Repair was asked for, yet the unfilled mesh stays unchanged.
    EXPECT_EQ(Types(r0), (std::vector<int>{1026, 770, 1026, 770}));
    EXPECT_TRUE(unfilled == m);

    m.FillInMesh();
    MeshValidationResultList r;
    CheckPolyMeshCoincidentEdges(m, false, 0.1f, r);
    EXPECT_EQ(r, r0); // no Unknown: the weld went through
    int live = 0;
    for (int v = 0; v < m.VNum(); ++v)
        live += !m.v[v].GetFlag(MN_DEAD);
    // grid(3) has 16 vertices and the weld merges two into one.
    EXPECT_EQ(live, 15);
    // Either end may survive the weld; only the position of the survivor is fixed.
    int kept = !m.v[5].GetFlag(MN_DEAD) ? 5 : 6;
    EXPECT_NEAR(m.P(kept).x, mid.x, 1e-6f);
    EXPECT_NEAR(m.P(kept).y, mid.y, 1e-6f);
    MeshValidationResultList again;
    CheckPolyMeshCoincidentEdges(m, true, 0.1f, again);
    EXPECT_TRUE(again.empty());
}

TEST(PolyMeshIsolatedVertices, FilledInOnlyAndSkipSetHolds)
{
    MNMesh m = Square({{0, 1, 2}});
    // Vertices 3 and 4 are used by no face.
    MeshValidationResultList r;
    CheckPolyMeshIsolatedVertices(m, false, r, nullptr);
    EXPECT_TRUE(r.empty()); // not filled in
    m.FillInMesh();
    MNMesh before = m;
    CheckPolyMeshIsolatedVertices(m, true, r, nullptr);
    EXPECT_EQ(r, (MeshValidationResultList{MeshValidationResult::Vertex(ErrorType::MeshVertexIsolated, 3),
                                           MeshValidationResult::Vertex(ErrorType::MeshVertexIsolated, 4)}));
    EXPECT_TRUE(m == before);
    // The set holds bits 0 to 3 while the mesh has five vertices. Vertex 4 lies beyond its end and
    // must count as not skipped.
    BitArray skip(4);
    skip.Set(3);
    MeshValidationResultList fixed;
    CheckPolyMeshIsolatedVertices(m, false, fixed, &skip);
    EXPECT_EQ(fixed, (MeshValidationResultList{MeshValidationResult::Vertex(ErrorType::MeshVertexIsolated, 4)}));
    EXPECT_FALSE(m.v[3].GetFlag(MN_DEAD));
    EXPECT_TRUE(m.v[4].GetFlag(MN_DEAD));
}

TEST(PolyMeshPlanarity, FoldedQuadAndTriangles)
{
    const float angle = 0.34906584f; // 20 degrees
    // Quad folded along its diagonal 0-2: the corner 3 lifted.
    auto folded = [](float lift) {
        return fixtures::makeF({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, lift}}, {{0, 1, 2, 3}, {0, 1, 2}});
    };
    // The halves on either side of diagonal 0-2 have normals (0, 0, 1) and (lift, -lift, 1). They
    // meet at about 8 degrees for a lift of 0.1 and about 55 for a lift of 1, on either side of
    // the 20 degree limit.
    MNMesh flat = folded(0.0f), slight = folded(0.1f), steep = folded(1.0f);
    for (MNMesh* m : {&flat, &slight, &steep})
        m->f[0].ResetTriangulation();
    EXPECT_TRUE(IsPolyFacePlanar(flat, 0, std::cos(angle)));
    EXPECT_TRUE(IsPolyFacePlanar(slight, 0, std::cos(angle)));
    EXPECT_FALSE(IsPolyFacePlanar(steep, 0, std::cos(angle)));
    // No cosine reaches 2, so a triangle can pass only because it is accepted without comparing
    // normals.
    EXPECT_TRUE(IsPolyFacePlanar(steep, 1, 2.0f)); // triangles always

    MeshValidationResultList r;
    // The mesh-wide functions take the angle in radians, while IsPolyFacePlanar takes its cosine.
    CheckPolyMeshNonPlanarFaces(steep, angle, r);
    EXPECT_EQ(r, (MeshValidationResultList{MeshValidationResult::Face(ErrorType::FaceNonPlanar, 0)}));

    MeshValidationResultList made;
    MakePolyMeshFacesPlanar(steep, angle, made);
    EXPECT_EQ(made, r);
    EXPECT_TRUE(IsPolyFacePlanar(steep, 0, std::cos(angle)));

    MeshValidationResultList none;
    MakePolyMeshFacesPlanar(flat, angle, none);
    EXPECT_TRUE(none.empty());
}

TEST(PolyMeshIndices, CornersOutsideTheVertexArrayAreNeverFollowed)
{
    MNMesh m = fixtures::makeF({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 1}}, {{0, 1, 2, 3}, {0, 1, 2, 3}});
    m.f[0].ResetTriangulation();
    m.f[1].ResetTriangulation();
    m.f[1].vtx[3] = 40;
    m.f[0].vtx[2] = -3;
    MeshValidationResultList r;
    // The limit of 10 exceeds every edge length here, so any edge that was measured would be
    // recorded. An empty list means that a face with one bad corner is left out whole, its valid
    // edges included.
    EXPECT_NO_THROW(CheckPolyMeshCoincidentEdges(m, true, 10.0f, r));
    EXPECT_NO_THROW(CheckPolyMeshNonPlanarFaces(m, 0.01f, r));
    EXPECT_TRUE(r.empty());
    EXPECT_EQ(CheckPolyMeshIllegalFaces(m, true, r), 2);
}

TEST(PolyMeshChecks, RecordsAreTheSameForOneThreadAndForAll)
{
    // Enough faces for several blocks of every loop.
    MNMesh m = fixtures::grid(160);
    // Every seventh vertex is lifted by 0 to 3 in steps of 0.3. Vertex 7, for example, gives 259 %
    // 11 = 6 and a height of 1.8.
    for (int v = 0; v < m.VNum(); v += 7)
        m.P(v).z = static_cast<float>((v * 37) % 11) * 0.3f;
    m.FillInMesh();
    auto run = [&] {
        MeshValidationResultList r;
        CheckPolyMeshNonPlanarFaces(m, 0.1f, r);
        CheckPolyMeshCoincidentEdges(m, true, 1.0f, r);
        return r;
    };
    MeshValidationResultList all = run();
    // Guards against a trivial pass, since two nearly empty lists would prove little about the
    // merging of blocks.
    ASSERT_GT(all.size(), 5000u);
    MeshValidationResultList one;
    {
        // The limit of one thread holds only while this object lives, so it ends with the block.
        tbb::global_control c(tbb::global_control::max_allowed_parallelism, 1);
        one = run();
    }
    EXPECT_EQ(all, one);
    // Equal lists could still share a wrong order, so the face numbers of neighbouring non-planar
    // records must also rise strictly, which rules out duplicates.
    for (std::size_t i = 1; i < all.size(); ++i) {
        if (all[i].errorType == all[i - 1].errorType && all[i].errorType == ErrorType::FaceNonPlanar) {
            ASSERT_LT(all[i - 1].faceIndex, all[i].faceIndex);
        }
    }
}
