// Map-channel allocation, vertex positions and specified normals of small polygon meshes.
#include "Sanitar/PolyMeshChecks.h"

#include "MeshFixtures.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <vector>

namespace {
const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

// Reduces the records to their numeric error codes in list order, so comparing with an expected
// vector checks count, order and kind at once. Indices and channels are lost here and are checked
// separately where they matter.
std::vector<int> Types(const MeshValidationResultList& r)
{
    std::vector<int> t;
    for (const MeshValidationResult& x : r)
        t.push_back(static_cast<int>(x.errorType));
    return t;
}
} // namespace

TEST(PolyMeshMapChannels, AllocationCasesAsATable)
{
    struct Case {
        const char* what;
        int channel;
        // The value -100 meets neither the "> 0" nor the "== 0" branch below, so the count made by
        // InitMap stays. For numv only 0 has an effect.
        int numf, numv; // forced counts, -100: keep
        bool freeFaces, freeVerts;
        std::vector<int> expected;
    };
    // grid(2) has four quads and nine vertices, so 3 map faces are too few (259) and 5 too many
    // (258). A zero count with the array still present gives both codes, while a missing array
    // gives one code only. The hidden channels -2 and -1 follow the same rules as channel 1.
    const std::vector<Case> cases = {
        {"sound channel", 1, -100, -100, false, false, {}},
        {"face array, count 0", 1, 0, -100, false, false, {258, 259}},
        {"no face array, count 4", 1, -100, -100, true, false, {256}},
        {"no vertex array, count 9", 1, -100, -100, false, true, {260}},
        {"vertex array, count 0", 1, -100, 0, false, false, {261}},
        {"too few faces", 1, 3, -100, false, false, {259}},
        {"too many faces", 1, 5, -100, false, false, {258}},
        {"hidden channel -2", -2, 3, -100, false, false, {259}},
        {"hidden channel -1", -1, 0, -100, false, false, {258, 259}},
    };
    for (const Case& c : cases) {
        MNMesh m = fixtures::grid(2);
        m.InitMap(c.channel);
        MNMap* map = m.M(c.channel);
        if (c.numf > 0)
            map->setNumFaces(c.numf);
        // Zero is written straight into the field because the case needs an array that exists
        // beside a count of 0.
        if (c.numf == 0)
            map->numf = 0; // keeps the array
        if (c.numv == 0)
            map->numv = 0;
        // The count stays as it was while the array goes, which is the mismatch under test. The
        // pointer must be nulled, or the map would be left with a dangling one.
        if (c.freeFaces) {
            delete[] map->f;
            map->f = nullptr;
        }
        if (c.freeVerts) {
            delete[] map->v;
            map->v = nullptr;
        }
        // Copied after the damage is done, so the later comparison shows that the report-only run
        // changed nothing, not even the broken counts.
        MNMesh before = m;
        MeshValidationResultList r;
        CheckPolyMeshMapChannels(m, true, r);
        EXPECT_EQ(Types(r), c.expected) << c.what;
        for (const MeshValidationResult& x : r)
            EXPECT_EQ(x.mapChannel, c.channel) << c.what;
        EXPECT_TRUE(m == before) << c.what;

        MeshValidationResultList repaired;
        CheckPolyMeshMapChannels(m, false, repaired);
        EXPECT_EQ(repaired, r) << c.what;
        // Repair does not rebuild a damaged channel: it marks it dead, releases both arrays and
        // sets the face count to 0. The sound case is left out since its channel stays as it is.
        if (!c.expected.empty()) {
            EXPECT_TRUE(map->GetFlag(MN_DEAD)) << c.what;
            EXPECT_EQ(map->f, nullptr);
            EXPECT_EQ(map->v, nullptr);
            EXPECT_EQ(map->FNum(), 0);
        }
        // A dead channel is passed over, so a second look after the repair finds nothing.
        MeshValidationResultList again;
        CheckPolyMeshMapChannels(m, true, again);
        EXPECT_TRUE(again.empty()) << c.what;
    }
}

TEST(PolyMeshMapChannels, MeshWithoutFacesReportsNothing)
{
    MNMesh m;
    m.SetMapNum(2);
    // The channel is made live by hand, so the empty result below comes from the mesh having no
    // faces and not from a dead channel.
    m.M(1)->ClearFlag(MN_DEAD);
    m.M(1)->setNumFaces(3); // faces on a mesh without faces
    MeshValidationResultList r;
    // Runs in repair mode, so a channel wrongly taken for damaged would also show up as dead.
    CheckPolyMeshMapChannels(m, false, r);
    EXPECT_TRUE(r.empty());
    EXPECT_FALSE(m.M(1)->GetFlag(MN_DEAD));
}

namespace {
// A 4 x 4 grid of quads (25 vertices, row-major, spacing 1).
MNMesh FilledGrid()
{
    MNMesh m = fixtures::grid(4);
    // The position repair acts only on a filled-in mesh, so the fill comes first, while all
    // positions are still finite.
    m.FillInMesh();
    return m;
}
} // namespace

