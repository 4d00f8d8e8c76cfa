/*
 * Checks the conversion of surface positions and free points into mesh paths, which are chains of
 * vertices, edge crossings and inner face positions where neighbours share a triangle.
 * expect_mesh_path states that rule and is applied to paths on flat grids, where indices can be
 * worked out by hand, and on fandisk. The clean-up in simplify_mesh_path and the pairwise test in
 * accept_candidate need no mesh and are checked from tables. Tests that locate points or trace
 * paths on a mesh with faces build its tree first.
 */
#include "MeshPathUtils/mesh_path_tools.hh"

#include "Foundation/Mesh/mesh_topology.hh"
#include "foundation_test_helpers.hh"
#include "test_data.hh"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace {

using RTK::GePoint3;
using RTK::MeshTopology;
using RTK::TriangleInterpolant;
using MeshPathTools::MeshPath;

// A flat grid of n by n unit cells with n + 1 vertices per row, so vertex x + y * (n + 1) lies at
// (x, y). Every cell is split into two triangles, which gives 2 * n * n faces.
MeshTopology grid(int n)
{
    MeshTopology mesh = rtk_test::make_grid(n, n, true);
    mesh.ensure_bvh(5);
    return mesh;
}

// Consecutive entries share a triangle and differ (a curve through several points may cross itself, so
// an entry may come back later).
void expect_mesh_path(const MeshTopology& mesh, const MeshPath& path, bool closed)
{
    // Written as i + 1 < size() because size() - 1 would wrap around on an empty path. Paths with
    // fewer than two entries have no pair to check and pass.
    for (size_t i = 0; i + 1 < path.size(); ++i) {
        EXPECT_TRUE(RTK::positions_share_face(mesh, path[i], path[i + 1])) << i;
        EXPECT_FALSE(path[i + 1] == path[i]) << i;
    }
    // With two entries the closing pair is the pair the loop has just checked, so the extra test
    // starts at three.
    if (closed && path.size() > 2) {
        EXPECT_TRUE(RTK::positions_share_face(mesh, path.back(), path.front()));
    }
}

// The same surface point in the same face (the geodesic re-projects the ends of its segments).
void expect_same_point(const MeshTopology& mesh, const TriangleInterpolant& a, const TriangleInterpolant& b)
{
    EXPECT_EQ(a.type(), b.type());
    EXPECT_EQ(a.face(), b.face());
    EXPECT_LT(std::sqrt(double((a.position(mesh) - b.position(mesh)).length2())), 1e-5);
}

TEST(MeshPath, PositionsInOneTriangleAreJoinedDirectly)
{
    const MeshTopology mesh = grid(3);
    const TriangleInterpolant a = TriangleInterpolant::make_triangle(4, 0.2, 0.2), b = TriangleInterpolant::make_triangle(4, 0.5, 0.3);
    // Both positions lie in face 4, so no edge is crossed. The comparison is exact, unlike
    // expect_same_point: the inputs must come back unchanged.
    EXPECT_EQ(MeshPathTools::positions_to_mesh_path(mesh, {a, b}, false), (MeshPath{a, b}));
}

TEST(MeshPath, InnerTrianglePositionsDisappearAndEndsStay)
{
    const MeshTopology mesh = grid(8);
    const TriangleInterpolant a = TriangleInterpolant::make_triangle(0, 0.3, 0.2);
    const TriangleInterpolant m = TriangleInterpolant::make_triangle(70, 0.3, 0.2);
    const TriangleInterpolant b = TriangleInterpolant::make_triangle(126, 0.3, 0.2);
    const MeshPath path = MeshPathTools::positions_to_mesh_path(mesh, {a, m, b}, false);
    // Two ends plus at least two crossings. The middle position m steers the route but must not
    // appear, which the loop below checks by refusing face positions anywhere except at the ends.
    ASSERT_GE(path.size(), 4u);
    expect_same_point(mesh, path.front(), a);
    expect_same_point(mesh, path.back(), b);
    for (size_t i = 1; i + 1 < path.size(); ++i)
        EXPECT_FALSE(path[i].is_triangle()) << i;
    expect_mesh_path(mesh, path, false);

    // Without TRIANGLE entries only vertices and edge crossings stay.
    MeshPath bare = path;
    MeshPathTools::simplify_mesh_path(bare, false, false);
    // Exactly the two ends disappear. This also shows that the path had no repeated edge or edge
    // beside its own vertex, since simplify_mesh_path would have dropped those too.
    EXPECT_EQ(bare.size(), path.size() - 2);
}

