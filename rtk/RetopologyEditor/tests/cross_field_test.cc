// The quad preview's tracer on small fixtures: the face-neighbour table, single field lines (straight
// runs, corners and edges, boundaries, crossings, singularities, zero fields), the seed search and the
// layout graph on flat grids with constant and rotated fields.
#include "RetopologyEditor/cross_field.hh"

#include "Foundation/interrupter.hh"
#include "foundation_test_helpers.hh"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <thread>

namespace RTK {

// The layout graph's state and single steps, for the tests of the crossing node.
struct CrossFieldTracerTestAccess
{
    CrossFieldTracer& tracer;

    void begin(double spacing)
    {
        tracer._nodes.clear();
        tracer._open_edges.clear();
        tracer._face_segments.assign(size_t(tracer._mesh.num_faces()), CrossFieldTracer::FaceSegments());
        tracer._spacing = spacing;
    }
    int add_node(const TriangleInterpolant& p) { return tracer.add_node(p); }
    void register_path(int node, int k, const CrossFieldTracer::Path& path) { tracer.register_path(node, k, path); }
    double trace_from_node(int a, int k, double max, CrossFieldTracer::Path& path, CrossFieldTracer::LineEnd& end)
    {
        return tracer.trace_from_node(a, k, max, path, end);
    }
    void insert_crossing_node(bool flag, int b, int k, const CrossFieldTracer::Path& line, int c, int j, double clip,
                              int e, int f)
    {
        tracer.insert_crossing_node(flag, b, k, line, c, j, clip, e, f);
    }
    const std::vector<CrossFieldTracer::Node>& nodes() const { return tracer._nodes; }
    const std::vector<CrossFieldTracer::NodeDirection>& open_edges() const { return tracer._open_edges; }
    const std::vector<CrossFieldTracer::FaceSegments>& face_segments() const { return tracer._face_segments; }
};

} // namespace RTK

namespace {

using RTK::CrossFieldTracer;
using RTK::GePoint3;
using RTK::MeshTopology;
using RTK::RetopologyEngineBase;
using RTK::TriangleInterpolant;
using rtk_test::MessageRecorder;
using Vec = GePoint3<double>;

constexpr double kPi = 3.14159265358979323846;

// The same cross in every face, the first direction at `angle` radians from +x in the plane z = 0.
std::vector<RetopologyEngineBase::FaceCross> constant_field(const MeshTopology& mesh, double angle)
{
    RetopologyEngineBase::FaceCross cross;
    cross.first[0] = float(std::cos(angle));
    cross.first[1] = float(std::sin(angle));
    cross.second[0] = float(-std::sin(angle));
    cross.second[1] = float(std::cos(angle));
    return std::vector<RetopologyEngineBase::FaceCross>(size_t(mesh.num_faces()), cross);
}

TriangleInterpolant at(const CrossFieldTracer& tracer, double x, double y)
{
    return RTK::closest_triangle_interpolant(tracer.mesh(), GePoint3<float>(float(x), float(y), 0.0f));
}

double distance(const Vec& a, const Vec& b) { return (a - b).length(); }

// ---- face neighbours

TEST(FaceNeighbours, EveryInnerEdgeNamesTheFaceAcrossAndBoundariesHaveNone)
{
    struct Case
    {
        const char* name;
        MeshTopology mesh;
        int boundary_edges;
    };
    Case cases[] = {
        {"grid", rtk_test::make_grid(3, 2, true), 2 * (3 + 2)},
        {"tetrahedron",
         rtk_test::make_mesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, {{0, 2, 1}, {0, 1, 3}, {1, 2, 3}, {0, 3, 2}}),
         0},
        // Two triangles that share only vertex 0: its fan holds two open fans one after the other.
        {"bow tie", rtk_test::make_mesh({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {-1, 0, 0}, {-1, -1, 0}}, {{0, 1, 2}, {0, 3, 4}}),
         6},
        // A fan of four triangles closed around vertex 0, next to an open fan at the same vertex.
        {"closed and open fan at one vertex",
         rtk_test::make_mesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {-1, 0, 0}, {0, -1, 0}, {0, 0, 1}, {0, 1, 1}},
                             {{0, 5, 6}, {0, 1, 2}, {0, 2, 3}, {0, 3, 4}, {0, 4, 1}}),
         3 + 4},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        RTK::update_face_neighbours(c.mesh);
        const auto& table = c.mesh.face_neighbours();
        ASSERT_EQ(int(table.size()), c.mesh.num_faces());
        int boundary = 0;
        for (int f = 0; f < c.mesh.num_faces(); ++f) {
            ASSERT_EQ(int(table[f].size()), c.mesh.face_size(f));
            for (int k = 0; k < c.mesh.face_size(f); ++k) {
                const int g = table[f][k];
                const int a = c.mesh.face_vertex_index(f, k);
                const int b = c.mesh.face_vertex_index(f, (k + 1) % c.mesh.face_size(f));
                if (g < 0) {
                    ++boundary;
                    continue;
                }
                EXPECT_NE(g, f);
                const int j = RTK::face_edge_corner(c.mesh, g, a, b);
                ASSERT_GE(j, 0) << "face " << g << " does not hold edge " << a << "-" << b;
                EXPECT_EQ(table[g][j], f);
            }
        }
        EXPECT_EQ(boundary, c.boundary_edges);
    }
}

