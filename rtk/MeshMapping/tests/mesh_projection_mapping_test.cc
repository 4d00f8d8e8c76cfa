/*
 * Checks MeshProjectionMapping, which finds the point of a mesh closest to a given one. project()
 * returns both the point and its position as a face, three corner numbers and two weights, and the
 * tests evaluate that position on the mesh to see that the two agree. A face of -1 means that
 * nothing was found.
 */
#include "MeshMapping/mesh_projection_mapping.hh"

#include "foundation_test_helpers.hh"

#include <gtest/gtest.h>

namespace {

using RTK::GePoint3;
using RTK::MeshProjectionMapping;

TEST(MeshProjectionMapping, VertexOfTriangleMeshGivesRawTriangleWeights)
{
    RTK::MeshTopology mesh = rtk_test::make_grid(3, 3, true);
    mesh.build_bvh(5);
    MeshProjectionMapping mapping(&mesh);
    // With four vertices to a row these are a grid corner, the inner vertex (1, 1) and the
    // opposite corner.
    for (int v : {0, 5, 15}) {
        const auto r = mapping.project(mesh.vertex(v));
        ASSERT_GE(r.position.face(), 0);
        EXPECT_EQ(r.position._corners, (std::array<int, 3>{0, 1, 2}));
        const float u = r.position._u, w = r.position._v;
        // Which of the three weight pairs appears depends on the face chosen, as a vertex can
        // belong to several. The corners must stay 0, 1, 2 in each case.
        const bool at_corner = (u == 0 && w == 0) || (u == 1 && w == 0) || (u == 0 && w == 1);
        EXPECT_TRUE(at_corner) << u << " " << w;
        EXPECT_TRUE(r.position.is_triangle_form());
        EXPECT_EQ(r.point, mesh.vertex(v));
        EXPECT_EQ(r.position.position(mesh), mesh.vertex(v));
    }
}

TEST(MeshProjectionMapping, QuadUsesItsTriangulationCorners)
{
    // One quad whose diagonal runs from corner 1 to corner 3 (the short one), so its second triangle is
    // not a fan triangle from corner 0.
    RTK::MeshTopology mesh =
        rtk_test::make_mesh({{0, 0, 0}, {1, 0, 0}, {3, 3, 0}, {0, 1, 0}}, {{0, 1, 2, 3}});
    const auto triangulations = mesh.compute_face_triangulations();
    ASSERT_EQ(triangulations.size(), 1u);
    ASSERT_EQ(triangulations[0].size(), 2u);
    MeshProjectionMapping mapping(&mesh);
    // Above (2, 2), inside the triangle of corners 1, 2 and 3, where it is 0.2 * (1, 0) + 0.6 *
    // (3, 3) + 0.2 * (0, 1). A fan from corner 0 would place it in other triangles.
    const GePoint3<float> above(2.0f, 2.0f, 1.0f);
    const auto r = mapping.project(above);
    ASSERT_EQ(r.position.face(), 0);
    bool found = false;
    for (const auto& t : triangulations[0])
        found = found || r.position._corners == t;
    EXPECT_TRUE(found);
    EXPECT_NE(r.position._corners, (std::array<int, 3>{0, 1, 2}));
    EXPECT_GE(r.position._u, 0.0f);
    EXPECT_GE(r.position._v, 0.0f);
    EXPECT_LE(r.position._u + r.position._v, 1.0f + 1e-6f);
    EXPECT_NEAR(r.point.x, 2.0f, 1e-5f);
    EXPECT_NEAR(r.point.y, 2.0f, 1e-5f);
    EXPECT_NEAR(r.point.z, 0.0f, 1e-6f);
    const GePoint3<float> back = r.position.position(mesh);
    EXPECT_NEAR(back.x, 2.0f, 1e-5f);
    EXPECT_NEAR(back.y, 2.0f, 1e-5f);
}

TEST(MeshProjectionMapping, FarPointStillProjects)
{
    RTK::MeshTopology mesh = rtk_test::make_grid(2, 2, true);
    MeshProjectionMapping mapping(&mesh);
    // The point is far off the grid both sideways and upwards, so the result is clamped to the
    // nearest grid corner.
    const auto r = mapping.project({100.0f, 100.0f, 500.0f});
    EXPECT_GE(r.position.face(), 0);
    EXPECT_EQ(r.point, GePoint3<float>(2, 2, 0));
}

TEST(MeshProjectionMapping, NullAndEmptyMeshGiveNotFound)
{
    const GePoint3<float> p(1, 2, 3);
    {
        rtk_test::MessageRecorder recorder(false);
        MeshProjectionMapping mapping(nullptr);
        // A null mesh is reported at construction, but project() can still be called afterwards.
        EXPECT_NE(recorder.text(RTK::Message::Assert).find("initialized()"), std::string::npos);
        const auto r = mapping.project(p);
        EXPECT_EQ(r.position, RTK::PolygonInterpolant(-1, -1, -1, -1, 0, 0));
        // The input point is handed back unchanged, so only the face number tells a caller that
        // there was no hit.
        EXPECT_EQ(r.point, p);
    }
    RTK::MeshTopology empty;
    MeshProjectionMapping mapping(&empty);
    const auto r = mapping.project(p);
    EXPECT_EQ(r.position, RTK::PolygonInterpolant(-1, -1, -1, -1, 0, 0));
    EXPECT_EQ(r.point, p);
}

} // namespace
