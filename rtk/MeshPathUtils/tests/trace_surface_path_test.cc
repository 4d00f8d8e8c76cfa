#include "MeshPathUtils/mesh_path_tools.hh"

#include "Foundation/Mesh/mesh_topology.hh"
#include "Foundation/message.hh"
#include "GeodesicDistance/geodesic_distance.hh"
#include "foundation_test_helpers.hh"
#include "test_data.hh"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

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

namespace {

using RTK::GePoint3;
using RTK::MeshTopology;
using RTK::TriangleInterpolant;

// A long strip of 6000 unit cells: a walk along it crosses more than 10000 triangles and stops at the
// step limit, on a valid position of the triangle it reached.
TEST(TraceSurfacePath, StepLimitEndsTheWalkInItsCurrentTriangle)
{
    const int n = 6000;
    std::vector<GePoint3<float>> points;
    std::vector<std::vector<int>> faces;
    for (int i = 0; i <= n; ++i) {
        points.emplace_back(float(i), 0.0f, 0.0f);
        points.emplace_back(float(i), 1.0f, 0.0f);
    }
    for (int i = 0; i < n; ++i) {
        faces.push_back({2 * i, 2 * i + 2, 2 * i + 3});
        faces.push_back({2 * i, 2 * i + 3, 2 * i + 1});
    }
    const MeshTopology strip = rtk_test::make_mesh(points, faces);
    rtk_test::MessageRecorder recorder;
    const TriangleInterpolant end = RTK::trace_surface_path(strip, TriangleInterpolant::make_triangle(0, 0.5, 0.25), 1, 0, 5900);
    EXPECT_NE(recorder.text(RTK::Message::Assert).find("Assert false"), std::string::npos);
    ASSERT_EQ(end.type(), TriangleInterpolant::TRIANGLE);
    const GePoint3<float> p = end.position(strip);
    EXPECT_GT(p.x, 4000.0f);
    EXPECT_LT(p.x, 5100.0f);
    EXPECT_GE(p.y, 0.0f);
    EXPECT_LE(p.y, 1.0f);
}

// Walks on real meshes that meet no boundary end no farther from the start, along the surface, than the
// length walked.
class RealMeshWalks : public ::testing::TestWithParam<const char*>
{
};

TEST_P(RealMeshWalks, GeodesicDistanceToTheEndIsAtMostTheWalkedLength)
{
    MeshTopology mesh = rtk_test::load_off(testdata::mesh_path(GetParam()).string());
    mesh.ensure_bvh(5);
    const double step = 5 * mesh.average_edge_length();
    // A fine grid for segment ends: the coarse 0.001 of the path conversion moves lengths by about 1e-3
    // on these meshes.
    RTK::GeodesicDistance geodesic(mesh, 1.0e-6);
    std::mt19937 random(8);
    std::uniform_int_distribution<int> pick(0, mesh.num_vertices() - 1);
    std::uniform_real_distribution<double> angle(0, 6.283185307179586);
    for (int trial = 0; trial < 30; ++trial) {
        // Vertex starts: the geodesic takes its start from a point, which lands on the vertex exactly.
        const TriangleInterpolant start = TriangleInterpolant::make_vertex(pick(random));
        const double a = angle(random);
        const TriangleInterpolant end = RTK::trace_surface_path(mesh, start, std::cos(a), std::sin(a), step);
        ASSERT_EQ(end.type(), TriangleInterpolant::TRIANGLE);
        ASSERT_GE(end.face(), 0);
        EXPECT_GE(end.face_u(), -1e-9);
        EXPECT_GE(end.face_v(), -1e-9);
        EXPECT_LE(end.face_u() + end.face_v(), 1 + 1e-9);
        geodesic.set_start_point(start.position(mesh));
        // The end as it is: projecting its point would snap it to an edge or vertex within 1e-4.
        const double length = RTK::path_length(mesh, geodesic.path_to_position(end));
        // The geodesic's back-trace puts a crossing within 1e-4 of an edge end onto that vertex, which may
        // lengthen its path by a few 1e-6 here.
        EXPECT_LE(length, step * (1 + 1e-4) + 1e-5) << trial;
    }
}

INSTANTIATE_TEST_SUITE_P(Meshes, RealMeshWalks, ::testing::Values("fandisk", "bunny00"));

} // namespace

namespace {

bool finite_position(const TriangleInterpolant& p)
{
    return p.type() == TriangleInterpolant::TRIANGLE && p.face() >= 0 && std::isfinite(p.face_u()) &&
           std::isfinite(p.face_v());
}

} // namespace

// A face with an edge of no length (two corners at one point) has no frame of its own along that edge: the
// walk lays it out and crosses it without dividing by the edge's length, and ends at finite weights. (On
// the folded grid below a walk can also make no headway and reach the step limit, whose check reports;
// the checks report here instead of throwing, so that only the weights decide.)
TEST(TraceSurfacePath, FacesWithAZeroLengthEdgeGiveFiniteWeights)
{
    struct Reporting
    {
        bool throwing = RTK::Message::throw_on_assert();
        Reporting()
        {
            RTK::Message::set_throw_on_assert(false);
            RTK::Message::set_print_callback([](int, const char*) {});
        }
        ~Reporting()
        {
            RTK::Message::set_throw_on_assert(throwing);
            RTK::Message::set_print_callback({});
        }
    } reporting;
    // Corner 0 on corner 1 (the start face's x axis has no length), and corner 1 on corner 2 (its entry
    // edge for a direction going down has none).
    const MeshTopology first = rtk_test::make_mesh({{0, 0, 0}, {0, 0, 0}, {0, 1, 0}, {1, 0.5f, 0}}, {{0, 1, 2}, {2, 1, 3}});
    const MeshTopology second = rtk_test::make_mesh({{0, 0, 0}, {1, 0, 0}, {1, 0, 0}, {0, -1, 0}}, {{0, 1, 2}, {0, 3, 1}});
    for (const MeshTopology* mesh : {&first, &second})
        for (double angle = -3.0; angle <= 3.0; angle += 0.5) {
            const TriangleInterpolant end = RTK::trace_surface_path(*mesh, TriangleInterpolant::make_triangle(0, 0.2, 0.5),
                                                                    std::cos(angle), std::sin(angle), 0.4);
            EXPECT_TRUE(finite_position(end)) << "angle " << angle << ": face " << end.face() << " (" << end.face_u()
                                              << ", " << end.face_v() << ")";
        }
    // Walks across a grid whose vertex 6 lies on vertex 7: the faces around them have an edge of no length.
    MeshTopology grid = rtk_test::make_grid(4, 4, true);
    grid.vertex(6) = grid.vertex(7);
    for (int face = 0; face < grid.num_faces(); face += 3)
        for (double angle = -3.0; angle <= 3.0; angle += 1.0) {
            const TriangleInterpolant end = RTK::trace_surface_path(grid, TriangleInterpolant::make_triangle(face, 0.3, 0.3),
                                                                    std::cos(angle), std::sin(angle), 2.0);
            EXPECT_TRUE(finite_position(end)) << "face " << face << " angle " << angle;
        }
}