TEST(PolyMeshVertexPositions, ChainIsFilledFromItsValidEndAndMeansAreOfNeighbours)
{
    MNMesh m = FilledGrid();
    ASSERT_EQ(m.VNum(), 25);
    // A chain along the middle row: 11, 12, 13 (12 has only two valid neighbours, 11 and 13 three).
    m.P(11).x = kNaN;
    m.P(12).y = kInf;
    m.P(13).z = -kInf;
    m.v[20].SetFlag(MN_DEAD); // dead vertices are neither reported nor neighbours
    m.P(20).x = kNaN;
    MNMesh before = m;
    MeshValidationResultList r;
    CheckPolyMeshVertexPositions(m, true, r);
    ASSERT_EQ(r.size(), 3u);
    EXPECT_EQ(r[0], MeshValidationResult::Vertex(ErrorType::VertexPositionInvalid, 11));
    EXPECT_EQ(r[1].vertexIndex, 12);
    EXPECT_EQ(r[2].vertexIndex, 13);
    // NaN compares unequal to itself, so an ordinary comparison of the points would fail even when
    // nothing was touched; the bytes are compared instead.
    EXPECT_EQ(std::memcmp(&before.v[11].p, &m.v[11].p, sizeof(Point3)), 0); // NaN-safe identity

    // One bit for each record, none set yet. The function returns an index into r, not a vertex
    // number, so 0 stands for vertex 11.
    BitArray done(3);
    EXPECT_EQ(PickRepairablePolyMeshVertex(m, r, done), 0); // 11 and 13 tie at three; the first wins

    MeshValidationResultList repaired;
    CheckPolyMeshVertexPositions(m, false, repaired);
    EXPECT_EQ(repaired, r);
    // 11 first (three valid neighbours: 6, 10, 16; 13 ties and comes later); then 12 (7, 11, 17), which ties
    // with 13 and comes first; then 13 with all four.
    auto mean = [&](std::initializer_list<int> vs) {
        Point3 s(0, 0, 0);
        for (int v : vs)
            s += m.P(v);
        return s / static_cast<float>(vs.size());
    };
    // Vertices 6 and 16 share the old x of 11 and vertex 10 lies one unit lower, so the mean puts
    // 11 a third of a unit below its old x. A repaired vertex need not return to its grid place.
    Point3 e11 = mean({6, 10, 16});
    EXPECT_FLOAT_EQ(m.P(11).x, e11.x);
    EXPECT_FLOAT_EQ(m.P(11).y, e11.y);
    // The filled position of 11 enters this mean, so the result depends on the order of filling.
    // Reading it from the finished mesh works because a vertex is not moved again once filled.
    Point3 e12 = mean({7, 17, 11});
    EXPECT_FLOAT_EQ(m.P(12).x, e12.x);
    EXPECT_FLOAT_EQ(m.P(12).y, e12.y);
    Point3 e13 = mean({8, 12, 14, 18});
    EXPECT_FLOAT_EQ(m.P(13).x, e13.x);
    EXPECT_FLOAT_EQ(m.P(13).z, e13.z);
    for (int v : {11, 12, 13})
        EXPECT_TRUE(PolyMeshCheck::Finite(m.P(v)));
}

TEST(PolyMeshVertexPositions, UnreachableVerticesAreRemovedAndUnfilledMeshesOnlyReported)
{
    // Two triangles sharing nothing: one all invalid (removed), one sound.
    MNMesh m = fixtures::makeF({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {5, 0, 0}, {6, 0, 0}, {5, 1, 0}}, {{0, 1, 2}, {3, 4, 5}});
    m.FillInMesh();
    // Each vertex of this triangle has only the other two as neighbours, so no valid value can
    // spread into it. The vertices and their face are then removed, and the other triangle stays.
    for (int v : {3, 4, 5})
        m.P(v).x = kNaN;
    MNMesh unfilled = m;
    unfilled.ClearFlag(MN_MESH_FILLED_IN);

    MeshValidationResultList r;
    CheckPolyMeshVertexPositions(m, false, r);
    EXPECT_EQ(Types(r), (std::vector<int>{512, 512, 512}));
    for (int v : {3, 4, 5})
        EXPECT_TRUE(m.v[v].GetFlag(MN_DEAD)) << v;
    EXPECT_TRUE(m.f[1].GetFlag(MN_DEAD));
    EXPECT_FALSE(m.f[0].GetFlag(MN_DEAD));

    // Repair is asked for here too, but without the filled-in flag the three findings are only
    // recorded and the vertices stay live.
    MeshValidationResultList r2;
    MNMesh copy = unfilled;
    CheckPolyMeshVertexPositions(unfilled, false, r2);
    EXPECT_EQ(r2.size(), 3u);
    EXPECT_FALSE(unfilled.v[3].GetFlag(MN_DEAD));
}

