/*
 * Checks two ways of storing a position on a mesh surface, one by mesh vertices and triangle
 * weights, the other by a face and its local corners. The tests cover how positions are encoded,
 * how points near a corner or edge snap to it, and how a position maps back to space and to its
 * faces. Conversions between forms must keep the point in place. Small grids from make_grid serve
 * as meshes, so expected vertex and face numbers can be counted by hand.
 */
#include "foundation_test_helpers.hh"

#include "Foundation/Geometry/polygon_interpolant.hh"
#include "Foundation/Geometry/triangle_interpolant.hh"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using rtk_test::make_grid;
using rtk_test::make_mesh;
using rtk_test::MessageRecorder;
using RTK::PolygonInterpolant;
using RTK::TriangleInterpolant;
using P = RTK::GePoint3<float>;

TEST(TriangleInterpolant, EncodingAndFactories)
{
    // Edges are stored with the smaller vertex first, and the parameter is the weight of the
    // second one. Swapping 7 and 3 therefore turns 0.25 into 0.75, and an edge point gets the same
    // encoding from either side.
    const TriangleInterpolant e = TriangleInterpolant::make_edge(7, 3, 0.25);
    EXPECT_EQ(e._index_0, 3);
    EXPECT_EQ(e._index_1, 7);
    EXPECT_EQ(e._param_0, 0.75);
    EXPECT_EQ(e._param_1, -1.0);
    EXPECT_EQ(e.type(), TriangleInterpolant::EDGE);
    // The type follows from which index is set: just the second for a vertex, just the first for a
    // triangle, both for an edge.
    EXPECT_EQ(TriangleInterpolant(-1, 5, -1, -1).type(), TriangleInterpolant::VERTEX);
    EXPECT_EQ(TriangleInterpolant(4, -1, 0.2, 0.3).type(), TriangleInterpolant::TRIANGLE);
    EXPECT_EQ(TriangleInterpolant().type(), TriangleInterpolant::INVALID);

    const int v[3] = {10, 11, 12};
    // The two weights belong to v[1] and v[2], and v[0] takes the rest. Weights (0.5, 0.5) leave
    // v[0] nothing, so the point falls on edge 11-12.
    EXPECT_EQ(TriangleInterpolant::from_barycentric(4, v, 0, 1, 1e-6), TriangleInterpolant::make_vertex(12));
    EXPECT_EQ(TriangleInterpolant::from_barycentric(4, v, 0.5, 0.5, 1e-6), TriangleInterpolant::make_edge(11, 12, 0.5));
    EXPECT_EQ(TriangleInterpolant::from_barycentric(4, v, 0.3, 0, 1e-6), TriangleInterpolant::make_edge(10, 11, 0.3));
    EXPECT_EQ(TriangleInterpolant::from_barycentric(4, v, 0.3, 0.3, 1e-6), TriangleInterpolant::make_triangle(4, 0.3, 0.3));

    // Exact comparison.
    const TriangleInterpolant a = TriangleInterpolant::make_edge(1, 2, 0.3);
    // The next representable double after 0.3 must already make the edges unequal.
    const TriangleInterpolant b = TriangleInterpolant::make_edge(1, 2, std::nextafter(0.3, 1.0));
    EXPECT_FALSE(a == b);
    // For a vertex the parameters carry no meaning and are left out of the comparison.
    EXPECT_TRUE(TriangleInterpolant(-1, 5, 1, 2) == TriangleInterpolant(-1, 5, 3, 4));
    // Switches on throwing for the rest of the test: comparing two invalid positions raises an
    // assertion, which arrives as an int.
    MessageRecorder rec(true);
    EXPECT_THROW((void)(TriangleInterpolant() == TriangleInterpolant()), int);
}

