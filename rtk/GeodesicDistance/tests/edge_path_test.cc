#include "GeodesicDistance/dijsktra.hh"
#include "GeodesicDistance/geodesic_edge_distance.hh"

#include "geodesic_test_helpers.hh"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>

namespace {

using RTK::GeodesicEdgeDistance;
using RTK::GePoint3;
using RTK::MeshTopology;
using RTK::PolygonInterpolant;

MeshTopology grid(int n, bool triangles)
{
    MeshTopology mesh = rtk_test::make_grid(n, n, triangles);
    mesh.ensure_bvh(5);
    return mesh;
}

// The VERTEX position of vertex v in its first face.
PolygonInterpolant at_vertex(const MeshTopology& mesh, int v)
{
    for (const auto& e : mesh.vertex_neighbours(v))
        if (e.face >= 0)
            return {e.face, mesh.lookup_face_vertex_index(e.face, v), -1, -1, 0, 0};
    return {};
}

bool adjacent(const MeshTopology& mesh, int a, int b)
{
    for (const auto& e : mesh.vertex_neighbours(a))
        if (e.vertex == b)
            return true;
    return false;
}

TEST(EdgePath, EndsSharingAFaceGiveTheEndAndNoPath)
{
    const MeshTopology mesh = grid(4, true);
    const RTK::EdgeCostModel plain;
    const PolygonInterpolant s(3, 0, 1, 2, 0.2f, 0.3f), e(3, 0, 1, 2, 0.5f, 0.1f);
    auto [end, path] = RTK::dijkstra_edge_path(mesh, {}, false, s, e, plain);
    EXPECT_EQ(end, e);
    EXPECT_TRUE(path.empty());
    // The two vertices of one edge share its faces.
    auto [end2, path2] = RTK::dijkstra_edge_path(mesh, {}, false, at_vertex(mesh, 6), at_vertex(mesh, 7), plain);
    EXPECT_EQ(end2, at_vertex(mesh, 7));
    EXPECT_TRUE(path2.empty());
}

TEST(EdgePath, TwoEdgesApartGivesTheMiddleVertex)
{
    const MeshTopology mesh = grid(4, true);
    // Vertices 0 (0,0) and 2 (2,0) along the bottom row: the middle vertex 1.
    auto [end, path] = RTK::dijkstra_edge_path(mesh, {}, false, at_vertex(mesh, 0), at_vertex(mesh, 2), {});
    EXPECT_EQ(end, at_vertex(mesh, 2));
    EXPECT_EQ(path, std::vector<int>{1});
}

TEST(EdgePath, UnconnectedPiecesGiveTheInvalidEnd)
{
    const MeshTopology mesh = rtk_test::make_stacked_squares(2, 5.0f);
    GeodesicEdgeDistance distance(mesh, false, nullptr);
    distance.set_start_point({0.2f, 0.6f, 0});
    const auto result = distance.path_to_point({0.7f, 0.2f, 5});
    EXPECT_EQ(result.end.face(), -1);
    EXPECT_EQ(result.end, PolygonInterpolant(-1, -1, -1, -1, 0, 0));
    EXPECT_TRUE(result.path.empty());
}

TEST(EdgePath, EdgeEndSeedsTheCornersOfBothFaces)
{
    const MeshTopology mesh = grid(3, true);
    // Edge (5, 6) at y = 1 between x = 1 and x = 2, written in face 3 (cell (1, 0), triangle 1, 6, 5).
    const int face = 3;
    ASSERT_GE(mesh.lookup_face_vertex_index(face, 5), 0);
    ASSERT_GE(mesh.lookup_face_vertex_index(face, 6), 0);
    const PolygonInterpolant e(face, mesh.lookup_face_vertex_index(face, 5), mesh.lookup_face_vertex_index(face, 6), -1,
                               0.5f, 0);
    const auto lists = RTK::vertices_neighbouring_end_positions(mesh, {e});
    ASSERT_EQ(lists.size(), 1u);
    const std::set<int> seeds(lists[0].begin(), lists[0].end());
    // Corners of both faces of the edge: 1 (below) and 10 (above) besides the edge's own vertices.
    EXPECT_EQ(seeds, (std::set<int>{1, 5, 6, 10}));

    // A path from far away ends at that edge, coming through one of those corners.
    const auto [end, path] = RTK::dijkstra_edge_path(mesh, {}, false, at_vertex(mesh, 15), e, {});
    EXPECT_EQ(end, e);
    ASSERT_FALSE(path.empty());
    EXPECT_TRUE(seeds.count(path.back()));
}

TEST(EdgePath, PolygonCornersConnectAcrossQuadsOnlyWhenAsked)
{
    const MeshTopology quads = grid(4, false);
    // From vertex 0 (0,0) to vertex 12 (2,2): across the quads the path steps diagonally through 6 (1,1).
    auto [end_on, path_on] = RTK::dijkstra_edge_path(quads, {}, true, at_vertex(quads, 0), at_vertex(quads, 12), {});
    EXPECT_EQ(path_on, std::vector<int>{6});
    auto [end_off, path_off] = RTK::dijkstra_edge_path(quads, {}, false, at_vertex(quads, 0), at_vertex(quads, 12), {});
    EXPECT_EQ(path_off.size(), 3u);
    for (size_t i = 0; i + 1 < path_off.size(); ++i)
        EXPECT_TRUE(adjacent(quads, path_off[i], path_off[i + 1]));
}

TEST(CoincidentPositions, StackedSheetsAreFoundOnceEach)
{
    // Three copies of the square at the same height: a point inside one is found in the two others.
    const MeshTopology mesh = rtk_test::make_stacked_squares(3, 0.0f);
    const PolygonInterpolant p(0, 0, 1, 2, 0.5f, 0.25f);
    const auto all = RTK::coincident_positions(mesh, {}, p);
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0], p);
    for (size_t i = 1; i < all.size(); ++i) {
        const GePoint3<float> q = all[i].position(mesh), x = p.position(mesh);
        EXPECT_LT(rtk_test::distance(q, x), 1e-6);
    }
    // A corner is snapped to the other sheets' VERTEX positions; each sheet once although two faces hold it.
    const PolygonInterpolant corner(0, 0, -1, -1, 0, 0);
    const auto corners = RTK::coincident_positions(mesh, {}, corner);
    ASSERT_EQ(corners.size(), 3u);
    EXPECT_TRUE(corners[1].is_vertex());
    EXPECT_TRUE(corners[2].is_vertex());
    // A welded mesh has no coincident positions.
    const MeshTopology welded = grid(3, true);
    EXPECT_EQ(RTK::coincident_positions(welded, {}, PolygonInterpolant(4, 0, 1, 2, 0.3f, 0.3f)).size(), 1u);
}