TEST(PolyMeshVertexPositions, RepairFailsWhenTheMeanOverflows)
{
    // Both neighbours of vertex 2 have the largest float as x, so their sum overflows to infinity
    // before the division by two. Code 1 then follows the finding, and the NaN is not overwritten.
    const float big = std::numeric_limits<float>::max();
    MNMesh m = fixtures::makeF({{big, 0, 0}, {big, 1, 0}, {0, 0, 0}}, {{0, 1, 2}});
    m.FillInMesh();
    m.P(2).x = kNaN;
    MeshValidationResultList r;
    CheckPolyMeshVertexPositions(m, false, r);
    EXPECT_EQ(Types(r), (std::vector<int>{512, 1}));
    EXPECT_TRUE(std::isnan(m.P(2).x)); // left as it was
}

TEST(PolyMeshSpecifiedNormals, FacesAndValuesAsATable)
{
    // Builds a sound start for each block: four normals, and four normal faces whose corner k uses
    // normal k, so ids 0 to 3 are valid.
    auto make = [] {
        MNMesh m = fixtures::grid(2); // four quads
        m.SpecifyNormals();
        MNNormalSpec* s = m.GetSpecifiedNormals();
        s->SetNumNormals(4);
        for (int i = 0; i < 4; ++i)
            s->Normal(i) = Point3(0, 0, 1);
        s->SetNumFaces(4);
        for (int i = 0; i < 4; ++i) {
            s->Face(i).SetDegree(4);
            for (int k = 0; k < 4; ++k)
                s->Face(i).SpecifyNormalID(k, k);
        }
        return m;
    };
    {
        SCOPED_TRACE("bad ids: negative and too large, on specified and unspecified corners");
        MNMesh m = make();
        MNNormalSpec* s = m.GetSpecifiedNormals();
        // The ids -1 and 4 lie just outside the valid range on either side. Face 2 gets an even
        // larger id, but its corner is switched to unspecified.
        s->Face(1).SetNormalID(2, -1);
        s->Face(3).SetNormalID(0, 4);
        s->Face(2).SetNormalID(1, 9);
        s->Face(2).SetSpecified(1, false); // not specified: no record
        s->Normal(2) = Point3(kNaN, 0.0f, 0.0f);
        MeshValidationResultList r;
        CheckPolyMeshSpecifiedNormals(m, true, r);
        // Corner findings come first in face order, then the bad normal values. A value record
        // carries the index of the normal in vertexIndex.
        ASSERT_EQ(Types(r), (std::vector<int>{1281, 1281, 1282}));
        EXPECT_EQ(r[0].faceIndex, 1);
        EXPECT_EQ(r[1].faceIndex, 3);
        EXPECT_EQ(r[2].vertexIndex, 2);
        EXPECT_TRUE(std::isnan(s->Normal(2).x));
        MeshValidationResultList fixed;
        CheckPolyMeshSpecifiedNormals(m, false, fixed);
        EXPECT_EQ(fixed, r);
        // Repair only withdraws the specified mark from the bad corner; the other corners of the
        // face keep theirs. The NaN normal becomes the zero vector, which the next check accepts.
        EXPECT_FALSE(s->Face(1).GetSpecified(2));
        EXPECT_EQ(s->Face(1).GetNormalID(2), -1); // ids stay
        EXPECT_TRUE(s->Face(1).GetSpecified(0));
        EXPECT_EQ(s->Normal(2), Point3(0, 0, 0));
        MeshValidationResultList again;
        CheckPolyMeshSpecifiedNormals(m, true, again);
        EXPECT_TRUE(again.empty());
    }
    {
        SCOPED_TRACE("dead face and surplus normal faces take no part");
        MNMesh m = make();
        MNNormalSpec* s = m.GetSpecifiedNormals();
        s->Face(0).SetNormalID(0, 7);
        // The dead flag sits on the mesh face, and that alone excludes the normal face of the same
        // index with its id 7. Normal faces 4 and 5 have no mesh face at all, so id 50 is not
        // looked at.
        m.f[0].SetFlag(MN_DEAD);
        s->SetNumFaces(6);
        s->Face(5).SetDegree(3);
        s->Face(5).SpecifyNormalID(0, 50);
        MeshValidationResultList r;
        CheckPolyMeshSpecifiedNormals(m, true, r);
        EXPECT_TRUE(r.empty());
    }
    {
        SCOPED_TRACE("fewer normal faces than faces");
        MNMesh m = make();
        // Three normal faces against four mesh faces. The report leaves the count at 3, while
        // repair drops all normal faces and normals instead of adding the one that is absent.
        m.GetSpecifiedNormals()->SetNumFaces(3);
        MeshValidationResultList r;
        CheckPolyMeshSpecifiedNormals(m, true, r);
        EXPECT_EQ(Types(r), (std::vector<int>{1280}));
        EXPECT_EQ(m.GetSpecifiedNormals()->GetNumFaces(), 3);
        r.clear();
        CheckPolyMeshSpecifiedNormals(m, false, r);
        EXPECT_EQ(Types(r), (std::vector<int>{1280}));
        EXPECT_EQ(m.GetSpecifiedNormals()->GetNumFaces(), 0);
        EXPECT_EQ(m.GetSpecifiedNormals()->GetNumNormals(), 0);
    }
}
