// Remesh utilities: clamping, segment distance, face area, comparisons, grain, mesh copies.
#include "RemeshHelpers.h"
#include "RemeshFixtures.h"

#include "Foundation/Mesh/mesh_topology.hh"
#include "ZendaSDK/ParamBlock.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <limits>
#include <thread>

using namespace RemeshHelpers;

// A range whose low bound lies above its high bound has no valid value, so the result no longer
// depends on the input: bounds 10 and 4 give (10 + 4) / 2 = 7 for the input 100.
TEST(RemeshHelpers, ClampTakesTheMidpointOfAnInvertedRange)
{
    EXPECT_EQ(Clamp(100, 10, 4), 7);
    // This range is negative but in order, so -7 passes through; only the next line swaps the
    // bounds, giving -13 / 2.
    EXPECT_EQ(Clamp(-7, -10, -3), -7);
    EXPECT_EQ(Clamp(-100, -3, -10), -6); // truncation toward zero
    EXPECT_EQ(Clamp(5, 0, 3), 3);
    EXPECT_FLOAT_EQ(Clamp(0.3f, 1.0f, 0.0f), 0.5f);
    EXPECT_FLOAT_EQ(Clamp(-2.0f, 0.0f, 1.0f), 0.0f);
    EXPECT_FLOAT_EQ(Clamp(0.25f, 0.0f, 1.0f), 0.25f);
}

TEST(RemeshHelpers, MinDistanceToSegments)
{
    // A segment is a start point, a unit direction and a length, so {-1, 0, 0}, {1, 0, 0}, 2 runs
    // from x = -1 to x = 1.
    struct Case {
        Point3 a, da;
        float la;
        Point3 b, db;
        float lb;
        float expected;
    };
    const Case cases[] = {
        // crossing perpendicular segments
        {{-1, 0, 0}, {1, 0, 0}, 2, {0, -1, 0}, {0, 1, 0}, 2, 0.0f},
        // parallel unit segments one unit apart
        {{0, 0, 0}, {1, 0, 0}, 1, {0, 1, 0}, {1, 0, 0}, 1, 1.0f},
        // collinear with a gap of 2
        {{0, 0, 0}, {1, 0, 0}, 1, {3, 0, 0}, {1, 0, 0}, 1, 2.0f},
        // skew lines whose closest points are inside both segments
        {{-1, 0, 0}, {1, 0, 0}, 2, {0, -1, 3}, {0, 1, 0}, 2, 3.0f},
        // skew lines whose closest points lie outside: an end point decides
        {{5, 0, 0}, {1, 0, 0}, 1, {0, -1, 0}, {0, 1, 0}, 2, 5.0f},
    };
    // The tolerance is absolute because the crossing case expects zero, where a relative
    // comparison leaves almost no room for rounding.
    for (const Case& c : cases)
        EXPECT_NEAR(MinDistanceToSegments(c.a, c.da, c.la, c.b, c.db, c.lb), c.expected, 1e-5f);
}

