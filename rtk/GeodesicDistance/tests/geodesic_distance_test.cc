#include "GeodesicDistance/geodesic_distance.hh"
#include "GeodesicDistance/dijsktra.hh"

#include "geodesic_test_helpers.hh"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <random>
#include <set>

namespace {

using RTK::GeodesicDistance;
using RTK::GePoint3;
using RTK::MeshTopology;
using RTK::TriangleInterpolant;
using Path = std::vector<TriangleInterpolant>;

// Faces a position lies on.
std::set<int> faces_of(const MeshTopology& mesh, const TriangleInterpolant& p)
{
    const auto faces = p.adjacent_faces(mesh);
    return std::set<int>(faces.begin(), faces.end());
}

// A mesh path: consecutive entries share a triangle, no entry repeats, and the path does not cross itself
// (no face holds two of its non-consecutive pieces).
void expect_mesh_path(const MeshTopology& mesh, const Path& path)
{
    ASSERT_GE(path.size(), 2u);
    std::vector<int> piece_face(path.size() - 1, -1);
    for (size_t i = 0; i + 1 < path.size(); ++i) {
        ASSERT_TRUE(RTK::positions_share_face(mesh, path[i], path[i + 1])) << i;
        for (size_t j = 0; j < i; ++j)
            ASSERT_FALSE(path[i + 1] == path[j]) << "repeat at " << i + 1;
        // The face carrying piece i: the common face of its two ends (the smallest, for a piece on an edge).
        std::set<int> a = faces_of(mesh, path[i]), b = faces_of(mesh, path[i + 1]), common;
        std::set_intersection(a.begin(), a.end(), b.begin(), b.end(), std::inserter(common, common.begin()));
        if (common.size() == 1)
            piece_face[i] = *common.begin();
    }
    for (size_t i = 0; i < piece_face.size(); ++i)
        for (size_t j = i + 2; j < piece_face.size(); ++j) {
            if (piece_face[i] >= 0) {
                EXPECT_NE(piece_face[i], piece_face[j]) << "pieces " << i << " and " << j;
            }
        }
}

MeshTopology jittered_square(int n, unsigned seed)
{
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> jitter(-0.3f, 0.3f);
    MeshTopology mesh = rtk_test::make_grid(n, n, true);
    for (int j = 1; j < n; ++j)
        for (int i = 1; i < n; ++i) {
            GePoint3<float>& p = mesh.vertex(j * (n + 1) + i);
            p.x += jitter(random);
            p.y += jitter(random);
        }
    mesh.ensure_bvh(5);
    return mesh;
}

TEST(GeodesicDistance, FlatSquareGivesEuclideanLengths)
{
    rtk_test::MessageRecorder recorder;
    const MeshTopology mesh = jittered_square(50, 11);
    GeodesicDistance geodesic(mesh, 0.001);
    std::mt19937 random(5);
    std::uniform_real_distribution<float> coordinate(0.5f, 49.5f);
    for (int trial = 0; trial < 200; ++trial) {
        const GePoint3<float> a(coordinate(random), coordinate(random), 0), b(coordinate(random), coordinate(random), 0);
        geodesic.set_start_point(a);
        const Path path = geodesic.path_to_point(b);
        ASSERT_GE(path.size(), 2u);
        EXPECT_NEAR(RTK::path_length(mesh, path), rtk_test::distance(a, b), 1e-3) << trial;
        if (trial < 40)
            expect_mesh_path(mesh, path);
    }
    EXPECT_FALSE(recorder.has_assert()) << recorder.text(RTK::Message::Assert);
}

// One start, many targets: every resumed query still finds the straight line. The segment at which a
// query stops is kept for the next one (dropping it would lose the windows behind it).
TEST(GeodesicDistance, ResumedQueriesOnTheFlatSquareStayEuclidean)
{
    rtk_test::MessageRecorder recorder;
    const MeshTopology mesh = jittered_square(30, 17);
    GeodesicDistance geodesic(mesh, 0.001);
    const GePoint3<float> start(14.6f, 15.2f, 0);
    geodesic.set_start_point(start);
    std::mt19937 random(6);
    std::uniform_real_distribution<float> coordinate(0.5f, 29.5f);
    for (int trial = 0; trial < 60; ++trial) {
        const GePoint3<float> b(coordinate(random), coordinate(random), 0);
        const Path path = geodesic.path_to_point(b);
        ASSERT_GE(path.size(), 2u);
        EXPECT_NEAR(RTK::path_length(mesh, path), rtk_test::distance(start, b), 1e-3) << trial;
    }
    EXPECT_FALSE(recorder.has_assert()) << recorder.text(RTK::Message::Assert);
}

MeshTopology triangulated_cube()
{
    const std::vector<GePoint3<float>> p = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0},
                                            {0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}};
    const std::vector<std::vector<int>> quads = {{0, 3, 2, 1}, {4, 5, 6, 7}, {0, 1, 5, 4},
                                                 {2, 3, 7, 6}, {3, 0, 4, 7}, {1, 2, 6, 5}};
    std::vector<std::vector<int>> faces;
    for (const auto& q : quads) {
        faces.push_back({q[0], q[1], q[2]});
        faces.push_back({q[0], q[2], q[3]});
    }
    MeshTopology mesh = rtk_test::make_mesh(p, faces);
    mesh.ensure_bvh(5);
    return mesh;
}

