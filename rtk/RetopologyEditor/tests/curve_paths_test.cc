// Guide-curve paths and the face regions of closed curves, on grids, a torus and fandisk.
#include "RetopologyEditor/curve_paths.hh"

#include "Foundation/Mesh/mesh_topology.hh"
#include "foundation_test_helpers.hh"
#include "test_data.hh"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <set>
#include <sstream>

namespace {

using RTK::CurveFaceRegion;
using RTK::GePoint3;
using RTK::MeshPath;
using RTK::MeshTopology;
using RTK::ScalePair;
using RTK::TriangleInterpolant;
using rtk_test::MessageRecorder;

constexpr double kPi = 3.14159265358979323846;

MeshTopology prepared(MeshTopology mesh)
{
    mesh.update_vertex_neighbours();
    mesh.build_bvh(5);
    return mesh;
}

// Vertex (i, j) of rtk_test::make_grid(nx, ...).
int grid_vertex(int nx, int i, int j) { return j * (nx + 1) + i; }

GePoint3<float> centroid(const MeshTopology& mesh, int f)
{
    GePoint3<float> c;
    for (int v : mesh.face(f))
        c += mesh.vertex(v);
    return c * (1.0f / float(mesh.face_size(f)));
}

// The closed edge loop around the square [i0, i1] x [j0, j1] of a grid, counter-clockwise seen from +z.
MeshPath square_loop(int nx, int i0, int j0, int i1, int j1)
{
    MeshPath path;
    for (int i = i0; i < i1; ++i)
        path.push_back(TriangleInterpolant::make_vertex(grid_vertex(nx, i, j0)));
    for (int j = j0; j < j1; ++j)
        path.push_back(TriangleInterpolant::make_vertex(grid_vertex(nx, i1, j)));
    for (int i = i1; i > i0; --i)
        path.push_back(TriangleInterpolant::make_vertex(grid_vertex(nx, i, j1)));
    for (int j = j1; j > j0; --j)
        path.push_back(TriangleInterpolant::make_vertex(grid_vertex(nx, i0, j)));
    return path;
}

int count(const CurveFaceRegion& region)
{
    int n = 0;
    for (bool b : region.faces())
        n += b ? 1 : 0;
    return n;
}

TEST(PathPositions, EachKindOfPositionGivesItsPoint)
{
    const MeshTopology mesh = rtk_test::make_mesh({{0, 0, 0}, {2, 0, 0}, {0, 4, 0}}, {{0, 1, 2}});
    struct Case
    {
        TriangleInterpolant position;
        GePoint3<float> expected;
    };
    const Case cases[] = {
        {TriangleInterpolant::make_vertex(2), {0, 4, 0}},
        {TriangleInterpolant::make_edge(0, 1, 0.25), {0.5f, 0, 0}},
        {TriangleInterpolant::make_edge(2, 1, 0.25), {0.5f, 3, 0}},
        {TriangleInterpolant::make_triangle(0, 0.5, 0.25), {1, 1, 0}},
    };
    MeshPath path;
    for (const Case& c : cases)
        path.push_back(c.position);
    const std::vector<GePoint3<float>> points = RTK::path_positions(mesh, path);
    ASSERT_EQ(points.size(), path.size());
    for (size_t i = 0; i < points.size(); ++i)
        EXPECT_LT((points[i] - cases[i].expected).length(), 1e-6f) << i;

    MessageRecorder recorder;
    const auto invalid = RTK::path_positions(mesh, {TriangleInterpolant()});
    ASSERT_EQ(invalid.size(), 1u);
    EXPECT_EQ(invalid[0], GePoint3<float>(0, 0, 0));
    EXPECT_TRUE(recorder.has_assert());
}

TEST(CurveFaceRegion, AClosedEdgeLoopMarksTheFacesOnItsChosenSide)
{
    const MeshTopology grid = prepared(rtk_test::make_grid(6, 6, true));
    const MeshPath ccw = square_loop(6, 2, 2, 4, 4);
    const MeshPath cw(ccw.rbegin(), ccw.rend());
    struct Case
    {
        const char* name;
        const MeshPath& path;
        bool side_flag;
        bool inside;
    };
    const Case cases[] = {
        {"counter-clockwise, left", ccw, true, true},
        {"counter-clockwise, right", ccw, false, false},
        {"clockwise, left", cw, true, false},
        {"clockwise, right", cw, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const CurveFaceRegion region(grid, c.path, c.side_flag);
        EXPECT_EQ(region.barrier().size(), 8u);
        for (int f = 0; f < grid.num_faces(); ++f) {
            const GePoint3<float> m = centroid(grid, f);
            const bool in_square = m.x > 2 && m.x < 4 && m.y > 2 && m.y < 4;
            EXPECT_EQ(region.contains(f), in_square == c.inside) << "face " << f;
        }
    }
}

TEST(CurveFaceRegion, ACurveThroughFacesSplitsTheGridAlongIt)
{
    // A circle drawn across the triangles: vertex, edge-to-edge and edge-to-vertex steps.
    const MeshTopology grid = prepared(rtk_test::make_grid(12, 12, true));
    std::vector<GePoint3<float>> circle;
    for (int i = 0; i < 24; ++i) {
        const double a = 2.0 * kPi * i / 24.0;
        circle.emplace_back(float(6.0 + 3.3 * std::cos(a)), float(6.0 + 3.3 * std::sin(a)), 0.0f);
    }
    const MeshPath path = MeshPathTools::curve_points_to_mesh_path(grid, circle, true);
    ASSERT_GT(path.size(), 24u);
    std::set<TriangleInterpolant::Type> kinds;
    for (const auto& p : path)
        kinds.insert(p.type());
    EXPECT_TRUE(kinds.count(TriangleInterpolant::EDGE));
    for (bool side_flag : {true, false}) {
        SCOPED_TRACE(side_flag);
        MessageRecorder recorder;
        const CurveFaceRegion region(grid, path, side_flag);
        int inside = 0, outside = 0;
        for (int f = 0; f < grid.num_faces(); ++f) {
            double nearest = 1e9, farthest = 0.0;
            for (int v : grid.face(f)) {
                const double r = std::hypot(grid.vertex(v).x - 6.0, grid.vertex(v).y - 6.0);
                nearest = std::min(nearest, r);
                farthest = std::max(farthest, r);
            }
            // Faces clear of the curve lie wholly on one side; the curve's own faces may go either way.
            if (farthest < 3.2) {
                ++inside;
                EXPECT_EQ(region.contains(f), side_flag) << "inner face " << f;
            } else if (nearest > 3.4) {
                ++outside;
                EXPECT_EQ(region.contains(f), !side_flag) << "outer face " << f;
            }
        }
        EXPECT_GT(inside, 40);
        EXPECT_GT(outside, 100);
        EXPECT_FALSE(recorder.has_assert()) << recorder.text(RTK::Message::Assert);
    }
}

TEST(CurveFaceRegion, ACurveThatTouchesAFaceBorderAndTurnsBackStillSplitsTheGrid)
{
    // The circle of the test above with one extra position where the curve, crossing triangle (s, p, q)
    // from edge (s, p) to edge (s, q), first touches the third edge (p, q) or the corner p and comes back
    // into the same triangle: smoothed curves on real meshes do this.
    const MeshTopology grid = prepared(rtk_test::make_grid(12, 12, true));
    std::vector<GePoint3<float>> circle;
    for (int i = 0; i < 24; ++i) {
        const double a = 2.0 * kPi * i / 24.0;
        circle.emplace_back(float(6.0 + 3.3 * std::cos(a)), float(6.0 + 3.3 * std::sin(a)), 0.0f);
    }
    const MeshPath path = MeshPathTools::curve_points_to_mesh_path(grid, circle, true);
    size_t at = path.size();
    int s = -1, p = -1, q = -1;
    for (size_t i = 0; i + 1 < path.size() && at == path.size(); ++i) {
        const TriangleInterpolant &a = path[i], &b = path[i + 1];
        if (!a.is_edge() || !b.is_edge())
            continue;
        for (int x : {a.edge_vertex_0(), a.edge_vertex_1()})
            for (int y : {b.edge_vertex_0(), b.edge_vertex_1()})
                if (x == y && at == path.size()) {
                    s = x;
                    p = a.edge_vertex_0() == s ? a.edge_vertex_1() : a.edge_vertex_0();
                    q = b.edge_vertex_0() == s ? b.edge_vertex_1() : b.edge_vertex_0();
                    at = i + 1;
                }
    }
    ASSERT_LT(at, path.size()) << "no step across a triangle between two edges";
    struct Case
    {
        const char* name;
        TriangleInterpolant touch;
    };
    const Case cases[] = {
        {"touching the opposite edge", TriangleInterpolant::make_edge(p, q, 0.5)},
        {"touching the corner", TriangleInterpolant::make_vertex(p)},
    };
    for (const Case& c : cases) {
        MeshPath touched = path;
        touched.insert(touched.begin() + std::ptrdiff_t(at), c.touch);
        for (bool side_flag : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (side_flag ? ", left" : ", right"));
            MessageRecorder recorder;
            const CurveFaceRegion region(grid, touched, side_flag);
            int inside = 0, outside = 0;
            for (int f = 0; f < grid.num_faces(); ++f) {
                double nearest = 1e9, farthest = 0.0;
                for (int v : grid.face(f)) {
                    const double r = std::hypot(grid.vertex(v).x - 6.0, grid.vertex(v).y - 6.0);
                    nearest = std::min(nearest, r);
                    farthest = std::max(farthest, r);
                }
                if (farthest < 3.2) {
                    ++inside;
                    EXPECT_EQ(region.contains(f), side_flag) << "inner face " << f;
                } else if (nearest > 3.4) {
                    ++outside;
                    EXPECT_EQ(region.contains(f), !side_flag) << "outer face " << f;
                }
            }
            EXPECT_GT(inside, 40);
            EXPECT_GT(outside, 100);
            EXPECT_FALSE(recorder.has_assert()) << recorder.text(RTK::Message::Assert);
        }
    }
}

TEST(CurveFaceRegion, ACurveCloseRoundAVertexThroughOneOfItsNeighboursKeepsItsSidesApart)
{
    // A ring round grid vertex (4, 4), counter-clockwise seen from +z, across the middle of five of its
    // spokes and through its neighbour (4, 5): it crosses every face of the vertex's star. Inside lies only
    // the vertex itself, so the left side holds no face and the right side every face but the star. At the
    // neighbour the face across the inner barrier edge is itself crossed by the curve: it must not seed.
    const int nx = 8;
    const MeshTopology grid = prepared(rtk_test::make_grid(nx, nx, true));
    const int centre = grid_vertex(nx, 4, 4);
    auto spoke = [&](int i, int j) { return TriangleInterpolant::make_edge(centre, grid_vertex(nx, i, j), 0.5); };
    const MeshPath ring = {spoke(5, 4), spoke(5, 5), TriangleInterpolant::make_vertex(grid_vertex(nx, 4, 5)),
                           spoke(3, 4), spoke(3, 3), spoke(4, 3)};
    std::set<int> star;
    for (const auto& entry : grid.vertex_neighbours(centre))
        star.insert(entry.face);
    ASSERT_EQ(star.size(), 6u);
    for (bool side_flag : {true, false}) {
        SCOPED_TRACE(side_flag ? "left, inside" : "right, outside");
        MessageRecorder recorder;
        const CurveFaceRegion region(grid, ring, side_flag);
        for (int f = 0; f < grid.num_faces(); ++f)
            EXPECT_EQ(region.contains(f), !side_flag && star.count(f) == 0) << "face " << f;
        EXPECT_FALSE(recorder.has_assert()) << recorder.text(RTK::Message::Assert);
    }
}

// A torus of n x m quads split into triangles, and a separate triangle far away.
MeshTopology torus_and_triangle(int n, int m)
{
    std::vector<GePoint3<float>> points;
    std::vector<std::vector<int>> faces;
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < m; ++j) {
            const double u = 2.0 * kPi * i / n, v = 2.0 * kPi * j / m;
            points.emplace_back(float((3.0 + std::cos(v)) * std::cos(u)), float((3.0 + std::cos(v)) * std::sin(u)),
                                float(std::sin(v)));
        }
    auto id = [&](int i, int j) { return ((i + n) % n) * m + (j + m) % m; };
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < m; ++j) {
            faces.push_back({id(i, j), id(i + 1, j), id(i + 1, j + 1)});
            faces.push_back({id(i, j), id(i + 1, j + 1), id(i, j + 1)});
        }
    const int base = int(points.size());
    points.insert(points.end(), {{20, 0, 0}, {21, 0, 0}, {20, 1, 0}});
    faces.push_back({base, base + 1, base + 2});
    return rtk_test::make_mesh(points, faces);
}

