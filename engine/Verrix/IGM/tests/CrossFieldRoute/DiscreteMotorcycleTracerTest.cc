// The discrete motorcycle tracer on small fixtures: planar grids carrying a constant cross field (rotated
// where a case needs it), with the field's splitter keeping the field valid through the tracer's splits.
#include "Verrix/IGM/CrossFieldRoute/DiscreteMotorcycleTracer.hh"
#include "Verrix/IGM/Core/FeatureEdgeComponents.hh"
#include "Verrix/IGM/Field/FrameField.hh"
#include "Verrix/IGM/Field/FrameFieldSplitCollapse.hh"
#include "Verrix/IGM/Core/IGMError.hh"
#include "Verrix/IGM/CrossFieldRoute/PolarLocalParametrization.hh"
#include "Verrix/IGM/Core/Splitter.hh"
#include "Verrix/Test/Options.hh"

#include "Shapes.hh"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>

namespace {

using namespace IGM;
using IGM::test::make_grid;

// A constant field whose u direction makes angle `_angle` (radians) with +x, on a planar mesh: face
// angles, reference angles, zero period jumps, directions and indices.
void set_constant_field(TriMesh& _m, double _angle)
{
    FrameField ff(_m);
    const Vec3 u(std::cos(_angle), std::sin(_angle), 0.0);
    for (FH f : _m.faces()) {
        ff.theta(f) = ff.angle(f, u);
        ff.skew(f) = 0.0;
    }
    ff.update_reference_angles();
    for (EH e : _m.edges()) {
        ff.edge_pjump(e) = 0.0;
        const HH h = _m.halfedge_handle(e, 0);
        if (has_two_faces(_m, e))
            ff.edge_pjump(e) = round_int(ff.edge_rotation(h) / M_PI_2);
    }
    ff.update_directions();
    ff.update_indices();
}

// The grid's boundary edges FEATURE and its four corners flagged, as the route's holder marks them.
void mark_boundary_features(TriMesh& _m, int _n)
{
    for (EH e : _m.edges())
        if (_m.is_boundary(e))
            _m.status(e).set_feature(true);
    for (int v : {0, _n, _n * (_n + 1), (_n + 1) * (_n + 1) - 1})
        _m.status(VH(v)).set_feature(true);
}

struct TracerRig
{
    explicit TracerRig(TriMesh& _m)
        : field(_m), basic(_m), splitter(field, basic), tracer(_m, 10.0 * M_PI / 180.0, splitter)
    {}
    FrameField field;
    BasicSplitter basic;
    FrameField::Splitter splitter;
    DiscreteMotorcycleTracer tracer;
};

VH grid_vertex(int _n, int _i, int _j) { return VH(_j * (_n + 1) + _i); }

TEST(DiscreteMotorcycleTracer, DirectionRules)
{
    TriMesh m = make_grid(2, 2);
    set_constant_field(m, 0.0);
    TracerRig rig(m);
    DiscreteMotorcycleTracer& t = rig.tracer;
    const FH f(0);
    const Vec3 u = rig.field.dir_u(f), v = rig.field.dir_v(f);
    const auto frame3 = t.label_frame(f, 3);
    EXPECT_EQ(frame3.first, -v);
    EXPECT_EQ(frame3.second, u);
    EXPECT_EQ(t.label_frame(f, 4).first, Vec3(0, 0, 0));

    // Skew frame coordinates give back the combination.
    const Vec3 d1(2.0, 0.0, 0.0), d2(1.0, 1.0, 0.0);
    const auto c = DiscreteMotorcycleTracer::frame_coordinates(d1, d2, 0.75 * d1 - 1.5 * d2, d1 % d2);
    EXPECT_NEAR(c.first, 0.75, 1e-12);
    EXPECT_NEAR(c.second, -1.5, 1e-12);
    EXPECT_EQ(DiscreteMotorcycleTracer::signed_angle(Vec3(0, 0, 0), Vec3(0, 0, 0), Vec3(0, 0, 1)), 0.0);
    EXPECT_NEAR(DiscreteMotorcycleTracer::signed_angle(Vec3(1, 0, 0), Vec3(0, 1, 0), Vec3(0, 0, 2)), M_PI_2, 1e-12);

    // The interior edge from (0,0) to (1,0)... an axis edge of unit length advances label 0 by one unit.
    const HH x_edge = m.find_halfedge(grid_vertex(2, 1, 1), grid_vertex(2, 2, 1));
    const auto step = t.travel_step(x_edge, 0);
    EXPECT_NEAR(step.first, 1.0, 1e-12);
    EXPECT_NEAR(step.second, 0.0, 1e-12);
    EXPECT_NEAR(t.travel_step(x_edge, 2).first, -1.0, 1e-12);

    // A period jump of 1 seen from the even halfedge: +1 from it, 3 from its opposite.
    const EH e = m.edge_handle(x_edge);
    rig.field.edge_pjump(e) = 1.0;
    EXPECT_EQ(t.label_jump(m.halfedge_handle(e, 0)), 1);
    EXPECT_EQ(t.label_jump(m.halfedge_handle(e, 1)), 3);
    rig.field.edge_pjump(e) = -0.5; // rounds away from zero to -1
    EXPECT_EQ(t.label_jump(m.halfedge_handle(e, 0)), 3);
    rig.field.edge_pjump(e) = 0.49;
    EXPECT_EQ(t.label_jump(m.halfedge_handle(e, 0)), 0);
    rig.field.edge_pjump(e) = 0.0;
}

TEST(DiscreteMotorcycleTracer, HalfedgeDirectionAndOddTurns)
{
    TriMesh m = make_grid(2, 2);
    set_constant_field(m, 0.0);
    TracerRig rig(m);
    DiscreteMotorcycleTracer& t = rig.tracer;
    const HH h = m.find_halfedge(grid_vertex(2, 1, 0), grid_vertex(2, 1, 1)); // +y into the centre
    EXPECT_THROW(t.halfedge_direction(h), Error);
    t.motorcycle_index(h) = 1;
    t.travel_direction(h) = 1;
    EXPECT_EQ(t.halfedge_direction(h), 1);
    EXPECT_EQ(t.halfedge_direction(m.opposite_halfedge_handle(h)), 3);
    // No other trace at the centre: the turn comes round to the trace itself (straight back, even).
    EXPECT_FALSE(t.is_odd_turn(h));
    // A trace leaving the centre along +x: a quarter turn (odd); along +y: straight on (even).
    const HH right = m.find_halfedge(grid_vertex(2, 1, 1), grid_vertex(2, 2, 1));
    t.motorcycle_index(right) = 2;
    t.travel_direction(right) = 0;
    EXPECT_TRUE(t.is_odd_turn(h));
    t.motorcycle_index(right) = 0;
    const HH up = m.find_halfedge(grid_vertex(2, 1, 1), grid_vertex(2, 1, 2));
    t.motorcycle_index(up) = 2;
    t.travel_direction(up) = 1;
    EXPECT_FALSE(t.is_odd_turn(h));
}

TEST(DiscreteMotorcycleTracer, SplitEdgeKeepsTracesAndDistances)
{
    TriMesh m = make_grid(2, 2);
    set_constant_field(m, 0.0);
    TracerRig rig(m);
    DiscreteMotorcycleTracer& t = rig.tracer;
    std::vector<int> boundary, feature;

    // Parameters are clamped to [0.1, 0.9]; a faceless halfedge splits its opposite at 1 - t.
    struct Case
    {
        int from_i, from_j, to_i, to_j;
        double t, expected_x;
    };
    for (const Case& c : {Case {0, 2, 1, 2, 0.05, 0.1}, Case {1, 2, 2, 2, 0.95, 1.9}, Case {1, 0, 0, 0, 0.25, 0.75}}) {
        const HH h = m.find_halfedge(grid_vertex(2, c.from_i, c.from_j), grid_vertex(2, c.to_i, c.to_j));
        ASSERT_TRUE(h.is_valid());
        const VH n = t.split_edge(h, c.t);
        EXPECT_NEAR(m.point(n)[0], c.expected_x, 1e-12) << c.t;
        // Untraced edge: parts untraced, the new vertex unvisited, vp_original copied from ep_original.
        EXPECT_EQ(t.vertex_motorcycle_index(n), 0);
        EXPECT_FALSE(t.vp_original(n));
        for (HH g : m.voh_range(n))
            EXPECT_FALSE(t.is_traced(m.edge_handle(g)));
    }

    // A motorcycle standing on a traced interior edge keeps its end vertex, on the second part.
    const VH a = grid_vertex(2, 1, 0), b = grid_vertex(2, 1, 1);
    const HH h = m.find_halfedge(a, b);
    const EH e = m.edge_handle(h);
    t.set_ep_original(e, true);
    const int id = t.start_motorcycle(h, 1, boundary, feature);
    t.total_travel_distance(e) = 5.0;
    t.edge_travel_distance(e) = 1.0;
    t.field_alignment(h) = 0.25;
    const VH n = t.split_edge(h, 0.25);
    const HH first = m.find_halfedge(a, n), second = m.find_halfedge(n, b);
    EXPECT_EQ(t.motorcycle(id).halfedge, second.idx());
    EXPECT_EQ(m.to_vertex_handle(HH(t.motorcycle(id).halfedge)), b);
    EXPECT_EQ(t.vertex_motorcycle_index(n), id);
    EXPECT_TRUE(t.vp_original(n));
    for (HH g : {first, second}) {
        EXPECT_EQ(t.motorcycle_index(g), id);
        EXPECT_EQ(t.travel_direction(g), 1);
        EXPECT_EQ(t.field_alignment(g), 0.25);
        EXPECT_EQ(t.motorcycle_index(m.opposite_halfedge_handle(g)), 0);
        EXPECT_TRUE(t.ep_original(m.edge_handle(g)));
    }
    EXPECT_NEAR(t.total_travel_distance(m.edge_handle(first)), 4.25, 1e-12);
    EXPECT_NEAR(t.edge_travel_distance(m.edge_handle(first)), 0.25, 1e-12);
    EXPECT_NEAR(t.total_travel_distance(m.edge_handle(second)), 5.0, 1e-12);
    EXPECT_NEAR(t.edge_travel_distance(m.edge_handle(second)), 0.75, 1e-12);
    for (HH g : m.voh_range(n)) {
        if (g == first || g == second || m.opposite_halfedge_handle(g) == first || g == m.opposite_halfedge_handle(first))
            continue;
        if (m.to_vertex_handle(g) == b || m.to_vertex_handle(g) == a)
            continue;
        EXPECT_FALSE(t.ep_original(m.edge_handle(g)));
        EXPECT_EQ(t.trace_order(m.edge_handle(g)), 0);
        EXPECT_TRUE(std::isinf(t.field_alignment(g)));
    }
    EXPECT_TRUE(rig.field.is_consistent());
}

TEST(DiscreteMotorcycleTracer, FieldAlignmentOfTracedEdges)
{
    TriMesh m = make_grid(2, 2);
    set_constant_field(m, 0.1);
    TracerRig rig(m);
    DiscreteMotorcycleTracer& t = rig.tracer;
    std::vector<int> boundary, feature;
    const HH bnd = m.find_halfedge(grid_vertex(2, 0, 0), grid_vertex(2, 1, 0));
    const HH in = m.find_halfedge(grid_vertex(2, 1, 1), grid_vertex(2, 2, 1));
    t.start_motorcycle(bnd, 0, boundary, feature);
    t.start_motorcycle(in, 0, boundary, feature);
    EXPECT_EQ(boundary.size(), 1u);
    EXPECT_EQ(t.interior_motorcycles().size(), 1u);
    t.compute_field_alignment();
    EXPECT_EQ(t.field_alignment(bnd), 0.0);
    EXPECT_EQ(t.field_alignment(m.opposite_halfedge_handle(bnd)), 0.0);
    // The +x edge deviates from a field turned by 0.1 by -0.1.
    EXPECT_NEAR(t.field_alignment(in), -0.1, 1e-9);
    EXPECT_NEAR(t.field_alignment(m.opposite_halfedge_handle(in)), -0.1, 1e-9);
    const HH untraced = m.find_halfedge(grid_vertex(2, 1, 1), grid_vertex(2, 1, 2));
    EXPECT_TRUE(std::isinf(t.field_alignment(untraced)));
    EXPECT_TRUE(std::isinf(t.field_alignment(m.opposite_halfedge_handle(untraced))));
}

TEST(DiscreteMotorcycleTracer, RefinementAroundFlaggedVertices)
{
    {
        TriMesh m = make_grid(3, 3);
        set_constant_field(m, 0.0);
        TracerRig rig(m);
        const size_t vertices = m.n_vertices();
        rig.tracer.refine_around_singularites();
        EXPECT_EQ(m.n_vertices(), vertices) << "no flagged vertex, no split";
    }
    {
        // Two flagged neighbours: their edge in three equal parts, with unflagged vertices between.
        TriMesh m = make_grid(3, 3);
        set_constant_field(m, 0.0);
        const VH a = grid_vertex(3, 1, 1), b = grid_vertex(3, 2, 1);
        m.status(a).set_feature(true);
        m.status(b).set_feature(true);
        TracerRig rig(m);
        rig.tracer.refine_around_singularites();
        EXPECT_FALSE(m.find_halfedge(a, b).is_valid());
        HH g;
        for (HH x : m.voh_range(a))
            if (std::fabs(m.point(m.to_vertex_handle(x))[1] - 1.0) < 1e-12 && m.point(m.to_vertex_handle(x))[0] > 1.0)
                g = x;
        ASSERT_TRUE(g.is_valid());
        EXPECT_NEAR(m.calc_edge_length(g), 1.0 / 3.0, 1e-12);
        const VH p = m.to_vertex_handle(g);
        EXPECT_FALSE(m.status(p).feature());
        for (VH v : m.vertices())
            if (m.status(v).feature()) {
                for (HH x : m.voh_range(v)) {
                    EXPECT_FALSE(m.status(m.to_vertex_handle(x)).feature()) << "flagged vertices left adjacent";
                }
            }
        EXPECT_TRUE(rig.field.is_consistent());
    }
    {
        // Corners of exactly 90 degrees are not split; obtuse ones are halved.
        TriMesh m = make_grid(2, 2);
        set_constant_field(m, 0.0);
        const VH c = grid_vertex(2, 1, 1);
        m.status(c).set_feature(true);
        TracerRig rig(m);
        const size_t vertices = m.n_vertices();
        rig.tracer.refine_around_singularites();
        EXPECT_EQ(m.n_vertices(), vertices);
        for (HH x : m.voh_range(c))
            if (m.face_handle(x).is_valid()) {
                EXPECT_LE(FrameField::corner_angle(m, m.prev_halfedge_handle(x)), M_PI_2 + 1e-12);
            }
    }
}

TEST(DiscreteMotorcycleTracer, StartDirections)
{
    const double saved = Options::fft_motorcycle_start_snap_tolerance;
    struct Case
    {
        const char* name;
        double field_angle; // radians
        double index;       // "DF_VP_idx" of the vertex
        int i, j;
        size_t starts;
        int kind0;
    };
    const Case cases[] = {
        {"regular interior vertex, field on its edges", 0.0, 0.0, 2, 2, 4, 4},
        {"index +1", 0.0, 1.0, 2, 2, 3, -1},
        {"regular boundary vertex", 0.0, 0.0, 2, 0, 3, 3},
        {"field 0.05 quarter turns off the edges snaps", 0.05 * M_PI_2, 0.0, 2, 2, 4, 4},
        {"field 0.2 quarter turns off the edges crosses faces", 0.2 * M_PI_2, 0.0, 2, 2, 4, 0},
    };
    for (const Case& c : cases) {
        Options::fft_motorcycle_start_snap_tolerance = 0.1;
        TriMesh m = make_grid(4, 4);
        set_constant_field(m, c.field_angle);
        mark_boundary_features(m, 4);
        TracerRig rig(m);
        const VH v = grid_vertex(4, c.i, c.j);
        rig.field.stored_index(v) = c.index;
        const auto starts = rig.tracer.start_directions(v);
        EXPECT_EQ(starts.size(), c.starts) << c.name;
        int kind0 = 0;
        for (const auto& s : starts)
            kind0 += s.kind == 0;
        if (c.kind0 >= 0) {
            EXPECT_EQ(kind0, c.kind0) << c.name;
        }
        for (const auto& s : starts) {
            EXPECT_EQ(m.from_vertex_handle(HH(s.halfedge)), v) << c.name;
            if (s.kind == 1) {
                EXPECT_GT(s.t, 0.0);
                EXPECT_LT(s.t, 1.0);
            }
        }
        if (std::string(c.name) == "regular boundary vertex") {
            EXPECT_TRUE(m.is_boundary(m.edge_handle(HH(starts.front().halfedge))));
            EXPECT_TRUE(m.is_boundary(m.edge_handle(HH(starts.back().halfedge))));
            EXPECT_FALSE(m.is_boundary(m.edge_handle(HH(starts[1].halfedge))));
        }
        // At a regular vertex every kind-0 start travels its label's direction: the label's frame vector
        // points along the edge.
        for (const auto& s : starts) {
            if (s.kind != 0 || c.index != 0.0)
                continue;
            const HH h(s.halfedge);
            const FH f = m.face_handle(h).is_valid() ? m.face_handle(h) : m.face_handle(m.opposite_halfedge_handle(h));
            const Vec3 dir = rig.tracer.label_frame(f, s.label).first;
            const Vec3 edge = (m.point(m.to_vertex_handle(h)) - m.point(v)).normalized();
            EXPECT_GT(dir | edge, std::cos(0.3)) << c.name;
        }
    }
    // Snapping off: the 0.05 field crosses faces.
    Options::fft_motorcycle_start_snap_tolerance = 0.0;
    {
        TriMesh m = make_grid(4, 4);
        set_constant_field(m, 0.05 * M_PI_2);
        TracerRig rig(m);
        for (const auto& s : rig.tracer.start_directions(grid_vertex(4, 2, 2)))
            EXPECT_EQ(s.kind, 1);
    }
    Options::fft_motorcycle_start_snap_tolerance = saved;
}

TEST(DiscreteMotorcycleTracer, PolarElements)
{
    Polar::ParametrizationLogBarrierElement barrier;
    Polar::ParametrizationLogBarrierElement::VecC none;
    Eigen::Vector2d x(0.5, 0.5);
    EXPECT_EQ(barrier.eval_f(x, none), std::numeric_limits<double>::max());
    x << 0.0, 1.0;
    EXPECT_NEAR(barrier.eval_f(x, none), 0.0, 1e-15);
    EXPECT_NEAR(barrier.max_feasible_step(x, Eigen::Vector2d(1.0, -1.0), none), 0.5, 1e-15);
    EXPECT_EQ(barrier.max_feasible_step(x, Eigen::Vector2d(-1.0, 1.0), none), std::numeric_limits<double>::max());
    Polar::ParametrizationShapeElement shape;
    const Eigen::Vector3d c(1.0, 2.0, 0.5);
    Eigen::Vector2d g;
    shape.eval_gradient(Eigen::Vector2d(2.0, 2.0), c, g);
    EXPECT_EQ(g, Eigen::Vector2d(1.0, 0.0));
    EXPECT_EQ(shape.eval_f(Eigen::Vector2d(2.0, 4.0), c), 2.5);
}

TEST(DiscreteMotorcycleTracer, CrossingRuleDistanceLimit)
{
    // A visited vertex with no trace arriving: the crossing rule lets a motorcycle pass up to a total
    // distance of 5000.0 and stops it beyond.
    TriMesh m = make_grid(2, 2);
    set_constant_field(m, 0.0);
    TracerRig rig(m);
    DiscreteMotorcycleTracer& t = rig.tracer;
    std::vector<int> boundary, feature;
    const int id = t.start_motorcycle(m.find_halfedge(grid_vertex(2, 0, 1), grid_vertex(2, 1, 1)), 0, boundary, feature);
    t.vertex_motorcycle_index(grid_vertex(2, 1, 1)) = 7;
    t.motorcycle(id).total_distance = 5000.0;
    EXPECT_TRUE(t.may_pass_vertex(t.motorcycle(id)));
    t.motorcycle(id).total_distance = std::nextafter(5000.0, 6000.0);
    EXPECT_FALSE(t.may_pass_vertex(t.motorcycle(id)));
    t.motorcycle(id).total_distance = 1.0;
    t.crossing_enabled = false;
    EXPECT_FALSE(t.may_pass_vertex(t.motorcycle(id)));
    // A trace arriving head-on stops it whatever the angles.
    t.crossing_enabled = true;
    t.crossing_max_angle = -1.0;
    const HH head_on = m.find_halfedge(grid_vertex(2, 2, 1), grid_vertex(2, 1, 1));
    t.motorcycle_index(head_on) = 9;
    t.travel_direction(head_on) = 2;
    t.total_travel_distance(m.edge_handle(head_on)) = 1.0;
    EXPECT_FALSE(t.may_pass_vertex(t.motorcycle(id)));
}

TEST(DiscreteMotorcycleTracer, GridTraceFollowsTheField)
{
    // One flagged interior vertex on a grid with features on the boundary: four motorcycles run along the
    // grid lines to the boundary, the boundary is traced, every motorcycle stops and every trace knows its
    // direction.
    TriMesh m = make_grid(6, 6);
    set_constant_field(m, 0.0);
    mark_boundary_features(m, 6);
    const VH c = grid_vertex(6, 3, 3);
    m.status(c).set_feature(true);
    TracerRig rig(m);
    rig.tracer.crossing_enabled = false;
    rig.tracer.compute();
    DiscreteMotorcycleTracer& t = rig.tracer;
    ASSERT_FALSE(t.motorcycles().empty());
    for (const auto& r : t.motorcycles())
        EXPECT_TRUE(r.stopped) << r.id;
    int interior_edges_on_lines = 0;
    for (EH e : m.edges()) {
        if (!t.is_traced(e))
            continue;
        const HH h = m.halfedge_handle(e, 0);
        EXPECT_NO_THROW(t.halfedge_direction(h));
        const Vec3 a = m.point(m.from_vertex_handle(h)), b = m.point(m.to_vertex_handle(h));
        if (!m.is_boundary(e)) {
            // The traces through the centre follow x = 3 or y = 3.
            EXPECT_TRUE((std::fabs(a[0] - 3.0) < 1e-9 && std::fabs(b[0] - 3.0) < 1e-9) ||
                        (std::fabs(a[1] - 3.0) < 1e-9 && std::fabs(b[1] - 3.0) < 1e-9))
                << a << " - " << b;
            ++interior_edges_on_lines;
        }
    }
    EXPECT_EQ(interior_edges_on_lines, 12);
    EXPECT_TRUE(rig.field.is_consistent());
}

TEST(FeatureEdgeComponents, LoopsWithoutStartVertex)
{
    // A closed feature loop around the grid's boundary: without flagged vertices one component starting at
    // its lowest edge; with a flagged vertex on it none.
    TriMesh m = make_grid(3, 3);
    int lowest = -1;
    for (EH e : m.edges())
        if (m.is_boundary(e)) {
            m.status(e).set_feature(true);
            if (lowest < 0)
                lowest = e.idx();
        }
    auto components = feature_edge_components(m);
    ASSERT_EQ(components.size(), 1u);
    EXPECT_EQ(components[0].front(), lowest);
    EXPECT_EQ(components[0].size(), 12u);
    m.status(VH(5 * 0 + 1)).set_feature(true);
    EXPECT_TRUE(feature_edge_components(m).empty());
}

} // namespace