// Shortest length between P = (px, py, 0) on the bottom and Q = (qx, 0, qz) on the front of the unit
// cube: straight across their common edge, or around the corner over the left (x = 0) or right (x = 1)
// side when that line stays inside the side.
double cube_unfolded_length(double px, double py, double qx, double qz)
{
    double best = std::hypot(px - qx, py + qz);
    auto via_side = [&](double pa, double qa) { // pa, qa: distances of P and Q from the side
        // In the side's plane (y, z): P' = (py, -pa), Q' = (-qa, qz).
        const double ax = py, ay = -pa, bx = -qa, by = qz;
        const double t_bottom = (0 - ay) / (by - ay); // crossing z = 0
        const double y_at = ax + t_bottom * (bx - ax);
        const double t_front = (0 - ax) / (bx - ax); // crossing y = 0
        const double z_at = ay + t_front * (by - ay);
        if (y_at >= 0 && y_at <= 1 && z_at >= 0 && z_at <= 1)
            best = std::min(best, std::hypot(ax - bx, ay - by));
    };
    via_side(px, qx);
    via_side(1 - px, 1 - qx);
    return best;
}

TEST(GeodesicDistance, AdjacentCubeSidesGiveTheUnfoldedLength)
{
    rtk_test::MessageRecorder recorder;
    const MeshTopology mesh = triangulated_cube();
    GeodesicDistance geodesic(mesh, 0.001);
    std::mt19937 random(9);
    std::uniform_real_distribution<float> coordinate(0.02f, 0.98f);
    for (int trial = 0; trial < 100; ++trial) {
        const float px = coordinate(random), py = coordinate(random), qx = coordinate(random), qz = coordinate(random);
        geodesic.set_start_point({px, py, 0});
        const Path path = geodesic.path_to_point({qx, 0, qz});
        expect_mesh_path(mesh, path);
        EXPECT_NEAR(RTK::path_length(mesh, path), cube_unfolded_length(px, py, qx, qz), 1e-4) << px << " " << py << " " << qx << " " << qz;
    }
    EXPECT_FALSE(recorder.has_assert()) << recorder.text(RTK::Message::Assert);
}

TEST(GeodesicDistance, SharedFaceGivesStartAndTargetWithoutPropagation)
{
    const MeshTopology mesh = jittered_square(4, 1);
    GeodesicDistance geodesic(mesh, 0.001);
    EXPECT_FALSE(geodesic.start_position().is_valid());
    const TriangleInterpolant a = TriangleInterpolant::make_triangle(5, 0.2, 0.3);
    const TriangleInterpolant b = TriangleInterpolant::make_triangle(5, 0.5, 0.1);
    geodesic.set_start_point(a.position(mesh));
    const Path path = geodesic.path_to_position(b);
    ASSERT_EQ(path.size(), 2u);
    EXPECT_EQ(path[1], b);
    EXPECT_EQ(geodesic.num_segments(), 0u);
}

