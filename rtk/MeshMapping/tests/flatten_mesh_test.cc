#include "MeshMapping/flatten_mesh.hh"

#include "foundation_test_helpers.hh"

#include <gtest/gtest.h>

#include <cmath>
#include <set>

namespace {

using RTK::GePoint2d;
using RTK::GePoint3;
using RTK::MeshFlattener;
using RTK::MeshTopology;

double distance2d(const GePoint2d& a, const GePoint2d& b)
{
    const GePoint2d d = a - b;
    return std::sqrt(d.dot(d));
}

// Faces sharing a vertex with `face` (the face itself included).
std::set<int> vertex_neighbourhood(const MeshTopology& mesh, int face)
{
    std::set<int> faces;
    for (int v : mesh.face(face))
        for (const auto& entry : mesh.vertex_neighbours(v))
            if (entry.face >= 0)
                faces.insert(entry.face);
    return faces;
}

TEST(MeshFlattener, RingsGrowBySharedVertices)
{
    const MeshTopology grid = rtk_test::make_grid(6, 6, true);
    const int seed = 2 * (3 * 6 + 3); // a face in the middle
    MeshFlattener one, two;
    one.initialize(grid, seed, 1, -1);
    EXPECT_EQ(one.faces(), std::vector<int>{seed});
    EXPECT_EQ(one.ring_starts(), std::vector<int>{0});
    EXPECT_EQ(one.vertices().size(), 3u);
    EXPECT_EQ(one.vertices(), grid.face(seed)); // the seed's corners are local vertices 0, 1, 2

    two.initialize(grid, seed, 2, -1);
    EXPECT_EQ(two.faces()[0], seed);
    EXPECT_EQ(two.ring_starts(), (std::vector<int>{0, 1}));
    const std::vector<int>& faces = two.faces();
    EXPECT_EQ(std::set<int>(faces.begin(), faces.end()), vertex_neighbourhood(grid, seed));
    EXPECT_EQ(std::set<int>(faces.begin(), faces.end()).size(), faces.size()) << "a face joined twice";
    for (std::size_t i = 0; i < faces.size(); ++i)
        EXPECT_EQ(two.ring_of_patch_index(int(i)), i == 0 ? 0 : 1);
}

TEST(MeshFlattener, FlatPatchKeepsEveryTriangleShape)
{
    // A planar grid lies flat already: the layout must be an isometry of it, corner order kept.
    const MeshTopology grid = rtk_test::make_grid(6, 6, true);
    MeshFlattener f;
    f.initialize(grid, 2 * (3 * 6 + 3), 3, -1);
    ASSERT_TRUE(f.valid());
    const auto& local = f.vertices();
    const auto& coords = f.coords_2d();
    for (std::size_t i = 0; i < local.size(); ++i)
        for (std::size_t j = i + 1; j < local.size(); ++j) {
            const GePoint3<float> d = grid.vertex(local[i]) - grid.vertex(local[j]);
            EXPECT_NEAR(distance2d(coords[i], coords[j]), d.length(), 1e-6) << i << " " << j;
        }
    for (const auto& face : f.remapped_faces()) {
        const GePoint2d a = coords[std::size_t(face[1])] - coords[std::size_t(face[0])];
        const GePoint2d b = coords[std::size_t(face[2])] - coords[std::size_t(face[0])];
        EXPECT_GT(a.x * b.y - a.y * b.x, 0.0) << "a face turned over";
    }
}

TEST(MeshFlattener, CurvedPatchKeepsEdgeLengthsClose)
{
    // A patch of a sphere cannot lie flat exactly; three rings of a 24-segment unit sphere span about 0.8
    // radians, and the flattened edges stay within 15% of their lengths.
    MeshTopology sphere;
    sphere.add_sphere(GePoint3<float>(0, 0, 0), 1.0, 1.0, 1.0, 24, true);
    MeshFlattener f;
    f.initialize(sphere, sphere.num_faces() / 2, 3, -1);
    ASSERT_TRUE(f.valid());
    for (const auto& face : f.remapped_faces())
        for (int k = 0; k < 3; ++k) {
            const int a = face[std::size_t(k)], b = face[std::size_t((k + 1) % 3)];
            const double in_3d = (sphere.vertex(f.vertices()[std::size_t(a)]) - sphere.vertex(f.vertices()[std::size_t(b)])).length();
            EXPECT_NEAR(distance2d(f.coords_2d()[std::size_t(a)], f.coords_2d()[std::size_t(b)]) / in_3d, 1.0, 0.15);
        }
}

TEST(MeshFlattener, ZeroIterationsPlacesOnlyTheSeed)
{
    const MeshTopology grid = rtk_test::make_grid(4, 4, true);
    MeshFlattener f;
    f.initialize(grid, 10, 2, 0);
    EXPECT_TRUE(f.valid());
    ASSERT_GT(f.coords_2d().size(), 3u);
    for (std::size_t i = 3; i < f.coords_2d().size(); ++i)
        EXPECT_EQ(f.coords_2d()[i], GePoint2d(0.0, 0.0));
    // The seed triangle is laid out with its own side lengths.
    const auto& c = f.coords_2d();
    for (int k = 0; k < 3; ++k) {
        const GePoint3<float> d = grid.vertex(f.vertices()[std::size_t(k)]) - grid.vertex(f.vertices()[std::size_t((k + 1) % 3)]);
        EXPECT_NEAR(distance2d(c[std::size_t(k)], c[std::size_t((k + 1) % 3)]), d.length(), 1e-6);
    }
}

TEST(MeshFlattener, GrowthStopsAtItsConnectedPart)
{
    // Two separate triangles: the patch of the first never reaches the second.
    MeshTopology mesh = rtk_test::make_mesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {5, 0, 0}, {6, 0, 0}, {5, 1, 0}},
                                            {{0, 1, 2}, {3, 4, 5}});
    MeshFlattener f;
    f.initialize(mesh, 0, 1, -1);
    std::vector<int> poly_remap;
    f.increase_neighbourhood(mesh, 1, poly_remap);
    EXPECT_EQ(f.faces(), std::vector<int>{0});
    EXPECT_EQ(f.ring_starts(), (std::vector<int>{0, 1}));
    EXPECT_EQ(poly_remap, (std::vector<int>{0, -1}));
    EXPECT_TRUE(f.can_increase_neighbourhood(mesh));
}

