/*
 * Checks what can be derived from a MeshTopology: subdivided, triangulated and extracted meshes,
 * spheres, closest points, measures and vertex normals. The tests build small meshes, run an
 * operation and compare with counts, indices or coordinates worked out by hand. Where a mesh
 * results, check_vertex_fans() often follows, and an empty string from it means that the fans
 * agree with the faces. The closest-point test passes the same output variables to query after
 * query, so its checks depend on the order of the calls.
 */
#include "foundation_test_helpers.hh"

#include "Foundation/Mesh/mesh_utils.hh"

#include <gtest/gtest.h>

#include <tbb/task_arena.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>

namespace {

using rtk_test::make_grid;
using rtk_test::make_mesh;
using rtk_test::MessageRecorder;
using RTK::MeshTopology;
using P = RTK::GePoint3<float>;

TEST(MeshDerived, SubdivideSharesEdgeSamples)
{
    MeshTopology two = make_mesh({{0, 0, 0}, {2, 0, 0}, {2, 2, 0}, {0, 2, 0}}, {{0, 1, 2}, {0, 2, 3}});
    const MeshTopology once = two.subdivide(1);
    EXPECT_EQ(once.num_faces(), 2);
    EXPECT_EQ(once.face(1), two.face(1));
    const MeshTopology half = two.subdivide(2);
    // Cutting each edge in two turns a triangle into 2 * 2 = 4, so two triangles give 8.
    EXPECT_EQ(half.num_faces(), 8);
    EXPECT_EQ(half.num_vertices(), 4 + 5); // five edges, one sample each
    EXPECT_EQ(half.check_vertex_fans(), "");
    // A boundary vertex has one open fan here, so the sum counts boundary vertices: four corners
    // plus the samples of the four outer edges.
    int boundary_vertices = 0;
    for (int v = 0; v < half.num_vertices(); ++v)
        boundary_vertices += half.num_open_fans(v);
    EXPECT_EQ(boundary_vertices, 8); // the shared diagonal's sample is interior
    EXPECT_NEAR(half.total_area(), two.total_area(), 1e-6);

    MeshTopology quad = make_mesh({{0, 0, 0}, {3, 0, 0}, {3, 3, 0}, {0, 3, 0}}, {{2, 3, 0, 1}});
    const MeshTopology third = quad.subdivide(3);
    EXPECT_EQ(third.num_faces(), 9);
    // Four corners, two samples on each of the four edges, and a 2 by 2 block inside the face: 16
    // in all, a full 4 by 4 lattice.
    EXPECT_EQ(third.num_vertices(), 4 + 8 + 4);
    // The first sample of each edge (vertex 4 onward) lies one third from the lower-indexed corner.
    EXPECT_EQ(third.vertex(4), P(3, 3, 0) * float(1 - 1.0 / 3) + P(0, 3, 0) * float(1.0 / 3)); // edge (2, 3)
    // The second sample is two thirds of the way from corner 2 to corner 3: x = 3 * 1/3 = 1 and y
    // stays 3.
    EXPECT_EQ(third.vertex(5), P(3, 3, 0) * float(1 - 2.0 / 3) + P(0, 3, 0) * float(2.0 / 3));
    EXPECT_EQ(third.check_vertex_fans(), "");
    MessageRecorder rec;
    MeshTopology pentagon = make_mesh({{0, 0, 0}, {1, 0, 0}, {2, 1, 0}, {1, 2, 0}, {0, 1, 0}}, {{0, 1, 2, 3, 4}});
    // A face with five corners is refused: the result has no faces and an assertion is reported,
    // which the recorder catches because it was created before the call.
    EXPECT_EQ(pentagon.subdivide(2).num_faces(), 0);
    EXPECT_TRUE(rec.has_assert());
}

TEST(MeshDerived, TriangulatedKeepsCornerDataAndAttributes)
{
    MeshTopology mesh = make_mesh({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {2, 0, 0}}, {});
    for (int i = 0; i < 4; ++i)
        mesh.add_normal(P(0, 0, 1));
    const int quad[4] = {0, 1, 2, 3}, tri[3] = {1, 4, 2};
    const int qn[4] = {0, 1, 2, 3};
    // The first use of the name "g" creates group 0, which the pieces of this quad must inherit
    // together with smoothing group 1.
    mesh.add_face(4, quad, qn, nullptr, 1, mesh.group_index("g"), -1);
    mesh.add_face(3, tri, nullptr, nullptr, 2, -1, 0);
    mesh.add_pass_through_line("usemtl a", 0);
    const MeshTopology tris = mesh.triangulated();
    ASSERT_EQ(tris.num_faces(), 3);
    // The quad becomes faces 0 and 1. Its normal indices were chosen equal to its vertex indices,
    // so finding them equal at each corner shows that every normal stayed with its own corner
    // through the split.
    for (int f = 0; f < 2; ++f) {
        EXPECT_EQ(tris.face_smoothing_group(f), 1);
        EXPECT_EQ(tris.face_group(f), 0);
        for (int c = 0; c < 3; ++c)
            EXPECT_EQ(tris.face_normal_index(f, c), tris.face_vertex_index(f, c));
    }
    EXPECT_EQ(tris.face_object(2), 0);
    EXPECT_EQ(tris.face(2), (std::vector<int>{1, 4, 2}));
    // Splitting the quad changes the face numbers, and the line attached to face 0 is gone. The
    // grid below consists of triangles already and keeps its line.
    EXPECT_TRUE(tris.pass_through_lines().empty());
    EXPECT_EQ(tris.check_vertex_fans(), "");
    const MeshTopology same = tris.triangulated();
    EXPECT_EQ(same.num_faces(), 3);
    MeshTopology with_lines = make_grid(1, 1, true);
    with_lines.add_pass_through_line("mtllib m", 0);
    EXPECT_EQ(with_lines.triangulated().pass_through_lines().size(), 1u);
}

TEST(MeshDerived, ExtractFacesAndSpheres)
{
    MeshTopology grid = make_grid(4, 2, true);
    grid.add_pass_through_line("usemtl a", 1);
    grid.add_pass_through_line("usemtl b", 9);
    std::vector<int> map;
    // Picked in descending order on purpose: the result follows the order of the source, so face 2
    // becomes face 0 and face 7 becomes face 1.
    const int picked[2] = {7, 2};
    const MeshTopology part = grid.extract_faces(2, picked, &map);
    ASSERT_EQ(part.num_faces(), 2);
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(map[grid.face_vertex_index(2, k)], part.face_vertex_index(0, k));
        EXPECT_EQ(map[grid.face_vertex_index(7, k)], part.face_vertex_index(1, k));
    }
    // The map has an entry for each source vertex, negative where no extracted face uses it, so
    // the negative entries account for the difference in vertex counts.
    int unused = 0;
    for (int m : map)
        unused += m < 0;
    EXPECT_EQ(unused, grid.num_vertices() - part.num_vertices());
    ASSERT_EQ(part.pass_through_lines().size(), 1u); // lines after the last extracted face are dropped
    // The kept line stood at source face 1, which was not picked. It moves to the next extracted
    // face, source face 2, now number 0.
    EXPECT_EQ(part.pass_through_lines()[0].face, 0);