TEST(CoincidentPositions, ToleranceIsAHundredThousandthOfTheLongestEdge)
{
    // The square's longest edge is its diagonal, sqrt(2).
    const float lmax = std::sqrt(2.0f);
    EXPECT_EQ(RTK::coincident_positions(rtk_test::make_stacked_squares(2, 2.0e-5f * lmax), {},
                                        PolygonInterpolant(0, 0, 1, 2, 0.5f, 0.25f)).size(), 1u);
    EXPECT_EQ(RTK::coincident_positions(rtk_test::make_stacked_squares(2, 0.5e-5f * lmax), {},
                                        PolygonInterpolant(0, 0, 1, 2, 0.5f, 0.25f)).size(), 2u);
}

TEST(EdgePath, EndsOnACoincidentSheetWhenThatIsCheaper)
{
    // Two sheets on top of each other, joined nowhere: a start on the lower one reaches the target's
    // coincident copy on the lower sheet.
    const MeshTopology mesh = rtk_test::make_stacked_squares(2, 0.0f);
    const PolygonInterpolant start(0, 0, 1, 2, 0.1f, 0.05f); // lower sheet
    const PolygonInterpolant target(3, 0, 1, 2, 0.1f, 0.8f);  // upper sheet, second triangle
    const auto [end, path] = RTK::dijkstra_edge_path(mesh, {}, false, start, target, {});
    ASSERT_GE(end.face(), 0);
    EXPECT_LT(end.face(), 2);
    EXPECT_LT(rtk_test::distance(end.position(mesh), target.position(mesh)), 1e-6);
}