TEST(CurveFaceRegion, ACurveThatDoesNotSeparateFloodsItsWholePart)
{
    const MeshTopology torus = prepared(torus_and_triangle(12, 8));
    // A meridian circle (i = 0) does not cut the torus in two.
    MeshPath meridian;
    for (int j = 0; j < 8; ++j)
        meridian.push_back(TriangleInterpolant::make_vertex(j));
    // There and back along a few edges encloses nothing either.
    const MeshPath there_and_back = {TriangleInterpolant::make_vertex(0), TriangleInterpolant::make_vertex(8),
                                     TriangleInterpolant::make_vertex(16), TriangleInterpolant::make_vertex(8)};
    for (const MeshPath* path : {static_cast<const MeshPath*>(&meridian), &there_and_back})
        for (bool side_flag : {true, false}) {
            const CurveFaceRegion region(torus, *path, side_flag);
            EXPECT_EQ(count(region), torus.num_faces() - 1);
            EXPECT_FALSE(region.contains(torus.num_faces() - 1));
        }
}

TEST(CurveFaceRegion, StepsBetweenPositionsThatShareNoFaceOrEdgeRecordNothing)
{
    const MeshTopology grid = prepared(rtk_test::make_grid(6, 6, true));
    const int nx = 6;
    struct Case
    {
        const char* name;
        MeshPath path;
    };
    const Case cases[] = {
        {"vertex to vertex", {TriangleInterpolant::make_vertex(grid_vertex(nx, 1, 1)),
                              TriangleInterpolant::make_vertex(grid_vertex(nx, 4, 4))}},
        {"vertex to edge", {TriangleInterpolant::make_vertex(grid_vertex(nx, 1, 1)),
                            TriangleInterpolant::make_edge(grid_vertex(nx, 4, 4), grid_vertex(nx, 5, 4), 0.5)}},
        {"edge to edge", {TriangleInterpolant::make_edge(grid_vertex(nx, 0, 0), grid_vertex(nx, 1, 0), 0.5),
                          TriangleInterpolant::make_edge(grid_vertex(nx, 4, 4), grid_vertex(nx, 5, 4), 0.5)}},
        {"edge parameter outside the edge", {TriangleInterpolant::make_vertex(grid_vertex(nx, 1, 1)),
                                             TriangleInterpolant(grid_vertex(nx, 1, 1), grid_vertex(nx, 2, 1), 1.5, -1),
                                             TriangleInterpolant::make_vertex(grid_vertex(nx, 3, 3))}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MessageRecorder recorder;
        const CurveFaceRegion region(grid, c.path, true);
        EXPECT_TRUE(region.barrier().empty());
        EXPECT_EQ(count(region), 0);
        EXPECT_FALSE(recorder.has_assert()) << recorder.text(RTK::Message::Assert);
    }
}

TEST(FaceScaleFactors, ClosedCurvesGiveTheirPairToTheFacesTheyEnclose)
{
    const MeshTopology grid = prepared(rtk_test::make_grid(6, 6, true));
    const MeshPath small = square_loop(6, 2, 2, 4, 4);
    const MeshPath large = square_loop(6, 1, 1, 5, 5);
    auto inside = [&](int f, double lo, double hi) {
        const GePoint3<float> m = centroid(grid, f);
        return m.x > lo && m.x < hi && m.y > lo && m.y < hi;
    };
    // No given factors; the later (small) curve overwrites the larger one inside it; the open third curve
    // changes nothing.
    const auto result = RTK::apply_curve_face_scale_factors(grid, {}, {large, small, small}, {true, true, false},
                                                            {false, false, false}, {{2, 2}, {3, 4}, {9, 9}});
    ASSERT_EQ(int(result.size()), grid.num_faces());
    // side_is_zero false selects the left side, which for these counter-clockwise loops is the inside.
    for (int f = 0; f < grid.num_faces(); ++f) {
        const ScalePair expected = inside(f, 2, 4) ? ScalePair(3, 4) : inside(f, 1, 5) ? ScalePair(2, 2) : ScalePair(1, 1);
        EXPECT_EQ(result[f], expected) << "face " << f;
    }

    // Given factors are kept outside; side 0 of the small loop is its outside.
    std::vector<ScalePair> given(size_t(grid.num_faces()), ScalePair(0.5f, 0.5f));
    const auto outside = RTK::apply_curve_face_scale_factors(grid, given, {small}, {true}, {true}, {{2, 3}});
    for (int f = 0; f < grid.num_faces(); ++f)
        EXPECT_EQ(outside[f], inside(f, 2, 4) ? ScalePair(0.5f, 0.5f) : ScalePair(2, 3)) << "face " << f;

    // A list of the wrong size is an assertion.
    MessageRecorder recorder;
    RTK::apply_curve_face_scale_factors(grid, {{1, 1}}, {}, {}, {}, {});
    EXPECT_TRUE(recorder.has_assert());
}

TEST(GeodesicCurvePath, ControlPointsAreJoinedAlongEdges)
{
    const MeshTopology grid = prepared(rtk_test::make_grid(8, 8, true));
    std::vector<GePoint3<float>> polyline;
    MeshPath path;
    RTK::compute_curve_path(grid, {{1, 1, 0}, {6, 1, 0}, {6, 5, 0}}, false, true, 30.0, 0.5, polyline, path);
    ASSERT_GE(path.size(), 10u);
    ASSERT_EQ(polyline, RTK::path_positions(grid, path));
    EXPECT_LT((polyline.front() - GePoint3<float>(1, 1, 0)).length(), 1e-5f);
    EXPECT_LT((polyline.back() - GePoint3<float>(6, 5, 0)).length(), 1e-5f);
    // Every step runs along a mesh edge, and the length is the Manhattan length of the corners.
    double length = 0.0;
    for (size_t i = 0; i + 1 < path.size(); ++i) {
        if (path[i] == path[i + 1])
            continue;
        ASSERT_TRUE(path[i].is_vertex() && path[i + 1].is_vertex());
        length += double((polyline[i + 1] - polyline[i]).length());
    }
    EXPECT_NEAR(length, 5.0 + 4.0, 1e-4);

    // Closed: the last corner is joined back to the first, here along the diagonal edges; the curve
    // encloses the triangle (1, 1), (6, 1), (6, 6) on its left.
    RTK::compute_geodesic_curve_path(grid, {{1, 1, 0}, {6, 1, 0}, {6, 6, 0}}, true, 30.0, polyline, path);
    EXPECT_LT((polyline.back() - GePoint3<float>(2, 2, 0)).length(), 1e-5f);
    const CurveFaceRegion region(grid, path, true);
    for (int f = 0; f < grid.num_faces(); ++f) {
        const GePoint3<float> m = centroid(grid, f);
        EXPECT_EQ(region.contains(f), m.y > 1 && m.x < 6 && m.y < m.x) << "face " << f;
    }
}

MeshTopology load_mesh(const std::string& name)
{
    std::ifstream in(testdata::mesh_path(name));
    std::string text, line;
    while (std::getline(in, line))
        if (line.empty() || line[0] != '#')
            text += line + "\n";
    std::istringstream off(text);
    return prepared(rtk_test::read_off(off, name));
}

TEST(CurveFaceRegion, AClosedEdgeCurveOnFandiskSplitsTheFacesBySideFlag)
{
    const MeshTopology fandisk = load_mesh("fandisk");
    // The link of a vertex walked in fan order runs counter-clockwise around it: its left side is the
    // vertex's ring of faces, its right side everything else.
    const int centre = 2500;
    const auto& fan = fandisk.vertex_neighbours(centre);
    ASSERT_EQ(fandisk.num_closed_fans(centre), 1);
    MeshPath link;
    std::set<int> ring;
    for (const auto& entry : fan) {
        link.push_back(TriangleInterpolant::make_vertex(entry.vertex));
        ring.insert(entry.face);
    }
    const CurveFaceRegion left(fandisk, link, true);
    const CurveFaceRegion right(fandisk, link, false);
    EXPECT_EQ(left.barrier().size(), fan.size());
    EXPECT_EQ(left.barrier(), right.barrier());
    for (int f = 0; f < fandisk.num_faces(); ++f) {
        ASSERT_EQ(left.contains(f), ring.count(f) == 1) << "face " << f;
        ASSERT_EQ(right.contains(f), ring.count(f) == 0) << "face " << f;
    }

    // A closed curve along edges that walks a path there and back separates nothing: it floods the whole
    // mesh on either side.
    std::vector<GePoint3<float>> polyline;
    MeshPath path;
    RTK::compute_geodesic_curve_path(fandisk, {fandisk.vertex(100), fandisk.vertex(5000)}, false, 30.0, polyline,
                                     path);
    ASSERT_GT(path.size(), 10u);
    MeshPath there_and_back(path.begin(), path.end());
    there_and_back.insert(there_and_back.end(), path.rbegin() + 1, path.rend() - 1);
    for (bool side_flag : {true, false}) {
        const CurveFaceRegion flooded(fandisk, there_and_back, side_flag);
        EXPECT_FALSE(flooded.barrier().empty());
        EXPECT_EQ(count(flooded), fandisk.num_faces());
    }
}

TEST(SmoothedCurvePath, ThePolylineLiesOnTheMesh)
{
    const MeshTopology fandisk = load_mesh("fandisk");
    const double sampling = fandisk.average_edge_length();
    std::vector<GePoint3<float>> polyline;
    MeshPath path;
    RTK::compute_curve_path(fandisk, {fandisk.vertex(100), fandisk.vertex(900), fandisk.vertex(2500)}, false, false,
                            30.0, sampling, polyline, path);
    ASSERT_GT(polyline.size(), 3u);
    EXPECT_EQ(polyline, RTK::path_positions(fandisk, path));
    RTK::GePoint3<float> lo, hi;
    fandisk.bounding_box(lo, hi);
    const double diagonal = double((hi - lo).length());
    for (const auto& p : polyline) {
        int face = -1, sub = -1;
        GePoint3<float> closest, normal;
        float uv[2];
        const double d = fandisk.find_closest_point(p, 1e30, face, sub, closest, normal, uv);
        EXPECT_LT(d, 1e-5 * diagonal);
    }
    EXPECT_LT((polyline.front() - fandisk.vertex(100)).length(), 1e-3 * diagonal);
    EXPECT_LT((polyline.back() - fandisk.vertex(2500)).length(), 1e-3 * diagonal);
}

} // namespace