TEST(FaceNeighbours, FaceEdgeCornerFindsEitherOrderAndNothingElse)
{
    const MeshTopology mesh = rtk_test::make_mesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}});
    EXPECT_EQ(RTK::face_edge_corner(mesh, 0, 0, 1), 0);
    EXPECT_EQ(RTK::face_edge_corner(mesh, 0, 1, 0), 0);
    EXPECT_EQ(RTK::face_edge_corner(mesh, 0, 0, 2), 2);
    EXPECT_EQ(RTK::face_edge_corner(mesh, 0, 0, 0), -1);
    EXPECT_EQ(RTK::face_edge_corner(mesh, 0, 1, 3), -1);
}

// ---- single lines

TEST(FieldLine, StraightLinesInEachDirectionEndAtTheirLength)
{
    MeshTopology grid = rtk_test::make_grid(12, 12, true);
    CrossFieldTracer tracer(grid);
    const double angle = 0.3;
    tracer.set_cross_field(constant_field(grid, angle));
    const Vec first(std::cos(angle), std::sin(angle), 0.0);
    const Vec second(-std::sin(angle), std::cos(angle), 0.0);
    const Vec directions[4] = {first, second, -first, -second};
    const Vec origin(5.3, 5.4, 0.0);
    for (int k = 0; k < 4; ++k) {
        SCOPED_TRACE(k);
        CrossFieldTracer::Path path;
        CrossFieldTracer::LineEnd end;
        const double length = tracer.trace_line({}, {}, 0.0, at(tracer, origin.x, origin.y), k, 3.5, {}, path, end);
        EXPECT_DOUBLE_EQ(length, 3.5);
        ASSERT_GE(path.size(), 3u);
        EXPECT_LT(distance(tracer.position_point(path.back()), origin + directions[k] * 3.5), 1e-5);
        EXPECT_NEAR(tracer.path_length(path), 3.5, 1e-5);
        EXPECT_LT(tracer.path_deviation(path), 1e-9);
        EXPECT_EQ(end.arrival_direction, k);
        EXPECT_EQ(end.crossed_node, CrossFieldTracer::NONE);
        EXPECT_EQ(end.crossed_direction, CrossFieldTracer::NONE);
        EXPECT_EQ(end.crossed_parameter, -1.0);
        // Segment i lies in the face of position i: both its ends are points of that face.
        for (size_t i = 0; i + 1 < path.size(); ++i) {
            const int face = path[i].face();
            const auto uv = path[i + 1].barycentric_in_face(tracer.mesh(), face);
            EXPECT_GE(std::min({uv.first, uv.second, 1.0 - uv.first - uv.second}), -1e-6) << "segment " << i;
        }
    }
}

TEST(FieldLine, LinesFromCornersAndAlongEdgesFindTheirWay)
{
    struct Case
    {
        const char* name;
        double angle;
        int direction;
        Vec start;
    };
    const Case cases[] = {
        {"along the diagonals", kPi / 4.0, 0, {3.0, 3.0, 0.0}},
        {"along horizontal edges", 0.0, 0, {3.0, 3.0, 0.0}},
        {"along vertical edges", 0.0, 1, {3.0, 3.0, 0.0}},
        {"backwards along the diagonals", kPi / 4.0, 2, {9.0, 9.0, 0.0}},
        {"through a corner", std::atan2(1.0, 2.0), 0, {1.0, 2.0, 0.0}},
    };
    MeshTopology grid = rtk_test::make_grid(12, 12, true);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MessageRecorder recorder;
        CrossFieldTracer tracer(grid);
        tracer.set_cross_field(constant_field(grid, c.angle));
        const Vec first(std::cos(c.angle), std::sin(c.angle), 0.0);
        const Vec second(-std::sin(c.angle), std::cos(c.angle), 0.0);
        const Vec directions[4] = {first, second, -first, -second};
        CrossFieldTracer::Path path;
        CrossFieldTracer::LineEnd end;
        const double length =
            tracer.trace_line({}, {}, 0.0, at(tracer, c.start.x, c.start.y), c.direction, 4.0, {}, path, end);
        EXPECT_DOUBLE_EQ(length, 4.0);
        EXPECT_LT(distance(tracer.position_point(path.back()), c.start + directions[c.direction] * 4.0), 1e-5);
        EXPECT_FALSE(recorder.has_assert()) << recorder.text(RTK::Message::Assert);
    }
}

