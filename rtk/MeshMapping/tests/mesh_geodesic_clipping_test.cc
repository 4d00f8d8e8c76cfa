/*
 * Checks MeshGeodesicClipping, which follows a path over a mesh from one surface position towards
 * another and stops it where it would cross a seam edge. initialize() takes the mesh and a
 * predicate naming the seams, and must come before clip(). The third argument of clip() chooses
 * between stopping at a seam vertex and stopping at a point on the seam edge. Small flat grids
 * give cases that can be worked out by hand; a closed scanned-style model then compares many
 * random clips with an independent flood fill of the faces.
 */
#include "MeshMapping/mesh_geodesic_clipping.hh"

#include "Foundation/Geometry/geom_utils.hh"
#include "foundation_test_helpers.hh"
#include "test_data.hh"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace {

using RTK::GePoint3;
using RTK::MeshGeodesicClipping;
using RTK::MeshTopology;
using RTK::PolygonInterpolant;

double distance(const GePoint3<float>& a, const GePoint3<float>& b)
{
    return std::sqrt(double((a - b).length2()));
}

// Averages the face's own corners, whatever their number. The tests use it to tell on which side
// of a seam a face lies, which a point on the seam itself cannot show.
GePoint3<float> centroid(const MeshTopology& mesh, int f)
{
    GePoint3<float> c(0, 0, 0);
    for (int v : mesh.face(f))
        c += mesh.vertex(v);
    return c / float(mesh.face_size(f));
}

MeshTopology grid(int n)
{
    // Vertices are numbered row by row with n + 1 to a row, so (x, y) is vertex y * (n + 1) + x;
    // for n = 4, (2, 1) is 7. The BVH is prepared here because the callers hold the mesh as const.
    MeshTopology mesh = rtk_test::make_grid(n, n, true);
    mesh.ensure_bvh(5);
    return mesh;
}

// A seam along the vertical line x = 2 of the grid.
bool on_line_x2(const MeshTopology& mesh, int a, int b) { return mesh.vertex(a).x == 2.0f && mesh.vertex(b).x == 2.0f; }

// The face of the triangulated grid holding the point (x, y) as a TRIANGLE position.
PolygonInterpolant grid_point(const MeshTopology& mesh, float x, float y)
{
    // A point lying on an edge comes back in edge form instead, which the test with a start on a
    // seam depends on.
    return RTK::closest_polygon_interpolant(mesh, {}, GePoint3<float>(x, y, 0), 1e-6);
}

TEST(MeshGeodesicClipping, UninitialisedUntilInitialize)
{
    MeshGeodesicClipping clipping;
    EXPECT_FALSE(clipping.is_initialized());
    const MeshTopology mesh = grid(2);
    clipping.initialize(mesh, false, [](int, int) { return false; });
    EXPECT_TRUE(clipping.is_initialized());
}

TEST(MeshGeodesicClipping, BoundaryEdgesAreSeamsWhenThePredicateNamesNone)
{
    const MeshTopology mesh = grid(3);
    MeshGeodesicClipping clipping;
    clipping.initialize(mesh, false, [](int, int) { return false; });
    for (int v = 0; v < mesh.num_vertices(); ++v) {
        const auto& fan = mesh.vertex_neighbours(v);
        // is_seam() takes a vertex and an index into that vertex's neighbour list, not a second
        // vertex. Going through every list visits each edge from both ends, so the two directions
        // must agree.
        for (size_t k = 0; k < fan.size(); ++k) {
            int right = -1, left = -1;
            // get_edge_neighbours() returns false when the edge lacks a face on one side, which
            // makes it a boundary edge.
            const bool boundary = !mesh.get_edge_neighbours(v, fan[k].vertex, right, left);
            EXPECT_EQ(clipping.is_seam(v, int(k)), boundary) << v << " " << fan[k].vertex;
        }
    }
}