TEST(MeshPath, ClosedPathDoesNotRepeatItsStart)
{
    const MeshTopology mesh = grid(8);
    const std::vector<TriangleInterpolant> corners = {TriangleInterpolant::make_triangle(18, 0.3, 0.2),
                                                      TriangleInterpolant::make_triangle(28, 0.3, 0.2),
                                                      TriangleInterpolant::make_triangle(100, 0.3, 0.2)};
    const MeshPath path = MeshPathTools::positions_to_mesh_path(mesh, corners, true);
    ASSERT_GE(path.size(), 6u);
    expect_same_point(mesh, path.front(), corners[0]);
    // The start lies inside a face, so a last entry of another kind proves that it was not
    // appended again. Code that walks a closed path has to join the last entry to the first
    // itself.
    EXPECT_FALSE(path.back().is_triangle());
    expect_mesh_path(mesh, path, true);
    // Single positions.
    EXPECT_TRUE(MeshPathTools::positions_to_mesh_path(mesh, {corners[0]}, false).empty());
    // One position gives an open path nothing to join, so the result is empty, while a closed path
    // keeps the position as its only entry.
    EXPECT_EQ(MeshPathTools::positions_to_mesh_path(mesh, {corners[0]}, true), MeshPath{corners[0]});
}

TEST(MeshPath, SimplifyDropsEdgesBesideTheirVerticesAndRepeats)
{
    using T = TriangleInterpolant;
    // One row of the table: the input path, whether it is closed, and the path expected after
    // simplification.
    struct Case
    {
        MeshPath in;
        bool closed;
        MeshPath out;
    };
    const T v5 = T::make_vertex(5), v9 = T::make_vertex(9);
    // e56 and e56b are the same edge with its ends swapped and another parameter, so they must be
    // matched by their vertices in either order.
    const T e56 = T::make_edge(5, 6, 0.5), e56b = T::make_edge(6, 5, 0.3), e78 = T::make_edge(7, 8, 0.4);
    const T e910 = T::make_edge(9, 10, 0.5);
    // In the first row the curve already touches edge (5, 6) at vertex 5, so the crossing at 0.5
    // adds nothing, while e78 does not touch that vertex and stays. Of two crossings of one edge
    // the first survives. In the last row v5 and e56 are neighbours only across the closing step,
    // so the result depends on the closed flag.
    const Case cases[] = {
        {{v5, e56, e78}, false, {v5, e78}},             // an edge after its own vertex
        {{e78, e56, v5, e910}, false, {e78, v5, e910}}, // an edge before its own vertex
        {{e78, e56, e56b, v9}, false, {e78, e56, v9}},  // a repeated edge, whatever its parameter
        {{e56, e78, v9, v5}, true, {e78, v9, v5}},      // the closing vertex removes a leading edge
    };
    for (const Case& c : cases) {
        MeshPath path = c.in;
        MeshPathTools::simplify_mesh_path(path, c.closed, true);
        EXPECT_EQ(path, c.out);
    }
}

TEST(MeshPath, AcceptCandidateTable)
{
    using T = TriangleInterpolant;
    // f is edge e with its ends swapped and another parameter, and still counts as the same edge.
    const T v = T::make_vertex(3), w = T::make_vertex(4), e = T::make_edge(3, 4, 0.5), f = T::make_edge(4, 3, 0.2);
    const T g = T::make_edge(4, 5, 0.5), t = T::make_triangle(2, 0.1, 0.1);
    EXPECT_FALSE(MeshPathTools::accept_candidate(v, v));
    EXPECT_TRUE(MeshPathTools::accept_candidate(v, w));
    // Accepted although vertex 3 is an end of e. An edge beside its own vertex is removed later,
    // by simplify_mesh_path.
    EXPECT_TRUE(MeshPathTools::accept_candidate(v, e));
    EXPECT_FALSE(MeshPathTools::accept_candidate(v, t));
    EXPECT_TRUE(MeshPathTools::accept_candidate(e, v));
    EXPECT_FALSE(MeshPathTools::accept_candidate(e, f));
    EXPECT_TRUE(MeshPathTools::accept_candidate(e, g));
    EXPECT_FALSE(MeshPathTools::accept_candidate(e, t));
    // The order of the arguments matters: a face position is accepted as the first argument before
    // a vertex or an edge, but refused as the second one after every kind of entry.
    EXPECT_TRUE(MeshPathTools::accept_candidate(t, v));
    EXPECT_TRUE(MeshPathTools::accept_candidate(t, e));
    EXPECT_FALSE(MeshPathTools::accept_candidate(t, t));
}