TEST(GeodesicDistance, PathThroughAVertexHoldsThatVertex)
{
    // On the regular grid the diagonal from (0.5, 0.5) to (3.5, 3.5) runs through the vertices (1,1), (2,2), (3,3).
    MeshTopology mesh = rtk_test::make_grid(4, 4, true);
    mesh.ensure_bvh(5);
    GeodesicDistance geodesic(mesh, 0.001);
    geodesic.set_start_point({0.5f, 0.5f, 0});
    const Path path = geodesic.path_to_point({3.5f, 3.5f, 0});
    expect_mesh_path(mesh, path);
    std::vector<int> vertices;
    for (const auto& p : path)
        if (p.is_vertex())
            vertices.push_back(p.vertex());
    EXPECT_EQ(vertices, (std::vector<int>{6, 12, 18}));
    EXPECT_NEAR(RTK::path_length(mesh, path), 3 * std::sqrt(2.0), 1e-5);
}

TEST(GeodesicDistance, EmptyMeshAndMissingStartGiveEmptyPaths)
{
    MeshTopology empty;
    GeodesicDistance on_empty(empty, 0.001);
    on_empty.set_start_point({0, 0, 0});
    EXPECT_FALSE(on_empty.start_position().is_valid());
    rtk_test::MessageRecorder recorder;
    EXPECT_TRUE(on_empty.path_to_point({1, 0, 0}).empty());
}

// Real meshes: chord <= exact length <= plain edge-path cost; a resumed query answers as a fresh one.
class RealMeshGeodesics : public ::testing::TestWithParam<const char*>
{
};

TEST_P(RealMeshGeodesics, BoundedByChordAndEdgePathAndResumable)
{
    rtk_test::MessageRecorder recorder;
    const MeshTopology mesh = rtk_test::load_test_mesh(GetParam());
    std::mt19937 random(21);
    std::uniform_int_distribution<int> pick(0, mesh.num_vertices() - 1);
    const int source = pick(random);
    const std::vector<double> edge_cost = rtk_test::boost_edge_distances(mesh, source);
    GeodesicDistance resumed(mesh, 0.001);
    resumed.set_start_point(mesh.vertex(source));
    ASSERT_EQ(resumed.start_position(), TriangleInterpolant::make_vertex(source));
    for (int trial = 0; trial < 100; ++trial) {
        const int target = pick(random);
        if (target == source)
            continue;
        const Path path = resumed.path_to_position(TriangleInterpolant::make_vertex(target));
        expect_mesh_path(mesh, path);
        EXPECT_EQ(path.front(), TriangleInterpolant::make_vertex(source));
        EXPECT_EQ(path.back(), TriangleInterpolant::make_vertex(target));
        const double length = RTK::path_length(mesh, path);
        const double chord = rtk_test::distance(mesh.vertex(source), mesh.vertex(target));
        EXPECT_GE(length, chord * (1 - 1e-4)) << target;
        EXPECT_LE(length, edge_cost[target] * (1 + 1e-4)) << target;
        if (trial % 10 == 0) {
            GeodesicDistance fresh(mesh, 0.001);
            fresh.set_start_point(mesh.vertex(source));
            const double fresh_length = RTK::path_length(mesh, fresh.path_to_position(TriangleInterpolant::make_vertex(target)));
            // Segment ends lie on the 0.001 grid, so the order of propagation may move a length slightly.
            EXPECT_NEAR(length, fresh_length, 1e-4 * fresh_length) << target;
        }
    }
    EXPECT_FALSE(recorder.has_assert()) << recorder.text(RTK::Message::Assert).substr(0, 2000);
}

INSTANTIATE_TEST_SUITE_P(Meshes, RealMeshGeodesics, ::testing::Values("fandisk", "elephant"));

} // namespace