TEST(MeshFlattener, GrowthAfterInitialisationMatchesAFreshPatch)
{
    const MeshTopology grid = rtk_test::make_grid(8, 8, true);
    MeshFlattener grown, fresh;
    grown.initialize(grid, 60, 2, -1);
    std::vector<int> poly_remap;
    grown.increase_neighbourhood(grid, 2, poly_remap);
    grown.flatten(grid, -1);
    fresh.initialize(grid, 60, 4, -1);
    EXPECT_EQ(grown.faces(), fresh.faces());
    EXPECT_EQ(grown.ring_starts(), fresh.ring_starts());
    EXPECT_EQ(grown.vertices(), fresh.vertices());
    EXPECT_EQ(grown.coords_2d(), fresh.coords_2d());
    for (std::size_t i = 0; i < grown.faces().size(); ++i)
        EXPECT_EQ(poly_remap[std::size_t(grown.faces()[i])], int(i));
}

TEST(MeshFlattener, TrianglePositionsInAndOutOfThePatch)
{
    const MeshTopology grid = rtk_test::make_grid(6, 6, true);
    MeshFlattener f;
    f.initialize(grid, 30, 1, -1);
    const GePoint2d sentinel(7.0, 7.0);
    GePoint2d out = sentinel;
    EXPECT_FALSE(f.get_triangle_position_2d(grid, 0, 0.2, 0.2, out));
    EXPECT_EQ(out, sentinel);
    const double uv[3][2] = {{0, 0}, {1, 0}, {0, 1}};
    for (int k = 0; k < 3; ++k) {
        ASSERT_TRUE(f.get_triangle_position_2d(grid, 30, uv[k][0], uv[k][1], out));
        EXPECT_EQ(out, f.coords_2d()[std::size_t(k)]);
    }
}

TEST(MeshFlattener, SegmentClipping)
{
    // Seed face (0,0) (1,0) (1,1) of a unit grid; the patch holds it and every face touching it.
    const MeshTopology grid = rtk_test::make_grid(4, 4, true);
    const int seed = 2 * (1 * 4 + 1);
    MeshFlattener f;
    f.initialize(grid, seed, 2, -1);
    ASSERT_TRUE(f.valid());
    GePoint2d a, b, c;
    ASSERT_TRUE(f.get_triangle_position_2d(grid, seed, 0.0, 0.0, a));
    ASSERT_TRUE(f.get_triangle_position_2d(grid, seed, 1.0, 0.0, b));
    ASSERT_TRUE(f.get_triangle_position_2d(grid, seed, 0.0, 1.0, c));
    const GePoint2d ex = (b - a), ey = (c - b); // unit steps along the grid's x and y

    // An end point inside a patch face: that face and the end point's weights.
    const GePoint2d start = a + ex * 0.6 + ey * 0.2;
    GePoint2d end = a + ex * 0.6 + ey * 0.4;
    int face = -1;
    double u = 0, v = 0;
    ASSERT_TRUE(f.find_position_along_segment(grid, start, end, face, u, v));
    EXPECT_EQ(face, seed);
    GePoint2d back;
    ASSERT_TRUE(f.get_triangle_position_2d(grid, face, u, v, back));
    EXPECT_LT(distance2d(back, end), 1e-12);

    // A segment that leaves the patch (two cells to the right) stops at its edge, up to the margin.
    end = start + ex * 10.0;
    ASSERT_TRUE(f.find_position_along_segment(grid, start, end, face, u, v));
    ASSERT_TRUE(f.get_triangle_position_2d(grid, face, u, v, back));
    const double reached = (back - a).dot(ex);
    EXPECT_GT(reached, 2.0 - 1e-9);
    EXPECT_LT(reached, 2.0 + 1e-3);

    // A segment far away touches no face.
    EXPECT_FALSE(f.find_position_along_segment(grid, a + ey * 50.0, a + ey * 50.0 + ex, face, u, v));
}

TEST(MeshFlattener, FarLayoutIsInvalid)
{
    // A long strip: vertices beyond 100 from the seed's centroid make the layout invalid.
    std::vector<GePoint3<float>> points;
    std::vector<std::vector<int>> faces;
    for (int i = 0; i <= 60; ++i) {
        points.emplace_back(float(30 * i), 0.0f, 0.0f);
        points.emplace_back(float(30 * i), 30.0f, 0.0f);
    }
    for (int i = 0; i < 60; ++i) {
        faces.push_back({2 * i, 2 * i + 2, 2 * i + 3});
        faces.push_back({2 * i, 2 * i + 3, 2 * i + 1});
    }
    const MeshTopology strip = rtk_test::make_mesh(points, faces);
    MeshFlattener near_patch, far_patch;
    near_patch.initialize(strip, 0, 1, -1);
    EXPECT_TRUE(near_patch.valid());
    far_patch.initialize(strip, 0, 8, -1);
    EXPECT_FALSE(far_patch.valid());
}

} // namespace