TEST(FieldLine, ALineReachingTheBoundaryEndsAtItsLastFaceEntry)
{
    MeshTopology grid = rtk_test::make_grid(12, 12, true);
    CrossFieldTracer tracer(grid);
    tracer.set_cross_field(constant_field(grid, 0.0));
    CrossFieldTracer::Path path;
    CrossFieldTracer::LineEnd end;
    const double length = tracer.trace_line({}, {}, 0.0, at(tracer, 9.5, 4.2), 0, 10.0, {}, path, end);
    EXPECT_LT(length, 2.5);
    const Vec last = tracer.position_point(path.back());
    EXPECT_GE(last.x, 11.0 - 1e-6);
    EXPECT_LT(last.x, 12.0);
    EXPECT_NEAR(last.x, 9.5 + length, 1e-5);
    EXPECT_NEAR(last.y, 4.2, 1e-5);
}

TEST(FieldLine, AZeroOrDegenerateFieldEndsTheLineWithoutAnAssertion)
{
    MeshTopology grid = rtk_test::make_grid(6, 6, true);
    struct Case
    {
        const char* name;
        float first[3];
        float second[3];
    };
    const float nan = std::nanf("");
    const Case cases[] = {
        {"zero", {0, 0, 0}, {0, 0, 0}},
        {"normal to the surface", {0, 0, 1}, {0, 0, -1}},
        {"not a number", {nan, 0, 0}, {0, nan, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MessageRecorder recorder;
        CrossFieldTracer tracer(grid);
        RetopologyEngineBase::FaceCross cross;
        std::copy(c.first, c.first + 3, cross.first);
        std::copy(c.second, c.second + 3, cross.second);
        tracer.set_cross_field(std::vector<RetopologyEngineBase::FaceCross>(size_t(grid.num_faces()), cross));
        for (int k = 0; k < 4; ++k) {
            CrossFieldTracer::Path path;
            CrossFieldTracer::LineEnd end;
            EXPECT_EQ(tracer.trace_line({}, {}, 0.0, at(tracer, 2.3, 2.6), k, 2.0, {}, path, end), 0.0);
            EXPECT_EQ(path.size(), 1u);
        }
        std::vector<CrossFieldTracer::Polyline> first, second;
        tracer.trace_quad_lines(1.0, nullptr, first, second);
        EXPECT_TRUE(first.empty());
        EXPECT_TRUE(second.empty());
        EXPECT_FALSE(recorder.has_assert()) << recorder.text(RTK::Message::Assert);
    }
}

TEST(FieldLine, StartsThatAreNotPointsInATriangleGiveNoLine)
{
    MeshTopology grid = rtk_test::make_grid(4, 4, true);
    CrossFieldTracer tracer(grid);
    tracer.set_cross_field(constant_field(grid, 0.2));
    MeshTopology quads = rtk_test::make_grid(4, 4, false);
    CrossFieldTracer quad_tracer(quads);
    struct Case
    {
        const char* name;
        const CrossFieldTracer& tracer;
        TriangleInterpolant start;
        bool reported;
    };
    const Case cases[] = {
        {"vertex position", tracer, TriangleInterpolant::make_vertex(6), true},
        {"invalid position", tracer, TriangleInterpolant(), true},
        {"face of four corners", quad_tracer, TriangleInterpolant::make_triangle(3, 0.2, 0.2), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MessageRecorder recorder;
        CrossFieldTracer::Path path;
        CrossFieldTracer::LineEnd end;
        EXPECT_EQ(c.tracer.trace_line({}, {}, 1.0, c.start, 0, 2.0, {}, path, end), 0.0);
        EXPECT_TRUE(path.empty());
        EXPECT_EQ(recorder.has_assert(), c.reported) << recorder.text(RTK::Message::Assert);
    }
    // A mesh without faces: no seed, no lines.
    CrossFieldTracer empty{MeshTopology()};
    EXPECT_EQ(empty.find_seed_position(), GePoint3<float>(0.0f, 0.0f, 0.0f));
    std::vector<CrossFieldTracer::Polyline> first, second;
    empty.trace_quad_lines(1.0, nullptr, first, second);
    EXPECT_TRUE(first.empty());
    EXPECT_TRUE(second.empty());
}

TEST(FieldLine, AFieldThatTurnsInTheNextFaceIsFollowed)
{
    // Left half of the grid: first direction +x; right half: turned by 30 degrees. A line in direction 0
    // turns where it enters the right half, in the direction of that half's cross closest to the one it
    // carried (the first), and arrives in direction 0 there.
    MeshTopology grid = rtk_test::make_grid(8, 8, true);
    CrossFieldTracer tracer(grid);
    std::vector<RetopologyEngineBase::FaceCross> field = constant_field(grid, 0.0);
    const double turn = kPi / 6.0;
    for (int f = 0; f < grid.num_faces(); ++f) {
        GePoint3<float> centre;
        for (int v : grid.face(f))
            centre += grid.vertex(v);
        if (centre.x / 3.0f > 4.0f)
            field[f] = constant_field(grid, turn)[0];
    }
    tracer.set_cross_field(field);
    CrossFieldTracer::Path path;
    CrossFieldTracer::LineEnd end;
    const double length = tracer.trace_line({}, {}, 0.0, at(tracer, 1.5, 2.5), 0, 6.0, {}, path, end);
    EXPECT_DOUBLE_EQ(length, 6.0);
    EXPECT_EQ(end.arrival_direction, 0);
    const Vec expected = Vec(4.0, 2.5, 0.0) + Vec(std::cos(turn), std::sin(turn), 0.0) * 3.5;
    EXPECT_LT(distance(tracer.position_point(path.back()), expected), 1e-5);
    // Traced backwards (direction 2 from the end, in the right half's numbering) it comes back.
    const double back = tracer.trace_line({}, {}, 0.0, path.back(), 2, 6.0, {}, path, end);
    EXPECT_DOUBLE_EQ(back, 6.0);
    EXPECT_LT(distance(tracer.position_point(path.back()), Vec(1.5, 2.5, 0.0)), 1e-5);
    EXPECT_EQ(end.arrival_direction, 2);
}

// A vertical line of node 0 in direction 1, registered in the per-face segment lists as the layout does.
struct CrossingFixture
{
    MeshTopology grid = rtk_test::make_grid(12, 12, true);
    CrossFieldTracer tracer{grid};
    std::vector<CrossFieldTracer::Node> nodes;
    std::vector<CrossFieldTracer::FaceSegments> segments;

    CrossingFixture()
    {
        tracer.set_cross_field(constant_field(grid, 0.0));
        nodes.resize(1);
        nodes[0].position = at(tracer, 6.5, 2.2);
        CrossFieldTracer::LineEnd end;
        tracer.trace_line({}, {}, 0.0, nodes[0].position, 1, 6.0, {}, nodes[0].edges[1].path, end);
        segments.resize(size_t(grid.num_faces()));
        const auto& path = nodes[0].edges[1].path;
        for (size_t i = 0; i + 1 < path.size(); ++i)
            segments[path[i].face()][1].push_back({0, 1, int(i)});
    }
};

TEST(FieldLine, ACrossingEndsTheLineAtTheCrossedPath)
{
    CrossingFixture f;
    struct Case
    {
        const char* name;
        Vec start;
        double max_length;
        std::vector<CrossFieldTracer::NodeDirection> ignore;
        double expected_length;
        Vec expected_end;
        bool crossed;
    };
    const Case cases[] = {
        {"crossing ahead", {3.3, 5.1, 0.0}, 10.0, {}, 3.2, {6.5, 5.1, 0.0}, true},
        {"crossing in the last step beyond the maximum", {3.3, 5.1, 0.0}, 3.0, {}, 3.0, {6.3, 5.1, 0.0}, true},
        {"start on the path", {6.5, 5.1, 0.0}, 2.0, {}, 0.0, {6.5, 5.1, 0.0}, true},
        {"start on an ignored path", {6.5, 5.1, 0.0}, 2.0, {{0, 1}}, 2.0, {8.5, 5.1, 0.0}, false},
        {"ignoring another node changes nothing", {3.3, 5.1, 0.0}, 10.0, {{1, 1}, {0, 3}}, 3.2, {6.5, 5.1, 0.0}, true},
        {"line passing beyond the path's end", {3.3, 9.1, 0.0}, 5.0, {}, 5.0, {8.3, 9.1, 0.0}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CrossFieldTracer::Path path;
        CrossFieldTracer::LineEnd end;
        const double length =
            f.tracer.trace_line(f.nodes, f.segments, 0.0, at(f.tracer, c.start.x, c.start.y), 0, c.max_length, c.ignore,
                                path, end);
        EXPECT_NEAR(length, c.expected_length, 1e-5);
        EXPECT_LT(distance(f.tracer.position_point(path.back()), c.expected_end), 1e-5);
        if (!c.crossed) {
            EXPECT_EQ(end.crossed_node, CrossFieldTracer::NONE);
            EXPECT_EQ(end.crossed_parameter, -1.0);
            continue;
        }
        EXPECT_EQ(end.crossed_node, 0);
        EXPECT_EQ(end.crossed_direction, 1);
        // The crossed parameter is a fractional position index on the crossed path: the point there is
        // the crossing.
        const TriangleInterpolant on_path = f.tracer.path_point_at(f.nodes[0].path(1), end.crossed_parameter);
        EXPECT_NEAR(f.tracer.position_point(on_path).y, 5.1, 1e-5);
        EXPECT_NEAR(f.tracer.position_point(on_path).x, 6.5, 1e-5);
    }
}

TEST(FieldLine, ASingularityStopsALineOnlyWithinAPositiveRadius)
{
    MeshTopology grid = rtk_test::make_grid(12, 12, true);
    CrossFieldTracer tracer(grid);
    tracer.set_cross_field(constant_field(grid, 0.0));
    RetopologyEngineBase::Singularity singularity;
    singularity.vertex = 5 * 13 + 8; // (8, 5)
    singularity.valence = 5;
    tracer.set_singularities({singularity});
    CrossFieldTracer::Path path;
    CrossFieldTracer::LineEnd end;
    const TriangleInterpolant start = at(tracer, 3.3, 5.05);
    // Radius 0 switches the test off.
    EXPECT_DOUBLE_EQ(tracer.trace_line({}, {}, 0.0, start, 0, 6.0, {}, path, end), 6.0);
    // The line stops at the first face exit within 0.5 of (8, 5), that exit not included.
    const double stopped = tracer.trace_line({}, {}, 0.5, start, 0, 6.0, {}, path, end);
    EXPECT_LT(stopped, 8.0 - 0.5 - 3.3 + 1e-9);
    EXPECT_GT(stopped, 8.0 - 0.5 - 3.3 - 1.5);
    EXPECT_GT(distance(tracer.position_point(path.back()), Vec(8.0, 5.0, 0.0)), 0.5);
    // A start within the radius gives nothing at all.
    EXPECT_EQ(tracer.trace_line({}, {}, 0.5, at(tracer, 7.8, 5.1), 0, 6.0, {}, path, end), 0.0);
    EXPECT_TRUE(path.empty());
}

TEST(FieldLine, CarriedDirectionsKeepTheirAngleToTheEdge)
{
    // A folded strip: two triangles meeting at a right angle along the edge (0,0,0)-(0,1,0).
    MeshTopology fold = rtk_test::make_mesh({{0, 0, 0}, {0, 1, 0}, {-1, 0, 0}, {0, 0, 1}}, {{0, 1, 2}, {1, 0, 3}});
    CrossFieldTracer tracer(fold);
    const int corner = RTK::face_edge_corner(tracer.mesh(), 0, 0, 1);
    ASSERT_GE(corner, 0);
    // Leaving face 0 (plane z = 0, x <= 0) towards +x at 45 degrees to the edge becomes, in face 1 (plane
    // x = 0, z >= 0), the direction at 45 degrees to the edge going up.
    const Vec carried = tracer.transport_direction(0, corner, Vec(std::sqrt(0.5), std::sqrt(0.5), 0.0));
    EXPECT_NEAR(carried.x, 0.0, 1e-9);
    EXPECT_NEAR(carried.y, std::sqrt(0.5), 1e-9);
    EXPECT_NEAR(carried.z, std::sqrt(0.5), 1e-9);
}

// ---- seed

TEST(SeedSearch, ASmallPatchGivesTheOrigin)
{
    MeshTopology grid = rtk_test::make_grid(3, 3, true);
    CrossFieldTracer tracer(grid);
    tracer.set_cross_field(constant_field(grid, 0.0));
    const GePoint3<float> seed = tracer.find_seed_position();
    EXPECT_EQ(seed, GePoint3<float>(0.0f, 0.0f, 0.0f));
}

TEST(SeedSearch, TheSeedIsAVertexWhoseFourLinesReachTenEdgeLengths)
{
    MeshTopology grid = rtk_test::make_grid(40, 40, true);
    CrossFieldTracer tracer(grid);
    tracer.set_cross_field(constant_field(grid, 0.0));
    const double reach = 10.0 * tracer.mesh().average_edge_length();
    const GePoint3<float> seed = tracer.find_seed_position();
    EXPECT_EQ(seed, tracer.mesh().vertex(tracer.mesh().find_closest_vertex(seed)));
    EXPECT_GE(seed.x, reach - 1e-4);
    EXPECT_LE(seed.x, 40.0 - reach + 1e-4);
    EXPECT_GE(seed.y, reach - 1e-4);
    EXPECT_LE(seed.y, 40.0 - reach + 1e-4);
    // Reseeded on every call.
    EXPECT_EQ(tracer.find_seed_position(), seed);
}

// ---- layout

struct LayoutResult
{
    std::vector<CrossFieldTracer::Polyline> first, second;
};

LayoutResult layout(const MeshTopology& mesh, double angle, double spacing, RTK::Interrupter* interrupter = nullptr)
{
    CrossFieldTracer tracer(mesh);
    tracer.set_cross_field(constant_field(mesh, angle));
    LayoutResult result;
    tracer.trace_quad_lines(spacing, interrupter, result.first, result.second);
    return result;
}

double polyline_length(const CrossFieldTracer::Polyline& line)
{
    double length = 0.0;
    for (size_t i = 0; i + 1 < line.size(); ++i)
        length += double((line[i + 1] - line[i]).length());
    return length;
}

// The largest angle, in degrees, between a segment of the lines and the given direction (or its opposite).
double largest_angle_to(const std::vector<CrossFieldTracer::Polyline>& lines, const Vec& direction)
{
    double largest = 0.0;
    for (const auto& line : lines)
        for (size_t i = 0; i + 1 < line.size(); ++i) {
            const Vec s = Vec(line[i + 1] - line[i]);
            if (s.length() < 1e-6)
                continue;
            const double c = std::min(1.0, std::abs(s.dot(direction)) / s.length());
            largest = std::max(largest, std::acos(c) * 180.0 / kPi);
        }
    return largest;
}

TEST(QuadLayout, FlatGridsGiveLinesAlongTheFieldOfAboutOneSpacing)
{
    const MeshTopology grid = rtk_test::make_grid(30, 30, true);
    // Fields not aligned with the grid's edges: a line running exactly along mesh edges meets the paths
    // registered in the faces on the other side of the edge only by chance.
    for (double angle : {0.5, 1.2}) {
        SCOPED_TRACE(angle);
        MessageRecorder recorder;
        const double spacing = 2.0;
        const LayoutResult result = layout(grid, angle, spacing);
        ASSERT_FALSE(result.first.empty());
        ASSERT_FALSE(result.second.empty());
        // First list: directions 0 and 2 of the storing node; second: 1 and 3.
        EXPECT_LT(largest_angle_to(result.first, Vec(std::cos(angle), std::sin(angle), 0.0)), 1.0);
        EXPECT_LT(largest_angle_to(result.second, Vec(-std::sin(angle), std::cos(angle), 0.0)), 1.0);
        std::vector<double> lengths;
        for (const auto* list : {&result.first, &result.second})
            for (const auto& line : *list)
                lengths.push_back(polyline_length(line));
        std::sort(lengths.begin(), lengths.end());
        const double median = lengths[lengths.size() / 2];
        EXPECT_GE(median, 0.5 * spacing);
        EXPECT_LE(median, 1.5 * spacing);
        EXPECT_LE(lengths.back(), 1.5 * 1.5 * spacing + 1e-6);
        // The net covers the grid: about (30 / 2)^2 quads, two lines each.
        EXPECT_GT(lengths.size(), 300u);
        EXPECT_LT(lengths.size(), 700u);
        EXPECT_FALSE(recorder.has_assert()) << recorder.text(RTK::Message::Assert);
    }
}

TEST(QuadLayout, ARunIsRepeatable)
{
    const MeshTopology grid = rtk_test::make_grid(20, 20, true);
    const LayoutResult a = layout(grid, 0.4, 1.5);
    const LayoutResult b = layout(grid, 0.4, 1.5);
    ASSERT_FALSE(a.first.empty());
    EXPECT_EQ(a.first, b.first);
    EXPECT_EQ(a.second, b.second);
}

// Every stored path's segments are registered once, in the face and list they lie in, and nothing else is.
void expect_segment_lists_match_paths(const RTK::CrossFieldTracerTestAccess& access)
{
    size_t registered = 0;
    for (int f = 0; f < int(access.face_segments().size()); ++f)
        for (int k = 0; k < 4; ++k)
            for (const auto& entry : access.face_segments()[f][k]) {
                ++registered;
                ASSERT_EQ(entry.direction, k);
                const auto& path = access.nodes()[entry.node].path(k);
                ASSERT_LT(size_t(entry.segment) + 1, path.size());
                EXPECT_EQ(path[entry.segment].face(), f);
            }
    size_t segments = 0;
    for (const auto& node : access.nodes())
        for (int k = 0; k < 4; ++k)
            segments += node.path(k).empty() ? 0 : node.path(k).size() - 1;
    EXPECT_EQ(registered, segments);
}

TEST(QuadLayout, ACrossingMakesOneNodeThereAndCutsTheCrossedPath)
{
    // Node c holds a side path going up from (4.3, 3.2); node b's line going right crosses it at y = 5.55.
    // The crossing joins both to one new node N there: b -> N along the line, c -> N along the cut path.
    MeshTopology grid = rtk_test::make_grid(12, 12, true);
    struct Case
    {
        const char* name;
        bool flag;
        double b_x;
        std::vector<CrossFieldTracer::NodeDirection> open; // with N = 2, b = 1, c = 0
    };
    const Case cases[] = {
        {"flag clear", false, 2.2, {{2, 2}, {0, 1}}},
        {"flag set", true, 2.2, {{1, 0}, {2, 3}}},
        {"line shorter than half the spacing", false, 3.6, {{0, 1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CrossFieldTracer tracer(grid);
        tracer.set_cross_field(constant_field(grid, 0.0));
        RTK::CrossFieldTracerTestAccess access{tracer};
        access.begin(2.0);
        const int below = access.add_node(at(tracer, 4.3, 3.2));
        CrossFieldTracer::Path side;
        CrossFieldTracer::LineEnd end;
        access.trace_from_node(below, 1, 4.0, side, end);
        access.register_path(below, 1, side);
        const int left = access.add_node(at(tracer, c.b_x, 5.55));
        CrossFieldTracer::Path line;
        access.trace_from_node(left, 0, 5.0, line, end);
        ASSERT_EQ(end.crossed_node, below);
        ASSERT_EQ(end.crossed_direction, 1);
        const double clip = end.crossed_parameter;
        ASSERT_GT(clip, std::floor(clip)); // a fraction: the cut path gets the crossing point added

        access.insert_crossing_node(c.flag, left, 0, line, below, 1, clip, 1, end.arrival_direction);
        const auto& nodes = access.nodes();
        ASSERT_EQ(nodes.size(), 3u);
        const int n = 2;
        EXPECT_LT(distance(tracer.position_point(nodes[n].position), Vec(4.3, 5.55, 0.0)), 1e-5);
        EXPECT_EQ(nodes[left].neighbour(0), n);
        EXPECT_EQ(nodes[n].neighbour(2), left);
        EXPECT_EQ(nodes[below].neighbour(1), n);
        EXPECT_EQ(nodes[n].neighbour(3), below);
        EXPECT_EQ(nodes[left].path(0), line);
        const auto& cut = nodes[below].path(1);
        ASSERT_EQ(cut.size(), size_t(std::floor(clip)) + 2);
        for (size_t i = 0; i + 1 < cut.size(); ++i)
            EXPECT_EQ(cut[i], side[i]);
        EXPECT_LT(distance(tracer.position_point(cut.back()), Vec(4.3, 5.55, 0.0)), 1e-5);
        EXPECT_EQ(nodes[below].edges[1].hit_node, CrossFieldTracer::NONE);
        EXPECT_EQ(access.open_edges(), c.open);
        expect_segment_lists_match_paths(access);
    }
}

TEST(QuadLayout, ACrossingAtAPathPositionCutsThereWithoutAddingAPoint)
{
    MeshTopology grid = rtk_test::make_grid(12, 12, true);
    CrossFieldTracer tracer(grid);
    tracer.set_cross_field(constant_field(grid, 0.3));
    RTK::CrossFieldTracerTestAccess access{tracer};
    access.begin(2.0);
    const int c = access.add_node(at(tracer, 4.3, 3.2));
    CrossFieldTracer::Path side;
    CrossFieldTracer::LineEnd end;
    access.trace_from_node(c, 1, 4.0, side, end);
    ASSERT_GT(side.size(), 4u);
    access.register_path(c, 1, side);
    // A line from b that ends at position 3 of c's path.
    const int b = access.add_node(at(tracer, 2.0, 6.5));
    const CrossFieldTracer::Path line = {access.nodes()[b].position, side[3]};
    access.insert_crossing_node(false, b, 0, line, c, 1, 3.0, 1, 0);
    const auto& cut = access.nodes()[c].path(1);
    ASSERT_EQ(cut.size(), 4u);
    for (size_t i = 0; i < cut.size(); ++i)
        EXPECT_EQ(cut[i], side[i]);
    EXPECT_EQ(access.nodes().size(), 3u);
    expect_segment_lists_match_paths(access);
}

TEST(QuadLayout, TracersOnSeveralThreadsGiveWhatOneGivesAlone)
{
    // Each tracer draws its seed candidates from its own generator: runs on other threads at the same time
    // do not change its result.
    const MeshTopology grid = rtk_test::make_grid(24, 24, true);
    const LayoutResult alone = layout(grid, 0.7, 1.5);
    std::vector<LayoutResult> results(3);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < results.size(); ++i)
        threads.emplace_back([&, i] { results[i] = layout(grid, 0.7, 1.5); });
    for (auto& t : threads)
        t.join();
    for (const LayoutResult& r : results) {
        EXPECT_EQ(r.first, alone.first);
        EXPECT_EQ(r.second, alone.second);
    }
}

TEST(QuadLayout, ASeedLineShorterThanTheSpacingGivesNoLines)
{
    const MeshTopology grid = rtk_test::make_grid(3, 3, true);
    const LayoutResult result = layout(grid, 0.0, 10.0);
    EXPECT_TRUE(result.first.empty());
    EXPECT_TRUE(result.second.empty());
}

TEST(QuadLayout, AnInterruptReturnsTheLinesTracedSoFar)
{
    const MeshTopology grid = rtk_test::make_grid(60, 60, true);
    RTK::Interrupter interrupter;
    interrupter.interrupt();
    const LayoutResult stopped = layout(grid, 0.2, 1.5, &interrupter);
    const LayoutResult full = layout(grid, 0.2, 1.5);
    EXPECT_FALSE(stopped.first.empty());
    EXPECT_LT(stopped.first.size() + stopped.second.size(), full.first.size() + full.second.size());
    // The interrupted net is the start of the full one.
    ASSERT_LE(stopped.first.size(), full.first.size());
    for (size_t i = 0; i < std::min<size_t>(stopped.first.size(), 10); ++i)
        EXPECT_EQ(stopped.first[i], full.first[i]);
}

TEST(QuadLayout, TheNodesFormQuadsWithConsistentConnections)
{
    const MeshTopology grid = rtk_test::make_grid(24, 24, true);
    CrossFieldTracer tracer(grid);
    tracer.set_cross_field(constant_field(grid, 0.3));
    std::vector<CrossFieldTracer::Polyline> first, second;
    tracer.trace_quad_lines(2.0, nullptr, first, second);
    const auto& nodes = tracer.layout_nodes();
    ASSERT_GT(nodes.size(), 4u);
    int quads = 0;
    for (int a = 0; a < int(nodes.size()); ++a)
        for (int k = 0; k < 4; ++k) {
            const int b = nodes[a].neighbour(k);
            if (b == CrossFieldTracer::NONE)
                continue;
            // Connections are mutual, and their path is stored once, by the lower index, from it.
            int back = -1;
            for (int d = 0; d < 4; ++d)
                if (nodes[b].neighbour(d) == a)
                    back = d;
            ASSERT_GE(back, 0);
            const auto& path = a < b ? nodes[a].path(k) : nodes[b].path(back);
            ASSERT_FALSE(path.empty());
            EXPECT_TRUE((a < b ? nodes[b].path(back) : nodes[a].path(k)).empty());
            // It starts at its node; it ends at the other one, or short of it when the crossing that made
            // the other node lay beyond the line's maximum length (in its last face).
            const Vec from = tracer.position_point(path.front());
            const Vec to = tracer.position_point(path.back());
            EXPECT_LT(distance(from, tracer.position_point(nodes[std::min(a, b)].position)), 1e-6);
            EXPECT_LT(distance(to, tracer.position_point(nodes[std::max(a, b)].position)), 1.5);
            // Walking a -> b -> c -> d by turning to the side each time comes back to a: a closed quad.
            int corner = a, direction = k, steps = 0;
            do {
                const int next = nodes[corner].neighbour(direction);
                if (next == CrossFieldTracer::NONE)
                    break;
                int arrived = -1;
                for (int d = 0; d < 4; ++d)
                    if (nodes[next].neighbour(d) == corner)
                        arrived = d;
                corner = next;
                direction = (arrived + 3) % 4;
                ++steps;
            } while (corner != a && steps < 4);
            if (corner == a && steps == 4)
                ++quads;
        }
    // Every closed quad is found from each of its four corners.
    EXPECT_GT(quads / 4, 50);
}

} // namespace