TEST(TriangleInterpolant, SnappingAPointOfATriangle)
{
    struct Case
    {
        float scale;  // triangle (0,0,0), (s,0,0), (0,s,0)
        P point;
        double u, v;
        TriangleInterpolant expected;
    };
    // The tolerance of 1e-4 is no plain distance: with scale 10 a point 5e-4 off the edge still
    // snaps to it, while one 2e-3 off stays inside the triangle.
    const Case cases[] = {
        {0.5f, P(0.5f, 0, 0), 1, 0, TriangleInterpolant::make_vertex(21)},
        {0.5f, P(0.25f + 0.5e-4f / std::sqrt(2.0f), 0.25f + 0.5e-4f / std::sqrt(2.0f), 0), 0.5, 0.5,
         TriangleInterpolant::make_edge(21, 22, 0.5)},
        {10, P(5, -5.0e-4f, 0), 0.5, 0, TriangleInterpolant::make_edge(20, 21, 0.5)},
        {10, P(5, 2.0e-3f, 0), 0.5, 0.0002, TriangleInterpolant::make_triangle(3, 0.5, 0.0002)},
        {1, P(0, 0, 0.00001f), 0, 0, TriangleInterpolant::make_vertex(20)},
    };
    for (const Case& c : cases) {
        const P p0(0, 0, 0), p1(c.scale, 0, 0), p2(0, c.scale, 0);
        EXPECT_EQ(TriangleInterpolant::from_triangle_point(20, 21, 22, p0, p1, p2, 3, c.u, c.v, c.point, 1e-4), c.expected)
            << c.scale;
    }
    // Edge stored from its smaller vertex: corner ids in decreasing order.
    const TriangleInterpolant e =
        TriangleInterpolant::from_triangle_point(9, 8, 7, P(0, 0, 0), P(1, 0, 0), P(0, 1, 0), 0, 0.25, 0, P(0.25f, 0, 0), 1e-4);
    EXPECT_EQ(e, TriangleInterpolant::make_edge(8, 9, 0.75));
}

TEST(TriangleInterpolant, MeshQueries)
{
    const rtk_test::MeshTopology mesh = make_grid(2, 1, true); // vertices 0..5, faces (0,1,4) (0,4,3) (1,2,5) (1,5,4)
    const TriangleInterpolant v = TriangleInterpolant::make_vertex(4);
    const TriangleInterpolant e = TriangleInterpolant::make_edge(1, 4, 0.5);
    const TriangleInterpolant t = TriangleInterpolant::make_triangle(2, 0.25, 0.25);
    EXPECT_EQ(e.position(mesh), P(1, 0.5f, 0));
    // Face 2 has corners (1, 0), (2, 0) and (2, 1), so x = 1 + 0.25 + 0.25 = 1.5 and y = 0.25.
    EXPECT_EQ(t.position(mesh), P(1.5f, 0.25f, 0));
    // The edge runs from 3 to 2, so 0.25 is the weight of vertex 2, and 0.75 stays with vertex 3.
    // The pair follows the triangle's order.
    EXPECT_EQ(RTK::edge_to_triangle_barycentric(1, 2, 3, 3, 2, 0.25), std::make_pair(0.25, 0.75));
    const TriangleInterpolant et = e.to_triangle(mesh);
    ASSERT_TRUE(et.is_triangle());
    EXPECT_LT((et.position(mesh) - e.position(mesh)).length(), 1e-6f);
    EXPECT_EQ(v.to_triangle(mesh).position(mesh), mesh.vertex(4));
    std::vector<int> faces = e.adjacent_faces(mesh);
    // The order of the adjacent faces is not part of what is tested, so they are sorted first.
    std::sort(faces.begin(), faces.end());
    EXPECT_EQ(faces, (std::vector<int>{0, 3}));
    EXPECT_EQ(TriangleInterpolant::make_edge(0, 1, 0.5).adjacent_faces(mesh), std::vector<int>{0}); // border edge
    EXPECT_EQ(v.adjacent_faces(mesh).size(), 3u);
    EXPECT_TRUE(RTK::positions_share_face(mesh, v, TriangleInterpolant::make_edge(0, 1, 0.2)));
    // Vertex 3 belongs to face 1 alone and edge 1-2 to face 2 alone, so they have no face in
    // common.
    EXPECT_FALSE(RTK::positions_share_face(mesh, TriangleInterpolant::make_vertex(3), TriangleInterpolant::make_edge(1, 2, 0.2)));
    EXPECT_TRUE(RTK::positions_share_face(mesh, TriangleInterpolant::make_edge(1, 4, 0.1), TriangleInterpolant::make_edge(4, 5, 0.1)));
    // Edge 0-4 borders faces 0 and 1, but only face 1 also contains vertex 3.
    EXPECT_EQ(RTK::common_face(mesh, TriangleInterpolant::make_vertex(3), TriangleInterpolant::make_edge(0, 4, 0.5)), 1);
    int support[3];
    EXPECT_EQ(t.support_vertices(mesh, support), 3);
    EXPECT_EQ(support[2], 5);
}

