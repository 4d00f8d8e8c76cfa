/*
 * Checks that cutting curves into a triangle mesh changes how its faces are divided but not the
 * surface they cover. Every test sends its curves through embed, which gathers the cut mesh, the
 * source face of each new face and the points of each curve in one Embedded. expect_faithful_cut
 * then compares area and orientation per input face, while counts from edge_faces show that faces
 * on both sides of an edge were split at the same points. Two tests go on to turn the curve points
 * into vertex paths and require an edge of the cut mesh under each step.
 */
#include "MeshPathUtils/mesh_path_tools.hh"

#include "Foundation/Geometry/geom_utils.hh"
#include "Foundation/Mesh/mesh_topology.hh"
#include "foundation_test_helpers.hh"
#include "test_data.hh"

#include <gtest/gtest.h>

#include <map>
#include <random>

namespace {

using RTK::GePoint3;
using RTK::MeshTopology;
using RTK::TriangleInterpolant;
using MeshPathTools::MeshPath;
using T = TriangleInterpolant;

// Owns the results of one embed_curves call. origin[f] is the input face that result face f was
// cut from, so it is as long as the result has faces. points[i] belongs to input curve i; a
// degenerate curve keeps its slot with an empty list, so the indices still match.
struct Embedded
{
    MeshTopology mesh;
    std::vector<int> origin;
    std::vector<std::vector<GePoint3<float>>> points;
};

Embedded embed(const MeshTopology& input, const std::vector<MeshPath>& curves, const std::vector<bool>& closed)
{
    Embedded e;
    MeshPathTools::embed_curves(input, curves, closed, e.points, e.origin, e.mesh);
    return e;
}

// Cross product of two sides, left at its natural length, which is twice the area: (0,0), (1,0),
// (1,1) gives (0, 0, 1) and area 0.5. Converting to double before the subtraction keeps single
// precision rounding out of the sides.
GePoint3<double> normal_of(const MeshTopology& mesh, int f)
{
    const auto& a = mesh.vertex(mesh.face_vertex_index(f, 0));
    const auto& b = mesh.vertex(mesh.face_vertex_index(f, 1));
    const auto& c = mesh.vertex(mesh.face_vertex_index(f, 2));
    const GePoint3<double> u(double(b.x) - a.x, double(b.y) - a.y, double(b.z) - a.z);
    const GePoint3<double> v(double(c.x) - a.x, double(c.y) - a.y, double(c.z) - a.z);
    return u.cross(v);
}

// Triangles only; the pieces of every input face sum to its area and keep its orientation.
void expect_faithful_cut(const MeshTopology& input, const Embedded& e, double tolerance)
{
    ASSERT_TRUE(e.mesh.is_triangle_mesh());
    // A failed ASSERT leaves this helper only, and the calling test carries on. The size check has
    // to come before the loop, which indexes origin by result face.
    ASSERT_EQ(int(e.origin.size()), e.mesh.num_faces());
    std::vector<double> area(input.num_faces(), 0.0);
    for (int f = 0; f < e.mesh.num_faces(); ++f) {
        const int o = e.origin[f];
        const GePoint3<double> n = normal_of(e.mesh, f);
        area[o] += 0.5 * n.length();
        // Lengths carry no sign, so a piece that was turned over would still add up to the right
        // area; this dot product is what catches it. Zero passes, which admits a sliver without
        // area.
        EXPECT_GE(n.dot(normal_of(input, o)), 0.0) << "face " << f << " flipped";
    }
    for (int f = 0; f < input.num_faces(); ++f) {
        const double expected = 0.5 * normal_of(input, f).length();
        EXPECT_NEAR(area[f], expected, tolerance * expected) << "input face " << f;
    }
}

MeshTopology grid(int n)
{
    MeshTopology mesh = rtk_test::make_grid(n, n, true);
    mesh.ensure_bvh(5);
    return mesh;
}

TEST(EmbedCurves, CurveAlongEdgesLeavesEveryFaceWhole)
{
    const MeshTopology input = grid(3);
    // With four vertices per row these are (0,0), (1,0), (2,0) and (2,1), so each step already
    // follows a mesh edge and there is nothing to cut.
    const Embedded e = embed(input, {{T::make_vertex(0), T::make_vertex(1), T::make_vertex(2), T::make_vertex(6)}}, {false});
    ASSERT_EQ(e.mesh.num_faces(), input.num_faces());
    EXPECT_EQ(e.mesh.num_vertices(), input.num_vertices());
    for (int f = 0; f < input.num_faces(); ++f) {
        EXPECT_EQ(e.origin[f], f);
        EXPECT_EQ(e.mesh.face(f), input.face(f));
    }
    ASSERT_EQ(e.points.size(), 1u);
    EXPECT_EQ(e.points[0].size(), 4u);
}

TEST(EmbedCurves, StraightCrossingSplitsTheTriangleAndItsNeighbours)
{
    // Face 0 of the grid: (0,0), (1,0), (1,1). A line from edge (0, 1) at 0.5 to edge (1, 5) at 0.5.
    const MeshTopology input = grid(2);
    // grid(2) has three vertices per row, so vertex 4 is (1,1) and the segment runs from (0.5, 0)
    // to (1, 0.5). It cuts the corner at vertex 1 off face 0 and leaves a quad, which takes two
    // triangles: three pieces in all.
    const MeshPath curve = {T::make_edge(0, 1, 0.5), T::make_edge(1, 4, 0.5)};
    const Embedded e = embed(input, {curve}, {false});
    EXPECT_EQ(e.mesh.num_vertices(), input.num_vertices() + 2);
    EXPECT_EQ(std::count(e.origin.begin(), e.origin.end(), 0), 3);
    expect_faithful_cut(input, e, 1e-6);
    // No T-junction: every interior edge has two faces.
    for (const auto& [a, b] : e.mesh.edge_set()) {
        int faces[4];
        const int count = e.mesh.edge_faces(a, b, faces, 4);
        const auto pa = e.mesh.vertex(a), pb = e.mesh.vertex(b);
        // An edge is on the border when both ends lie on the same side of the 2 by 2 square. Exact
        // comparison works for new vertices too, because both ends of a side share that
        // coordinate: (0.5, 0) keeps y = 0.
        const bool boundary = (pa.x == 0 && pb.x == 0) || (pa.y == 0 && pb.y == 0) || (pa.x == 2 && pb.x == 2) ||
                              (pa.y == 2 && pb.y == 2);
        EXPECT_EQ(count, boundary ? 1 : 2) << a << " " << b;
    }
    // From a vertex to the opposite edge: two faces.
    const Embedded v = embed(input, {{T::make_vertex(0), T::make_edge(1, 4, 0.5)}}, {false});
    EXPECT_EQ(std::count(v.origin.begin(), v.origin.end(), 0), 2);
    expect_faithful_cut(input, v, 1e-6);
}

TEST(EmbedCurves, CrossingsOfOneEdgeAreSharedWithinAThousandth)
{
    const MeshTopology input = grid(2);
    const MeshPath first = {T::make_edge(0, 1, 0.5), T::make_edge(1, 4, 0.5)};
    // Parameter 0.5005 is 0.0005 away from the 0.5 of the first curve and shares its vertex; 0.502
    // below is 0.002 away and gets its own. Both curves end on the diagonal (0, 4) at y = 0.5,
    // outside the count.
    const MeshPath near = {T::make_edge(0, 1, 0.5005), T::make_edge(0, 4, 0.5)};
    const MeshPath apart = {T::make_edge(0, 1, 0.502), T::make_edge(0, 4, 0.5)};
    // Result vertices strictly inside the input edge (0, 1), which runs along y = 0 from x = 0 to 1.
    auto on_edge_01 = [&](const Embedded& e) {
        int count = 0;
        // Counting starts after the input vertices, which relies on the cut mesh keeping them
        // first and appending the new ones.
        for (int v = input.num_vertices(); v < e.mesh.num_vertices(); ++v)
            count += e.mesh.vertex(v).y == 0.0f && e.mesh.vertex(v).x > 0.0f && e.mesh.vertex(v).x < 1.0f;
        return count;
    };
    EXPECT_EQ(on_edge_01(embed(input, {first, near}, {false, false})), 1);
    EXPECT_EQ(on_edge_01(embed(input, {first, apart}, {false, false})), 2);
}

TEST(EmbedCurves, ClosedCurveAndDegenerateCurves)
{
    const MeshTopology input = grid(4);
    // A closed loop around vertex 12 (the centre (2, 2)) across the middles of its six edges, first entry
    // repeated at the end.
    const MeshPath loop = {T::make_edge(12, 6, 0.5), T::make_edge(12, 7, 0.5), T::make_edge(12, 13, 0.5),
                           T::make_edge(12, 18, 0.5), T::make_edge(12, 17, 0.5), T::make_edge(12, 11, 0.5),
                           T::make_edge(12, 6, 0.5)};
    // The second curve is a lone vertex and the third a point inside a face followed by one
    // vertex. Neither yields a segment along edges, so both come back empty without disturbing the
    // loop.
    const Embedded e = embed(input, {loop, {T::make_vertex(3)}, {T::make_triangle(0, 0.2, 0.2), T::make_vertex(4)}},
                             {true, false, false});
    expect_faithful_cut(input, e, 1e-6);
    ASSERT_EQ(e.points.size(), 3u);
    EXPECT_TRUE(e.points[1].empty());
    EXPECT_TRUE(e.points[2].empty());
    ASSERT_GE(e.points[0].size(), 6u);
    // The repeated first entry of the loop is dropped from the points, leaving at least six. The
    // vertex path puts it back, hence at least seven with equal ends, so its consecutive pairs
    // cover the closing step as well.
    EXPECT_NE(e.points[0].front(), e.points[0].back());
    const auto paths = MeshPathTools::curve_points_to_vertex_paths(e.mesh, e.points, {true, false, false});
    ASSERT_GE(paths[0].size(), 7u);
    EXPECT_EQ(paths[0].front(), paths[0].back());
    for (size_t i = 0; i + 1 < paths[0].size(); ++i) {
        int faces[4];
        EXPECT_GT(e.mesh.edge_faces(paths[0][i], paths[0][i + 1], faces, 4), 0);
    }
}

// Geodesic curves on fandisk: a faithful, closed cut whose curves run along the new edges.
TEST(EmbedCurves, GeodesicCurvesOnFandisk)
{
    MeshTopology input = rtk_test::load_off(testdata::mesh_path("fandisk").string());
    input.ensure_bvh(5);
    std::mt19937 random(12);
    std::uniform_int_distribution<int> pick(0, input.num_faces() - 1);
    std::vector<MeshPath> curves;
    std::vector<bool> closed;
    for (int c = 0; c < 4; ++c) {
        std::vector<TriangleInterpolant> positions;
        for (int i = 0; i < 3; ++i)
            positions.push_back(T::make_triangle(pick(random), 0.3, 0.3));
        MeshPath path = MeshPathTools::positions_to_mesh_path(input, positions, c % 2 == 1);
        // The final false removes the entries inside faces, so embed_curves receives only vertices
        // and edge crossings.
        MeshPathTools::simplify_mesh_path(path, c % 2 == 1, false);
        curves.push_back(path);
        closed.push_back(c % 2 == 1);
    }
    const Embedded e = embed(input, curves, closed);
    // New vertices are single precision: on fandisk's small faces that moves areas by about 1e-6.
    expect_faithful_cut(input, e, 2e-5);
    for (const auto& [a, b] : e.mesh.edge_set()) {
        int faces[4];
        // Fandisk has no border, so unlike on the grid no edge may have a single face. A crossing
        // split on one side only would show up here as a count of 1.
        EXPECT_EQ(e.mesh.edge_faces(a, b, faces, 4), 2) << a << " " << b;
    }
    const auto paths = MeshPathTools::curve_points_to_vertex_paths(e.mesh, e.points, closed);
    for (size_t c = 0; c < paths.size(); ++c) {
        ASSERT_GE(paths[c].size(), 2u);
        for (size_t i = 0; i + 1 < paths[c].size(); ++i) {
            int faces[4];
            EXPECT_GT(e.mesh.edge_faces(paths[c][i], paths[c][i + 1], faces, 4), 0) << c << " " << i;
        }
    }
}

} // namespace