TEST(RemeshHelpers, FaceAreaOfPolygonsAndDegenerateFaces)
{
    MNMesh quad = remesh_fixtures::make({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, {{0, 1, 2, 3}});
    EXPECT_FLOAT_EQ(ComputeFaceArea(0, quad), 1.0f);
    // A 2 by 2 square with a roof triangle of base 2 and height 1: 4 + 1 = 5.
    MNMesh pent = remesh_fixtures::make({{0, 0, 0}, {2, 0, 0}, {2, 2, 0}, {1, 3, 0}, {0, 2, 0}}, {{0, 1, 2, 3, 4}});
    EXPECT_FLOAT_EQ(ComputeFaceArea(0, pent), 5.0f);
    // The degree is cut by hand without refilling the mesh, so the quad must not be used for
    // anything else after the next check.
    quad.F(0)->deg = 2;
    EXPECT_EQ(ComputeFaceArea(0, quad), 0.0f);
}

TEST(RemeshHelpers, ArrayComparisons)
{
    // A count of zero or less means nothing to compare: the result is true and the null pointers
    // must not be read.
    EXPECT_TRUE(AreArraysEqual(static_cast<const int*>(nullptr), nullptr, 0));
    EXPECT_TRUE(AreArraysEqual(static_cast<const float*>(nullptr), nullptr, -3, 0.0f));
    // The two values differ by about 1e-6, which falls between the two tolerances tried below.
    const float one[] = {1.0f}, near[] = {1.000001f};
    EXPECT_TRUE(AreArraysEqual(one, near, 1, 1.1920929e-6f));
    EXPECT_FALSE(AreArraysEqual(one, near, 1, 1e-7f));

    // Long arrays that differ only at one place, at the start, the middle and the end.
    std::vector<int> a(100000), b(100000);
    for (int i = 0; i < 100000; ++i)
        a[i] = b[i] = i * 7;
    EXPECT_TRUE(AreArraysEqual(a.data(), b.data(), 100000));
    for (int at : {0, 50000, 99999}) {
        // Each pass changes one element and puts it back afterwards, so that exactly one
        // difference exists at the time of the check.
        b[at] += 1;
        EXPECT_FALSE(AreArraysEqual(a.data(), b.data(), 100000)) << at;
        b[at] -= 1;
    }
    // The arrays differ at index 2 alone, so a count of 2 must stop before it.
    bool x[3] = {true, false, true}, y[3] = {true, false, false};
    EXPECT_FALSE(AreArraysEqual(x, y, 3));
    EXPECT_TRUE(AreArraysEqual(x, y, 2));
}

TEST(RemeshHelpers, FloatRule)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    EXPECT_FALSE(AreFloatsNearlyEqual(nan, nan, 1.0f));
    EXPECT_FALSE(AreFloatsNearlyEqual(nan, 1.0f, 1.0f));
    EXPECT_TRUE(AreFloatsNearlyEqual(0.0f, 1e-39f, 1.1920929e-6f)); // tolerance at least FLT_MIN
    // The difference overflows to infinity; even a tolerance as wide as 10 must not make the two
    // extremes equal.
    EXPECT_TRUE(AreFloatsNearlyEqual(FLT_MAX, -FLT_MAX, 10.0f) == false);
    EXPECT_TRUE(AreFloatsNearlyEqual(1.0f, 1.0f + 1e-7f, 1.1920929e-6f));
    // The gap of 1e-5 is about eight times the tolerance, while the gap in the line above is a
    // single float step, about 1.2e-7.
    EXPECT_FALSE(AreFloatsNearlyEqual(1.0f, 1.00001f, 1.1920929e-6f));
}

TEST(RemeshHelpers, GrainSizeSplitsIntoAboutOneChunkPerThread)
{
    // hardware_concurrency may return 0 when the count is unknown, and the expected values divide
    // by it.
    const std::uint64_t threads = std::max(1u, std::thread::hardware_concurrency());
    EXPECT_EQ(ComputeGrainSize(1000, 1, 1.0f), std::max<std::uint64_t>(1000 / threads, 1));
    // One item short of a multiple shows that the division rounds down: with 8 threads, 23 / 8
    // gives 2.
    EXPECT_EQ(ComputeGrainSize(3 * threads - 1, 1, 1.0f), std::max<std::uint64_t>((3 * threads - 1) / threads, 1));
    // A grain is at least 1, even with no items and a minimum of 0.
    EXPECT_EQ(ComputeGrainSize(0, 0, 1.0f), 1u);
    // The minimum wins even when it exceeds the number of items.
    EXPECT_EQ(ComputeGrainSize(10, 50, 1.0f), 50u);
    EXPECT_EQ(ComputeGrainSize(1000, 1, 0.0f), 1000u); // a factor of 0 divides by one
}