// Seventy sheets on top of each other: the search tells at most 64 end positions apart. A start on a
// sheet whose copy of the end is left out finds no path; it never ends on another sheet.
TEST(EdgePath, AtMostSixtyFourEndPositionsAndNoAliasing)
{
    const int sheets = 70;
    const MeshTopology mesh = rtk_test::make_stacked_squares(sheets, 0.0f);
    const PolygonInterpolant target(1, 0, 1, 2, 0.1f, 0.8f); // sheet 0, second triangle
    ASSERT_EQ(int(RTK::coincident_positions(mesh, {}, target).size()), sheets);
    int found = 0;
    for (int sheet = 0; sheet < sheets; ++sheet) {
        const PolygonInterpolant start(2 * sheet, 0, 1, 2, 0.1f, 0.05f);
        const auto [end, path] = RTK::dijkstra_edge_path(mesh, {}, false, start, target, {});
        if (end.face() < 0) {
            EXPECT_TRUE(path.empty());
            continue;
        }
        ++found;
        EXPECT_EQ(end.face() / 2, sheet);
    }
    EXPECT_EQ(found, 64);
}

// Plain costs between random vertex pairs equal Boost Graph's Dijkstra on the edge graph.
TEST(EdgePath, PlainCostsMatchBoostDijkstraOnFandisk)
{
    const MeshTopology mesh = rtk_test::load_test_mesh("fandisk");
    std::mt19937 random(7);
    std::uniform_int_distribution<int> pick(0, mesh.num_vertices() - 1);
    for (int trial = 0; trial < 20; ++trial) {
        const int a = pick(random), b = pick(random);
        if (a == b || adjacent(mesh, a, b))
            continue;
        const std::vector<double> reference = rtk_test::boost_edge_distances(mesh, b);
        const PolygonInterpolant s = at_vertex(mesh, a), e = at_vertex(mesh, b);
        const auto [end, path] = RTK::dijkstra_edge_path(mesh, {}, false, s, e, {});
        ASSERT_EQ(end, e);
        if (path.empty()) { // a and b share a face without an edge between them
            EXPECT_TRUE(RTK::positions_share_face(mesh, s, e));
            continue;
        }
        double cost = rtk_test::distance(mesh.vertex(a), mesh.vertex(path.front()));
        EXPECT_TRUE(adjacent(mesh, a, path.front()));
        for (size_t i = 0; i + 1 < path.size(); ++i) {
            ASSERT_TRUE(adjacent(mesh, path[i], path[i + 1]));
            cost += rtk_test::distance(mesh.vertex(path[i]), mesh.vertex(path[i + 1]));
        }
        EXPECT_TRUE(adjacent(mesh, path.back(), b));
        cost += rtk_test::distance(mesh.vertex(path.back()), mesh.vertex(b));
        EXPECT_NEAR(cost, reference[a], 1e-5 * reference[a]) << a << " -> " << b;
    }
}

TEST(EdgeDistance, AngleLimitsReportBadValuesAndStoreThem)
{
    const MeshTopology mesh = grid(2, true);
    GeodesicEdgeDistance distance(mesh, false, nullptr);
    {
        rtk_test::MessageRecorder recorder;
        distance.set_angle_limits(-1, 10, 2);
        EXPECT_NE(recorder.text(RTK::Message::Assert).find("min_angle >= 0.0"), std::string::npos);
    }
    EXPECT_EQ(distance.min_angle(), -1);
    {
        rtk_test::MessageRecorder recorder;
        distance.set_angle_limits(20, 10, 2);
        EXPECT_NE(recorder.text(RTK::Message::Assert).find("max_angle >= min_angle"), std::string::npos);
    }
    EXPECT_EQ(distance.max_angle(), 10);
    EXPECT_EQ(distance.weight(), 2);
}