TEST(PolygonInterpolant, FormsMovesAndClosestPositions)
{
    const rtk_test::MeshTopology mesh = make_grid(2, 1, false); // quads (0,1,4,3) and (1,2,5,4)
    // Unused corner slots are filled with other corners of the face. Their weight is 0, so the
    // position stays the same.
    EXPECT_EQ(PolygonInterpolant(0, 3, -1, -1, 0, 0).to_triangle_form(), PolygonInterpolant(0, 3, 1, 2, 0, 0));
    EXPECT_EQ(PolygonInterpolant(0, 2, 0, -1, 0.5f, 0).to_triangle_form(), PolygonInterpolant(0, 2, 0, 1, 0.5f, 0));
    // Within 1e-6 of the shared edge 1-4 (corners 1 and 2 of quad 0): moves into quad 1 as an edge.
    const PolygonInterpolant near_edge(0, 0, 1, 2, 0.4f, 0.6f - 1e-7f);
    // The sevens are no result these calls would give, so they show whether the output was
    // written.
    PolygonInterpolant moved(7, 7, 7, 7, 7, 7);
    ASSERT_TRUE(near_edge.move_to_face(mesh, 1, moved));
    EXPECT_EQ(moved._face, 1);
    EXPECT_EQ(moved._v, 0.0f);
    EXPECT_LT((moved.position(mesh) - near_edge.position(mesh)).length(), 1e-5f);
    PolygonInterpolant untouched(7, 7, 7, 7, 7, 7);
    // Here corner 0 weighs 0.6, well inside quad 0, so the move is refused and the output must
    // stay untouched.
    EXPECT_FALSE(PolygonInterpolant(0, 0, 1, 2, 0.2f, 0.2f).move_to_face(mesh, 1, untouched));
    EXPECT_EQ(untouched, PolygonInterpolant(7, 7, 7, 7, 7, 7));
    // Corner 0 of quad 1 and its edge between corners 2 and 3 do not touch, but lying in the same
    // face is enough.
    EXPECT_TRUE(RTK::positions_share_face(mesh, PolygonInterpolant(1, 0, -1, -1, 0, 0), PolygonInterpolant(1, 2, 3, -1, 0.5f, 0)));

    // The query floats above the grid, and the nearest point is straight below it in quad 1.
    const PolygonInterpolant closest = RTK::closest_polygon_interpolant(mesh, {}, P(1.5f, 0.25f, 1), 1e-6);
    ASSERT_EQ(closest._face, 1);
    EXPECT_LT((closest.position(mesh) - P(1.5f, 0.25f, 0)).length(), 1e-6f);
    const PolygonInterpolant corner = RTK::closest_polygon_interpolant(mesh, {}, P(2, 1, 3), 1e-6);
    EXPECT_TRUE(corner.is_vertex());
    EXPECT_EQ(corner.vertex(mesh), 5);
    // A mesh without faces has no closest position, so the result is marked invalid.
    EXPECT_EQ(RTK::closest_polygon_interpolant(rtk_test::MeshTopology(), {}, P(0, 0, 0), 1e-6).type(), PolygonInterpolant::INVALID);
    // Corners 0 and 1 are local to quad 0 and are translated to mesh vertices, which here have the
    // same numbers.
    const TriangleInterpolant ti = PolygonInterpolant(0, 0, 1, -1, 0.5f, 0).to_triangle_interpolant(mesh);
    EXPECT_EQ(ti, TriangleInterpolant::make_edge(0, 1, 0.5));
}

} // namespace