    MeshTopology spheres;
    spheres.add_sphere(P(0, 0, 0), 1, 1, 1, 20, false);
    const int first = spheres.num_vertices();
    // With 20 segments there are 20 / 2 - 1 = 9 rings of 20 vertices plus two poles, 182 in all.
    // Two caps of 20 triangles and 8 bands of 20 quads make the 200 faces.
    EXPECT_EQ(first, 182);
    EXPECT_EQ(spheres.num_faces(), 200);
    spheres.add_sphere(P(5, 0, 0), 1, 2, 3, 3, true);
    EXPECT_EQ(spheres.num_vertices(), first + 5);
    // Faces of the second sphere must refer to its own vertices, so their indices have to be
    // shifted by the number already present.
    for (int f = 200; f < spheres.num_faces(); ++f)
        for (int v : spheres.face(f))
            EXPECT_GE(v, first);
    EXPECT_EQ(spheres.check_vertex_fans(), "");
    for (int v = 0; v < spheres.num_vertices(); ++v) {
        EXPECT_EQ(spheres.num_closed_fans(v), 1) << v; // closed surfaces
        EXPECT_EQ(spheres.num_open_fans(v), 0) << v;
    }
    // Outward orientation: every face normal points away from its sphere's centre.
    spheres.compute_vertex_normals();
    // Only the first sphere is tested: it has radius 1 around the origin, so a vertex position is
    // also the outward unit direction there.
    for (int v = 0; v < first; ++v)
        EXPECT_GT(spheres.normal(v).dot(spheres.vertex(v)), 0.9f) << v;
}