MeshTopology unit_cube(bool triangles)
{
    std::vector<GePoint3<float>> p = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}};
    std::vector<std::vector<int>> quads = {{0, 3, 2, 1}, {4, 5, 6, 7}, {0, 1, 5, 4}, {2, 3, 7, 6}, {3, 0, 4, 7}, {1, 2, 6, 5}};
    std::vector<std::vector<int>> faces;
    for (const auto& q : quads) {
        if (triangles) {
            faces.push_back({q[0], q[1], q[2]});
            faces.push_back({q[0], q[2], q[3]});
        } else {
            faces.push_back(q);
        }
    }
    MeshTopology mesh = rtk_test::make_mesh(p, faces);
    mesh.ensure_bvh(5);
    return mesh;
}

TEST(EdgeDistance, DihedralAnglesAndSharpestEdgesOfACube)
{
    const MeshTopology tri = unit_cube(true);
    EXPECT_NEAR(RTK::edge_dihedral_angle(tri, 0, 1), 90.0, 1e-4);
    EXPECT_NEAR(RTK::edge_dihedral_angle(tri, 0, 2), 0.0, 1e-3); // diagonal of the bottom side
    EXPECT_EQ(RTK::edge_dihedral_angle(tri, 0, 6), 0.0);          // no edge

    const MeshTopology quads = unit_cube(false);
    int first = -1, second = -1;
    ASSERT_TRUE(RTK::two_sharpest_edges(quads, 0, 45, first, second));
    const auto& fan = quads.vertex_neighbours(0);
    EXPECT_EQ(first, fan[0].vertex);
    EXPECT_EQ(second, fan[1].vertex);
    EXPECT_FALSE(RTK::two_sharpest_edges(quads, 0, 95, first, second));
}

// A single sharp edge: the crease runs from the vertex along it only.
TEST(EdgeDistance, OneSharpEdgeGivesAOneEdgeCrease)
{
    // A flat strip (0..3) folded once along edge (1, 4): only that edge is sharp.
    const MeshTopology mesh = rtk_test::make_mesh(
        {{0, 0, 0}, {1, 0, 0}, {2, 0, 1}, {0, 1, 0}, {1, 1, 0}, {2, 1, 1}},
        {{0, 1, 4}, {0, 4, 3}, {1, 2, 5}, {1, 5, 4}});
    std::vector<int> path;
    ASSERT_TRUE(RTK::sharp_edge_path(mesh, 30, 1, path));
    EXPECT_EQ(path, (std::vector<int>{1, 4}));
    EXPECT_FALSE(RTK::sharp_edge_path(mesh, 30, 0, path));
    EXPECT_TRUE(path.empty());
}

TEST(EdgeDistance, CreaseOnFandiskAndAnglePreferringPathsAlongIt)
{
    const MeshTopology mesh = rtk_test::load_test_mesh("fandisk");
    const double angle = 30;
    // A vertex on a strong crease.
    int crease_vertex = -1;
    for (int v = 0; v < mesh.num_vertices() && crease_vertex < 0; ++v)
        for (const auto& e : mesh.vertex_neighbours(v))
            if (RTK::edge_dihedral_angle(mesh, v, e.vertex) > 60) {
                crease_vertex = v;
                break;
            }
    ASSERT_GE(crease_vertex, 0);
    GeodesicEdgeDistance distance(mesh, false, nullptr);
    const std::vector<int> chain = distance.vertex_path_at_point(mesh.vertex(crease_vertex), angle);
    ASSERT_GE(chain.size(), 6u);
    EXPECT_NE(std::find(chain.begin(), chain.end(), crease_vertex), chain.end());
    for (size_t i = 0; i + 1 < chain.size(); ++i)
        EXPECT_GE(RTK::edge_dihedral_angle(mesh, chain[i], chain[i + 1]), angle);

    // With sharp edges ten times cheaper than the others, a path between two chain vertices follows it.
    distance.set_angle_limits(angle, angle, 10);
    const size_t i0 = 0, i1 = std::min<size_t>(5, chain.size() - 1);
    distance.set_start_position(at_vertex(mesh, chain[i0]));
    const auto result = distance.path_to_position(at_vertex(mesh, chain[i1]));
    ASSERT_GE(result.end.face(), 0);
    EXPECT_EQ(result.path, std::vector<int>(chain.begin() + i0 + 1, chain.begin() + i1));
}

} // namespace