TEST(MeshGeodesicClipping, SameFaceGivesTheTargetInTheStartFace)
{
    const MeshTopology mesh = grid(3);
    MeshGeodesicClipping clipping;
    clipping.initialize(mesh, false, [&](int a, int b) { return on_line_x2(mesh, a, b); });
    // Both positions are in face 4, so no edge lies between them and the seam elsewhere in the
    // grid must have no effect.
    const PolygonInterpolant p0(4, 0, 1, 2, 0.2f, 0.2f), p1(4, 0, 1, 2, 0.6f, 0.1f);
    const PolygonInterpolant r = clipping.clip(p0, p1, true);
    EXPECT_EQ(r.face(), 4);
    EXPECT_TRUE(r.is_triangle_form());
    // Positions in space are compared, not weights, since the same point can be written with the
    // corners in another order.
    EXPECT_LT(distance(r.position(mesh), p1.position(mesh)), 1e-6);
}

TEST(MeshGeodesicClipping, CrossingASeamStopsAtItsVertexOrOnItsEdge)
{
    const MeshTopology mesh = grid(4);
    MeshGeodesicClipping clipping;
    clipping.initialize(mesh, false, [&](int a, int b) { return on_line_x2(mesh, a, b); });
    // The straight path meets x = 2 at y = 1.3 + 0.3 * 1.4 / 2.9, about 1.445, strictly inside the
    // edge from (2, 1) to (2, 2). The vertex stop and the edge stop are therefore different
    // points.
    const PolygonInterpolant p0 = grid_point(mesh, 0.6f, 1.3f), p1 = grid_point(mesh, 3.5f, 1.6f);

    const PolygonInterpolant at_vertex = clipping.clip(p0, p1, false);
    ASSERT_GE(at_vertex.face(), 0);
    EXPECT_TRUE(at_vertex.is_triangle_form());
    // Zero for both weights puts the position exactly on its first corner, which has to be a
    // vertex of the seam.
    EXPECT_EQ(at_vertex._u, 0.0f);
    EXPECT_EQ(at_vertex._v, 0.0f);
    EXPECT_EQ(at_vertex.position(mesh).x, 2.0f);
    // The seam vertex belongs to faces on both sides, so the reported face must be checked too: it
    // has to be on the start side.
    EXPECT_LT(centroid(mesh, at_vertex.face()).x, 2.0f);

    const PolygonInterpolant on_edge = clipping.clip(p0, p1, true);
    ASSERT_GE(on_edge.face(), 0);
    EXPECT_TRUE(on_edge.is_triangle_form());
    // With the second weight at zero the point lies on the edge between the first two corners of
    // the position, and that edge must be the seam.
    EXPECT_EQ(on_edge._v, 0.0f);
    // _corners holds corner numbers within the face, which have to be turned into mesh vertices
    // before their coordinates can be looked up.
    const int a = mesh.face_vertex_index(on_edge.face(), on_edge._corners[0]);
    const int b = mesh.face_vertex_index(on_edge.face(), on_edge._corners[1]);
    EXPECT_TRUE(on_line_x2(mesh, a, b));
    EXPECT_NEAR(on_edge.position(mesh).x, 2.0f, 1e-6);
    EXPECT_LT(centroid(mesh, on_edge.face()).x, 2.0f);

    // Without the seam the target itself is reached.
    MeshGeodesicClipping open;
    open.initialize(mesh, false, [](int, int) { return false; });
    EXPECT_LT(distance(open.clip(p0, p1, true).position(mesh), p1.position(mesh)), 1e-5);
}

TEST(MeshGeodesicClipping, EdgeStartOnASeamFacingAcrossItStaysPut)
{
    const MeshTopology mesh = grid(4);
    MeshGeodesicClipping clipping;
    clipping.initialize(mesh, false, [&](int a, int b) { return on_line_x2(mesh, a, b); });
    // Edge (7, 12) lies on x = 2 (vertices (2,1) and (2,2)); the target is in the face across it.
    const PolygonInterpolant p0 = grid_point(mesh, 2.0f, 1.5f);
    // Guards the premise: if the point were found as a triangle position, the start would not be
    // on the seam and the test would check something else.
    ASSERT_TRUE(p0.is_edge());
    const PolygonInterpolant p1 = grid_point(mesh, 2.2f, 1.5f);
    const PolygonInterpolant r = clipping.clip(p0, p1, true);
    // No step is possible, yet the result is still converted to triangle form, as for the other
    // clips.
    EXPECT_EQ(r, p0.to_triangle_form());
}