TEST(MeshDerived, SphereCountsAndSmoothingBoundaries)
{
    struct Case
    {
        int segments;
        bool triangles;
        size_t vertices, faces;
    };
    // Fewer than 3 segments count as 3, and at least one ring is kept: 2 + 3 = 5 vertices and two
    // caps of 3 triangles. Seven segments give 7 / 2 - 1 = 2 rings, two caps with 14 triangles
    // together, and one band of 7 quads split into 14 more.
    for (const Case& c : {Case{0, true, 5, 6}, Case{2, false, 5, 6}, Case{3, true, 5, 6}, Case{7, true, 2 + 7 * 2, 14 + 14 * 1},
                          Case{20, false, 182, 200}}) {
        std::vector<P> pts;
        std::vector<std::vector<int>> faces;
        MeshUtils::make_sphere(P(1, 2, 3), 1, 1, 1, c.segments, c.triangles, pts, faces);
        EXPECT_EQ(pts.size(), c.vertices) << c.segments;
        EXPECT_EQ(faces.size(), c.faces) << c.segments;
        // The poles come first and last, at z = 3 - 1 and z = 3 + 1.
        EXPECT_EQ(pts.front(), P(1, 2, 2));
        EXPECT_EQ(pts.back(), P(1, 2, 4));
    }
    MeshTopology mesh = make_mesh({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, {});
    const int a[3] = {0, 1, 2}, b[3] = {0, 2, 3};
    mesh.add_face(3, a);
    EXPECT_TRUE(MeshUtils::smoothing_group_boundaries(mesh).empty());
    // Giving this face group 0 starts the list of smoothing groups. The earlier face has no group,
    // so the shared diagonal 0-2 becomes a boundary; outer edges with a single face are not
    // reported.
    mesh.add_face(3, b, nullptr, nullptr, 0, -1, -1);
    EXPECT_EQ(MeshUtils::smoothing_group_boundaries(mesh), (std::vector<std::array<int, 2>>{{0, 2}}));
    mesh.add_vertex(P(5, 5, 5));
    const auto normals = MeshUtils::vertex_normals(mesh);
    EXPECT_EQ(normals[0], P(0, 0, 1));
    // Vertex 4 belongs to no face, and its normal stays zero.
    EXPECT_EQ(normals[4], P(0, 0, 0));
}

TEST(MeshQueries, ClosestPointEdgeCasesNormalsAndMeasures)
{
    MeshTopology quad = make_mesh({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, {{0, 1, 2, 3}});
    int face = 7, sub = 7;
    P point(9, 9, 9), normal(9, 9, 9);
    float bary[2] = {9, 9};
    // A limit of 0 means no limit, as does -1 further down. The point lies 2 above corner 3, the
    // last corner of fan triangle 1, (0, 2, 3), hence the coordinates (0, 1).
    EXPECT_NEAR(quad.find_closest_point(P(0, 1, 2), 0, face, sub, point, normal, bary), 2.0, 1e-6);
    EXPECT_EQ(sub, 1);
    EXPECT_EQ(bary[0], 0.0f);
    EXPECT_EQ(bary[1], 1.0f);
    EXPECT_EQ(normal, P(0, 0, 1));
    EXPECT_NEAR(quad.find_closest_point(P(0.5f, 0.5f, -3), -1, face, sub, point, normal, bary), 3.0, 1e-6);
    point = P(9, 9, 9);
    // The face is 3 away, beyond the limit of 2.5. A miss returns -1 and resets face and sub, but
    // leaves the point as it was.
    EXPECT_EQ(quad.find_closest_point(P(0.5f, 0.5f, 3), 2.5, face, sub, point, normal, bary), -1);
    EXPECT_EQ(face, -1);
    EXPECT_EQ(sub, -1);
    EXPECT_EQ(point, P(9, 9, 9));

    // With a triangulation (0, 1, 3), (1, 2, 3) the point above corner 3 lies in triangle 0 at (0, 1).
    const MeshTopology::Triangulations split = {{{0, 1, 3}, {1, 2, 3}}};
    quad.find_closest_point(P(0, 1, 2), 0, face, sub, point, normal, bary, split);
    EXPECT_EQ(sub, 0);
    EXPECT_EQ(bary[0], 0.0f);
    EXPECT_EQ(bary[1], 1.0f);
    // A triangulation list that is too short falls back to the fan.
    const MeshTopology::Triangulations short_list = {{{0, 1, 3}}};
    quad.find_closest_point(P(1, 0.9f, 2), 0, face, sub, point, normal, bary, short_list);
    EXPECT_EQ(sub, 0);
    EXPECT_NEAR(bary[0], 0.1f, 1e-6f); // fan triangle (0, 1, 2): point = A + s (B - A) + t (C - A)
    EXPECT_NEAR(bary[1], 0.9f, 1e-6f);

    // Two coincident faces: the first reached keeps the tie, with and without a tree.
    MeshTopology twice = make_mesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}, {0, 1, 2}});
    twice.find_closest_point(P(0.2f, 0.2f, 1), 0, face, sub, point, normal, bary);
    EXPECT_EQ(face, 0);
    twice.ensure_bvh(5);
    twice.find_closest_point(P(0.2f, 0.2f, 1), 0, face, sub, point, normal, bary);
    EXPECT_EQ(face, 0);

    MeshTopology degenerate = make_mesh({{0, 0, 0}, {1, 0, 0}, {2, 0, 0}}, {{0, 1, 2}});
    // Collinear corners still give a distance, 1 from the line, but no direction for a normal,
    // which comes out as zero.
    EXPECT_NEAR(degenerate.find_closest_point(P(1, 1, 0), 0, face, sub, point, normal, bary), 1.0, 1e-6);
    EXPECT_EQ(normal, P(0, 0, 0));

    MeshTopology empty;
    EXPECT_EQ(empty.find_closest_vertex(P(0, 0, 0)), -1);
    P lo(4, 4, 4), hi(4, 4, 4);
    empty.bounding_box(lo, hi);
    EXPECT_EQ(lo, P(4, 4, 4));

    MeshTopology lonely = make_mesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0.1f, 0.1f, 0.1f}}, {{0, 1, 2}});
    EXPECT_EQ(lonely.find_closest_vertex(P(0.1f, 0.1f, 0.2f)), 3); // the scan sees the faceless vertex
    lonely.ensure_bvh(5);
    EXPECT_EQ(lonely.find_closest_vertex(P(0.1f, 0.1f, 0.2f)), 0); // the tree only knows face corners
    // Asking again with nothing changed must hand back the existing tree, so the pointer stays the
    // same too.
    const int nodes = lonely.ensure_bvh(5);
    const RTK::BVH* tree = lonely.bvh();
    EXPECT_EQ(lonely.ensure_bvh(5), nodes);
    EXPECT_EQ(lonely.bvh(), tree);
    EXPECT_EQ(lonely.find_faces_in_box(P(1, 0, -1), P(2, 1, 1)), std::vector<int>{0}); // touching counts
    const int t[3] = {0, 1, 2};
    // Even writing the same corners back discards the tree, since set_face() does not compare old
    // and new.
    lonely.set_face(0, 3, t);
    EXPECT_FALSE(lonely.has_bvh());
    lonely.compute_vertex_normals();
    EXPECT_EQ(lonely.normal(0), P(0, 0, 1));
    // The faceless vertex receives (0, 0, 1) here, unlike the zero that
    // MeshUtils::vertex_normals() leaves.
    EXPECT_EQ(lonely.normal(3), P(0, 0, 1));
    EXPECT_EQ(lonely.face_normal_index(0, 2), 2);

    // A right-angled corner and a 30-degree corner at vertex 0, in the planes z = 0 and x = 0: weights 1 and 0.25.
    MeshTopology corners = make_mesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0, 1, std::sqrt(3.0f)}}, {{0, 1, 2}, {0, 3, 4}});
    corners.compute_vertex_normals();
    const P n0 = corners.normal(0);
    // The weights match the squared sine of the corner angle: sin 30 is 0.5, squared 0.25. After
    // scaling to unit length the sum is about (-0.243, 0, 0.970).
    P expected = P(0, 0, 1) + P(-1, 0, 0) * 0.25f;
    expected = expected / expected.length();
    EXPECT_NEAR(n0.x, expected.x, 1e-5f);
    EXPECT_NEAR(n0.z, expected.z, 1e-5f);

    MeshTopology unit = make_grid(1, 1, false);
    // The cell stays one quad. A diagonal of length 1.41 would raise the average above 1.
    EXPECT_DOUBLE_EQ(unit.average_edge_length(), 1.0);
    EXPECT_DOUBLE_EQ(unit.total_area(), 1.0);
}