TEST(RemeshHelpers, ClampToParamRangeReadsTheDeclaredRange)
{
    ParamBlockDesc2 desc(0, L"remesh", 0, nullptr, 0, 1, 0);
    desc.AddFloat(1, L"length", 0, 0, 1.0f, 0.5f, 2.0f);
    // The limits are declared in the wrong order, so a clamp against this parameter ends at the
    // midpoint of 4 and 2, which is 3.
    desc.AddFloat(2, L"inverted", 0, 0, 1.0f, 4.0f, 2.0f);
    desc.AddInt(3, L"count", 0, 0, 1, 0, 10);
    IParamBlock2* block = IParamBlock2::Create(&desc, nullptr);
    EXPECT_FLOAT_EQ(ClampToParamRange(7.0f, 1, block), 2.0f);
    EXPECT_FLOAT_EQ(ClampToParamRange(0.1f, 1, block), 0.5f);
    EXPECT_FLOAT_EQ(ClampToParamRange(1.5f, 1, block), 1.5f);
    EXPECT_FLOAT_EQ(ClampToParamRange(1.5f, 2, block), 3.0f);
    EXPECT_FLOAT_EQ(ClampToParamRange(1.5f, 99, block), 1.5f); // undeclared: no range
    EXPECT_FLOAT_EQ(ClampToParamRange(1.5f, 1, nullptr), 1.5f);
    block->DeleteThis();
}

TEST(RemeshHelpers, CopyMeshMarksNonTriangleMeshes)
{
    RTK::MeshTopology two;
    for (auto p : {RTK::GePoint3<float>(0, 0, 0), RTK::GePoint3<float>(1, 0, 0), RTK::GePoint3<float>(1, 1, 0), RTK::GePoint3<float>(0, 1, 0)})
        two.add_vertex(p);
    const int t0[3] = {0, 1, 2}, t1[3] = {0, 2, 3}, q[4] = {0, 1, 2, 3};
    two.add_face(3, t0);
    two.add_face(3, t1);
    MNMesh mesh;
    // The flag is set beforehand so that the check after the copy proves that CopyMesh clears it,
    // not merely that it leaves it alone.
    mesh.SetFlag(MN_MESH_NONTRI);
    RemeshHelpers::CopyMesh(mesh, two);
    EXPECT_FALSE(mesh.GetFlag(MN_MESH_NONTRI));
    EXPECT_EQ(mesh.FNum(), 2);
    EXPECT_EQ(mesh.VNum(), 4);
    // Four border edges plus the diagonal 0-2, which both triangles share.
    EXPECT_EQ(mesh.ENum(), 5);

    RTK::MeshTopology quad;
    for (int i = 0; i < 4; ++i)
        quad.add_vertex(two.vertex(i));
    quad.add_vertex(RTK::GePoint3<float>(5, 5, 5)); // unused, dropped with the dead structures
    quad.add_face(4, q);
    // The same target is used again: the quad has to replace the two triangles, not join them.
    RemeshHelpers::CopyMesh(mesh, quad);
    EXPECT_TRUE(mesh.GetFlag(MN_MESH_NONTRI));
    EXPECT_EQ(mesh.FNum(), 1);
    EXPECT_EQ(mesh.f[0].deg, 4);
    EXPECT_EQ(mesh.P(2), Point3(1, 1, 0));
}

TEST(RemeshHelpers, BuildMeshTopologyCopiesEverySlotInOrder)
{
    MNMesh cube = remesh_fixtures::cube();
    // A dead face still takes its slot in the topology. Skipping it would shift the faces after
    // it, and face j would no longer mean the same face on both sides.
    cube.f[2].SetFlag(MN_DEAD);
    RTK::MeshTopology topology;
    RemeshHelpers::BuildMeshTopology(topology, cube);
    ASSERT_EQ(topology.num_vertices(), 8);
    ASSERT_EQ(topology.num_faces(), 6);
    for (int v = 0; v < 8; ++v) {
        EXPECT_TRUE(topology.vertex_active(v));
        EXPECT_EQ(topology.vertex(v).x, cube.P(v).x);
        EXPECT_EQ(topology.vertex(v).z, cube.P(v).z);
    }
    for (int j = 0; j < 6; ++j)
        for (int k = 0; k < 4; ++k)
            EXPECT_EQ(topology.face_vertex_index(j, k), cube.f[j].vtx[k]);
}