TEST(MeshPath, PointNearAVertexStartsAtThatVertex)
{
    const MeshTopology mesh = grid(6);
    const MeshPath path =
        MeshPathTools::curve_points_to_mesh_path(mesh, {{2.00005f, 1.0f, 0.0f}, {4.3f, 4.6f, 0.0f}}, false);
    ASSERT_FALSE(path.empty());
    // The first point is 0.00005 to the right of (2, 1), which is vertex 2 + 1 * 7 = 9 in a grid
    // with seven vertices per row. It must snap to that vertex instead of becoming a crossing
    // right beside it.
    EXPECT_EQ(path.front(), TriangleInterpolant::make_vertex(2 + 1 * 7));
    expect_mesh_path(mesh, path, false);
    // A path along the diagonal holds its vertices and no edge of an edge at them beside them.
    const MeshPath diagonal = MeshPathTools::curve_points_to_mesh_path(mesh, {{0.5f, 0.5f, 0}, {3.5f, 3.5f, 0}}, false);
    // For i = 0 the index i - 1 wraps to the largest size_t, and the test j < size() then skips it
    // along with the one past the end.
    for (size_t i = 0; i < diagonal.size(); ++i)
        if (diagonal[i].is_vertex())
            for (size_t j : {i - 1, i + 1})
                if (j < diagonal.size() && diagonal[j].is_edge()) {
                    EXPECT_NE(diagonal[j].edge_vertex_0(), diagonal[i].vertex());
                    EXPECT_NE(diagonal[j].edge_vertex_1(), diagonal[i].vertex());
                }
}

TEST(MeshPath, EmptyMeshGivesEmptyPaths)
{
    MeshTopology empty;
    // No tree is built here: a mesh without faces has to be handled before any search, with an
    // empty path and an invalid position as the answers.
    EXPECT_TRUE(MeshPathTools::curve_points_to_mesh_path(empty, {{0, 0, 0}, {1, 1, 1}}, false).empty());
    EXPECT_FALSE(MeshPathTools::closest_position(empty, {0, 0, 0}, 1e-4).is_valid());
}

TEST(MeshPath, TwoPiecesFallBackToTheEdgePathOrNothing)
{
    // Two separate squares: no geodesic and no edge path joins them, so the segment adds nothing.
    MeshTopology mesh = rtk_test::make_mesh({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {5, 0, 0}, {6, 0, 0}, {6, 1, 0}, {5, 1, 0}},
                                            {{0, 1, 2}, {0, 2, 3}, {4, 5, 6}, {4, 6, 7}});
    mesh.ensure_bvh(5);
    const TriangleInterpolant a = TriangleInterpolant::make_triangle(0, 0.3, 0.2), b = TriangleInterpolant::make_triangle(3, 0.3, 0.2);
    rtk_test::MessageRecorder recorder;
    const MeshPath path = MeshPathTools::positions_to_mesh_path(mesh, {a, b}, false);
    // A jump between the squares would put two entries without a common face next to each other,
    // which this loop catches. An empty path passes.
    for (size_t i = 0; i + 1 < path.size(); ++i)
        EXPECT_TRUE(RTK::positions_share_face(mesh, path[i], path[i + 1]));
}

TEST(MeshPath, CurvesOnFandiskBecomeMeshPaths)
{
    MeshTopology mesh = rtk_test::load_off(testdata::mesh_path("fandisk").string());
    mesh.ensure_bvh(5);
    std::mt19937 random(4);
    std::uniform_int_distribution<int> pick(0, mesh.num_vertices() - 1);
    for (int curve = 0; curve < 6; ++curve) {
        std::vector<GePoint3<float>> points;
        for (int i = 0; i < 4; ++i) {
            const GePoint3<float> a = mesh.vertex(pick(random)), b = mesh.vertex(pick(random));
            // The midpoint of two random vertices is generally off the surface, so the conversion
            // has to find the closest surface position before it can trace a path.
            points.push_back((a + b) * 0.5f);
        }
        const bool closed = curve % 2 == 1;
        const MeshPath path = MeshPathTools::curve_points_to_mesh_path(mesh, points, closed);
        ASSERT_GE(path.size(), 2u);
        expect_mesh_path(mesh, path, closed);
    }
}

} // namespace