// The weighted corner normals of a vertex are added in one order whatever the threads: a wavy grid whose
// faces are shuffled (so that each vertex's faces lie in ranges far apart) gives the same bits with one
// thread and with eight, run after run.
TEST(MeshDerived, VertexNormalsDoNotDependOnTheThreads)
{
    const int n = 160;
    std::vector<P> points;
    std::vector<std::vector<int>> faces;
    // A fixed seed gives the same points and the same shuffle in each run of the test.
    std::mt19937 random(7);
    std::uniform_real_distribution<float> jitter(-0.3f, 0.3f);
    for (int j = 0; j <= n; ++j)
        for (int i = 0; i <= n; ++i)
            points.emplace_back(float(i) + jitter(random), float(j) + jitter(random),
                                std::sin(0.37f * float(i)) * std::cos(0.23f * float(j)) + jitter(random));
    auto id = [&](int i, int j) { return j * (n + 1) + i; };
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) {
            faces.push_back({id(i, j), id(i + 1, j), id(i + 1, j + 1)});
            faces.push_back({id(i, j), id(i + 1, j + 1), id(i, j + 1)});
        }
    std::shuffle(faces.begin(), faces.end(), random);
    MeshTopology mesh = make_mesh(points, faces);
    auto normals_with = [&](int threads) {
        // The arena caps how many threads can take part in the work started inside execute().
        tbb::task_arena arena(threads);
        arena.execute([&] { mesh.compute_vertex_normals(); });
        std::vector<P> out(std::size_t(mesh.num_vertices()));
        for (int v = 0; v < mesh.num_vertices(); ++v)
            out[std::size_t(v)] = mesh.normal(v);
        return out;
    };
    auto same_bits = [](const std::vector<P>& a, const std::vector<P>& b) {
        // Comparing bytes is stricter than comparing floats, as 0.0 and -0.0 would differ. Float
        // sums depend on the order of their terms, so a changed order would tend to show in the
        // last bits.
        return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(P)) == 0;
    };
    const std::vector<P> one = normals_with(1);
    // Scheduling varies between runs, so one matching result with eight threads would prove
    // little.
    for (int run = 0; run < 4; ++run)
        EXPECT_TRUE(same_bits(normals_with(8), one)) << "run " << run;
}

} // namespace