MeshTopology elephant()
{
    MeshTopology mesh = rtk_test::load_off(testdata::mesh_path("elephant").string());
    mesh.ensure_bvh(5);
    return mesh;
}

// Seams: edges whose two faces have centroids on either side of a plane. Every clip from a random start
// ends in the start face's component of the faces cut along the seams.
TEST(MeshGeodesicClipping, ElephantResultsStayInTheStartComponent)
{
    const MeshTopology mesh = elephant();
    GePoint3<float> lo, hi;
    mesh.bounding_box(lo, hi);
    // The plane passes through the centre of the bounding box, so it cuts the model, and its
    // tilted normal keeps it off the coordinate axes.
    const GePoint3<float> origin = (lo + hi) * 0.5f, normal(0.3f, 1.0f, 0.2f);
    auto side = [&](int f) { return (centroid(mesh, f) - origin).dot(normal) > 0; };
    auto is_seam = [&](int a, int b) {
        int faces[4];
        const int count = mesh.edge_faces(a, b, faces, 4);
        // Both entries of faces[] are set only when two faces were found, so the count has to be
        // tested first. An edge with any other number of faces is not named as a seam.
        return count == 2 && side(faces[0]) != side(faces[1]);
    };
    // Components of the faces cut along the seams.
    std::vector<int> component(mesh.num_faces(), -1);
    int num_components = 0;
    for (int f0 = 0; f0 < mesh.num_faces(); ++f0) {
        if (component[f0] >= 0)
            continue;
        std::vector<int> stack{f0};
        // A face is labelled when it is pushed, not when it is popped, so it can never enter the
        // stack twice.
        component[f0] = num_components;
        while (!stack.empty()) {
            const int f = stack.back();
            stack.pop_back();
            for (int c = 0; c < 3; ++c) {
                const int g = mesh.opposite_face(f, c);
                // Corner c and the next one bound the edge towards g; the remainder wraps corner 2
                // round to corner 0.
                const int a = mesh.face_vertex_index(f, c), b = mesh.face_vertex_index(f, (c + 1) % 3);
                if (g >= 0 && component[g] < 0 && !is_seam(a, b)) {
                    component[g] = num_components;
                    stack.push_back(g);
                }
            }
        }
        ++num_components;
    }
    // With a single component every clip would pass, whatever it did.
    ASSERT_GE(num_components, 2);

    MeshGeodesicClipping clipping;
    clipping.initialize(mesh, true, is_seam);
    MeshGeodesicClipping unclipped;
    unclipped.initialize(mesh, true, [](int, int) { return false; });
    // The fixed seed repeats the same trials on every run.
    std::mt19937 random(3);
    std::uniform_int_distribution<int> pick(0, mesh.num_faces() - 1);
    // Two weights below 0.45 leave more than 0.1 for the third corner, so each position lies
    // strictly inside its triangle, clear of edges and vertices.
    std::uniform_real_distribution<float> weight(0.05f, 0.45f);
    int crossed = 0;
    for (int trial = 0; trial < 60; ++trial) {
        const PolygonInterpolant p0(pick(random), 0, 1, 2, weight(random), weight(random));
        const PolygonInterpolant p1(pick(random), 0, 1, 2, weight(random), weight(random));
        for (bool refine : {false, true}) {
            const PolygonInterpolant r = clipping.clip(p0, p1, refine);
            ASSERT_GE(r.face(), 0);
            ASSERT_TRUE(r.is_triangle_form());
            EXPECT_EQ(component[r.face()], component[p0.face()]) << trial;
        }
        // Counts the pairs whose straight goal lies beyond a seam; the check after the loop makes
        // sure that some trials really had to be clipped.
        crossed += component[p0.face()] != component[p1.face()];
        // With no seams (the elephant is closed) the target's point is reached.
        const PolygonInterpolant free = unclipped.clip(p0, p1, true);
        EXPECT_LT(distance(free.position(mesh), p1.position(mesh)), 1e-5) << trial;
    }
    EXPECT_GT(crossed, 0);
}

} // namespace
