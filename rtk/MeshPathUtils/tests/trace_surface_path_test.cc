#include "MeshPathUtils/mesh_path_tools.hh"

#include "Foundation/Mesh/mesh_topology.hh"
#include "foundation_test_helpers.hh"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using RTK::GePoint3;
using RTK::MeshTopology;
using RTK::TriangleInterpolant;

void expect_point(const GePoint3<float>& p, double x, double y, double z, double tol)
{
    EXPECT_NEAR(p.x, x, tol);
    EXPECT_NEAR(p.y, y, tol);
    EXPECT_NEAR(p.z, z, tol);
}

// On the triangulated grid the frame of an even face (corners (i, j), (i + 1, j), (i + 1, j + 1)) is the
// plane's own frame moved to its first corner, so a walk must end at S + L d whatever it crosses.
TEST(TraceSurfacePath, FlatSquareEndsOnTheStraightLine)
{
    const MeshTopology grid = rtk_test::make_grid(10, 10, true);
    struct Case
    {
        int face;
        double u, v, angle, length;
    };
    const Case cases[] = {{0, 0.3, 0.2, 0.7, 6.0},  {44, 0.5, 0.25, 2.5, 3.3}, {90, 0.1, 0.1, 0.0, 4.0},
                          {20, 0.6, 0.2, 1.0, 0.0}, {20, 0.6, 0.2, -0.4, 0.05}, {120, 0.25, 0.25, 0.785398163, 4.0},
                          {66, 0.5, 0.5, 3.9, 2.9}};
    for (const Case& c : cases) {
        const TriangleInterpolant start = TriangleInterpolant::make_triangle(c.face, c.u, c.v);
        const GePoint3<float> s = start.position(grid);
        const double dx = std::cos(c.angle), dy = std::sin(c.angle);
        const TriangleInterpolant end = RTK::trace_surface_path(grid, start, dx, dy, c.length);
        ASSERT_EQ(end.type(), TriangleInterpolant::TRIANGLE);
        expect_point(end.position(grid), s.x + c.length * dx, s.y + c.length * dy, 0, 1e-5);
    }
}

TEST(TraceSurfacePath, StartOnAVertexOrEdgeComesBackAsATrianglePosition)
{
    const MeshTopology grid = rtk_test::make_grid(4, 4, true);
    const TriangleInterpolant v = TriangleInterpolant::make_vertex(6);
    const TriangleInterpolant end = RTK::trace_surface_path(grid, v, 1, 0, 0);
    ASSERT_EQ(end.type(), TriangleInterpolant::TRIANGLE);
    expect_point(end.position(grid), 1, 1, 0, 1e-6);
    const TriangleInterpolant e = TriangleInterpolant::make_edge(6, 7, 0.5);
    const TriangleInterpolant same = RTK::trace_surface_path(grid, e, 0, 1, 0);
    ASSERT_EQ(same.type(), TriangleInterpolant::TRIANGLE);
    expect_point(same.position(grid), 1.5, 1, 0, 1e-6);
    // A zero direction makes no progress and ends at the start.
    const TriangleInterpolant still = RTK::trace_surface_path(grid, e, 0, 0, 3);
    expect_point(still.position(grid), 1.5, 1, 0, 1e-6);
}

TEST(TraceSurfacePath, BoundaryStopsTheWalk)
{
    const MeshTopology grid = rtk_test::make_grid(4, 4, true);
    const TriangleInterpolant start = TriangleInterpolant::make_triangle(0, 0.5, 0.25); // (0.75, 0.25)
    const TriangleInterpolant end = RTK::trace_surface_path(grid, start, 1, 0, 100);
    ASSERT_EQ(end.type(), TriangleInterpolant::TRIANGLE);
    expect_point(end.position(grid), 4, 0.25, 0, 1e-5);
}

// Two triangles folded by 90 degrees along their common edge: the walk ends where the unfolded line does.
TEST(TraceSurfacePath, FoldedStripFollowsTheUnfoldedLine)
{
    const MeshTopology strip =
        rtk_test::make_mesh({{0, 0, 0}, {2, 0, 0}, {0, 2, 0}, {0, 0, 2}}, {{0, 1, 2}, {0, 2, 3}});
    // Start in the first face at (0.5, 0.5, 0); frame: x along (0,0,0)->(2,0,0), y toward (0,2,0).
    const TriangleInterpolant start = TriangleInterpolant::make_triangle(0, 0.25, 0.25);
    const TriangleInterpolant end = RTK::trace_surface_path(strip, start, -1, 0, 1.0);
    // Unfolded, the second face lies at negative x: the point 0.5 beyond the fold is (0, 0.5, 0.5).
    ASSERT_EQ(end.type(), TriangleInterpolant::TRIANGLE);
    EXPECT_EQ(end.face(), 1);
    expect_point(end.position(strip), 0, 0.5, 0.5, 1e-6);
}

} // namespace
