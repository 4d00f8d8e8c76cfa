// The feature graph and its paths on imported meshes: a grid cube with its twelve sharp edges, an open
// cylinder whose boundary rings are feature loops (straight, and with a circle assigned), fandisk with
// its creases marked, and quad-edge samples turned into arc spans.
#include "Verrix/Base/VerrixError.hh"
#include "Verrix/CrossField/CrossFieldData.hh"
#include "Verrix/Curve/CurveCircle.hh"
#include "Verrix/Curve/CurveData.hh"
#include "Verrix/Curve/CurvePath.hh"
#include "Verrix/Curve/FeatureGraph.hh"
#include "Verrix/Symmetry/SymmetryData.hh"

#include "FeatureFixtures.hh"

#include <gtest/gtest.h>

#include <cmath>
#include <set>

namespace {

using Verrix::TriMesh;
using Verrix::WorkMesh;
using Verrix::Curve::FeatureGraph;
using Verrix::Curve::FeatureLocation;
using Verrix::Curve::Path;
using HH = TriMesh::HalfedgeHandle;
using VH = TriMesh::VertexHandle;
using EH = TriMesh::EdgeHandle;

constexpr int AROUND = 12;

int code_of(const std::function<void()>& _call)
{
    try {
        _call();
    } catch (const Verrix::Error& e) {
        return e.code;
    }
    return 0;
}

// Checks the graph's structure: every live feature edge lies on exactly one arc at the recorded position,
// chains are continuous, closed kinds end where they start and open arcs end at terminal vertices.
void expect_consistent(const WorkMesh& _w, const FeatureGraph& _g)
{
    const TriMesh& m = _w.mesh;
    std::set<int> on_arcs;
    for (int a = 0; a < _g.arc_number(); ++a) {
        const Path& p = *_g.arc(a);
        const int n = p.halfedge_number();
        ASSERT_GT(n, 0);
        for (int j = 0; j < n; ++j) {
            EXPECT_TRUE(on_arcs.insert(p.edge(j)).second) << "edge on two arcs";
            EXPECT_EQ(_g.edge_record(p.edge(j)).arc, a);
            EXPECT_EQ(_g.edge_record(p.edge(j)).position, j);
            if (j + 1 < n) {
                EXPECT_EQ(p.end_vertex(j), p.start_vertex(j + 1));
            }
        }
        if (p.kind() == Path::OPEN) {
            EXPECT_NE(p.start_vertex(0), p.end_vertex(n - 1));
        } else {
            EXPECT_EQ(p.start_vertex(0), p.end_vertex(n - 1));
        }
        if (p.kind() != Path::LOOP) {
            EXPECT_EQ(_g.vertex_location(p.start_vertex(0)).kind, FeatureLocation::FEATURE_VERTEX);
            EXPECT_EQ(_g.vertex_location(p.end_vertex(n - 1)).kind, FeatureLocation::FEATURE_VERTEX);
        }
        // Vertices inside an arc are located on it, at their whole parameter.
        for (int j = 1; j < n; ++j) {
            const FeatureLocation l = _g.vertex_location(p.start_vertex(j));
            if (l.kind != FeatureLocation::ARC)
                continue;
            EXPECT_EQ(l.index, a);
            EXPECT_EQ(l.parameter, double(j));
            EXPECT_EQ(p.evaluate(l.parameter), m.point(VH(p.start_vertex(j))));
        }
    }
    for (EH e : m.edges())
        EXPECT_EQ(on_arcs.count(e.idx()) == 1, m.status(e).feature()) << e.idx();
}

TEST(FeatureGraph, CubeCornersEndTwelveOpenArcs)
{
    auto w = feature_fixtures::import(feature_fixtures::cube(3));
    EXPECT_EQ(feature_fixtures::mark_sharp_edges(*w, 45.0), 36);
    const FeatureGraph g(*w);
    ASSERT_EQ(g.arc_number(), 12);
    for (int a = 0; a < 12; ++a) {
        EXPECT_EQ(g.arc(a)->kind(), Path::OPEN);
        EXPECT_EQ(g.arc(a)->halfedge_number(), 3);
        EXPECT_EQ(g.arc(a)->symmetry_cut(), -1);
    }
    expect_consistent(*w, g);
    EXPECT_EQ(g.arc(12), nullptr);
    EXPECT_EQ(g.arc(-1), nullptr);

    int counts[6] = {};
    for (VH v : w->mesh.vertices())
        ++counts[g.vertex_location(v.idx()).kind];
    EXPECT_EQ(counts[FeatureLocation::FEATURE_VERTEX], 8);  // three arcs meet at each corner
    EXPECT_EQ(counts[FeatureLocation::ARC], 12 * 2);        // two inner vertices per cube edge
    EXPECT_EQ(counts[FeatureLocation::VERTEX], 6 * 2 * 2);  // four inner vertices per cube face
}

TEST(FeatureGraph, MeshWithoutFeatureEdgesHasNoArcs)
{
    auto w = feature_fixtures::import(feature_fixtures::cube(2));
    const FeatureGraph g(*w);
    EXPECT_EQ(g.arc_number(), 0);
    for (VH v : w->mesh.vertices())
        EXPECT_EQ(g.vertex_location(v.idx()).kind, FeatureLocation::VERTEX);
    w->mesh.status(VH(0)).set_feature(true);
    EXPECT_EQ(g.vertex_location(0).kind, FeatureLocation::FEATURE_VERTEX);
    EXPECT_EQ(g.arc_span({{FeatureLocation::VERTEX, 0, 0, 0}, {FeatureLocation::VERTEX, 1, 0, 0}}), nullptr);
}

// The cylinder's two boundary rings are feature edges (the import marks the boundary).
TEST(FeatureGraph, BoundaryRingsAreLoopsUnlessAVertexEndsThem)
{
    auto w = feature_fixtures::import(feature_fixtures::cylinder(1.0, AROUND, 3));
    {
        const FeatureGraph g(*w);
        ASSERT_EQ(g.arc_number(), 2);
        for (int a = 0; a < 2; ++a) {
            EXPECT_EQ(g.arc(a)->kind(), Path::LOOP);
            EXPECT_EQ(g.arc(a)->halfedge_number(), AROUND);
        }
        expect_consistent(*w, g);
        // A loop's start vertex lies between its last and its first edge: parameter 0 or n.
        const Path& p = *g.arc(0);
        const FeatureLocation l = g.vertex_location(p.start_vertex(0));
        EXPECT_EQ(l.kind, FeatureLocation::ARC);
        EXPECT_TRUE(l.parameter == 0.0 || l.parameter == double(AROUND)) << l.parameter;
    }
    // The FEATURE bit on one vertex of ring 0 turns that ring into an arc that starts and ends there.
    const int ring0_vertex = w->input_vertices[3];
    w->mesh.status(VH(ring0_vertex)).set_feature(true);
    const FeatureGraph g(*w);
    ASSERT_EQ(g.arc_number(), 2);
    int closed = 0;
    for (int a = 0; a < 2; ++a) {
        const Path& p = *g.arc(a);
        if (p.kind() == Path::CLOSED_AT_TERMINAL) {
            ++closed;
            EXPECT_EQ(p.start_vertex(0), ring0_vertex);
            EXPECT_EQ(p.end_vertex(AROUND - 1), ring0_vertex);
        } else {
            EXPECT_EQ(p.kind(), Path::LOOP);
        }
    }
    EXPECT_EQ(closed, 1);
    expect_consistent(*w, g);

    // A sharp vertex of the cross field ends the other ring the same way.
    const int ring2_vertex = w->input_vertices[2 * AROUND + 5];
    w->cross_field_data = new Verrix::CrossField::Data(*w);
    w->cross_field_data->sharp_vertices.insert(ring2_vertex);
    const FeatureGraph h(*w);
    ASSERT_EQ(h.arc_number(), 2);
    for (int a = 0; a < 2; ++a) {
        const Path& p = *h.arc(a);
        EXPECT_EQ(p.kind(), Path::CLOSED_AT_TERMINAL);
        EXPECT_TRUE(p.start_vertex(0) == ring0_vertex || p.start_vertex(0) == ring2_vertex) << p.start_vertex(0);
    }
    expect_consistent(*w, h);
}

TEST(FeatureGraph, FandiskCreasesFormAConsistentGraph)
{
    auto w = feature_fixtures::import("fandisk");
    EXPECT_GT(feature_fixtures::mark_sharp_edges(*w, 40.0), 100);
    const FeatureGraph g(*w);
    EXPECT_GT(g.arc_number(), 10);
    expect_consistent(*w, g);
    // Every point of every arc at a half parameter is the midpoint of its straight edge.
    for (int a = 0; a < g.arc_number(); ++a) {
        const Path& p = *g.arc(a);
        for (int j = 0; j < p.halfedge_number(); ++j) {
            const TriMesh::Point mid = 0.5 * (p.vertex_point(j) + p.vertex_point(j + 1));
            EXPECT_LT((p.evaluate(j + 0.5) - mid).norm(), 1e-12);
        }
    }
}

// A path over the straight ring edges of the cylinder's bottom ring.
struct Ring
{
    std::unique_ptr<WorkMesh> w = feature_fixtures::import(feature_fixtures::cylinder(1.0, AROUND, 3));
    std::unique_ptr<FeatureGraph> g;
    const Path* bottom = nullptr; // the ring at z = 0 (input vertices 0 ... AROUND - 1)
    Ring()
    {
        g = std::make_unique<FeatureGraph>(*w);
        for (int a = 0; a < g->arc_number(); ++a)
            if (g->edge_record(edge_between(0, 1)).arc == a)
                bottom = g->arc(a);
    }
    int vertex(int _input) const { return w->input_vertices[std::size_t(_input)]; }
    int edge_between(int _a, int _b) const
    {
        const auto h = w->mesh.find_halfedge(VH(vertex(_a)), VH(vertex(_b)));
        return w->mesh.edge_handle(h).idx();
    }
    TriMesh::Point centre() const
    {
        TriMesh::Point c(0, 0, 0);
        for (int i = 0; i < AROUND; ++i)
            c += w->mesh.point(VH(vertex(i)));
        return c / AROUND;
    }
};

TEST(CurvePath, EvaluatesStraightEdgesAndWrapsLoops)
{
    Ring r;
    ASSERT_NE(r.bottom, nullptr);
    const Path& p = *r.bottom;
    EXPECT_EQ(p.evaluate(AROUND), p.vertex_point(AROUND));
    EXPECT_EQ(p.evaluate(AROUND), p.vertex_point(0));
    EXPECT_LT((p.evaluate(AROUND + 0.5) - p.evaluate(0.5)).norm(), 1e-12);
    EXPECT_LT((p.evaluate(-0.5) - p.evaluate(AROUND - 0.5)).norm(), 1e-12);
    EXPECT_LT((p.evaluate(2.25) - (0.75 * p.vertex_point(2) + 0.25 * p.vertex_point(3))).norm(), 1e-12);
    EXPECT_EQ(p.halfedge_at(AROUND), p.halfedge(AROUND - 1)); // the last vertex: the last halfedge
    EXPECT_EQ(p.halfedge_at(2.5), p.halfedge(2));
}

TEST(CurvePath, CurveSegmentsEvaluateOnTheCurve)
{
    Ring r;
    WorkMesh& w = *r.w;
    const TriMesh::Point c = r.centre();
    const TriMesh::Point p0 = w.mesh.point(VH(r.vertex(0)));
    const TriMesh::Point major = p0 - c;
    const TriMesh::Point minor = TriMesh::Point(0, 0, 1) % major; // the ring turns counter-clockwise about +z
    auto* circle = new Verrix::Curve::Circle({c[0], c[1], c[2]}, {major[0], major[1], major[2]},
                                             {minor[0], minor[1], minor[2]});
    w.curve_data->add_definition(circle);
    std::vector<int> chain, edges;
    std::vector<double> angles;
    for (int i = 0; i <= AROUND; ++i) {
        chain.push_back(i % AROUND);
        angles.push_back(2.0 * M_PI * i / AROUND);
    }
    w.lock();
    w.curve_data->assign(edges, circle, int(chain.size()), chain.data(), angles.data());
    w.unlock();

    const FeatureGraph g(w);
    const Path& p = *g.arc(g.edge_record(r.edge_between(0, 1)).arc);
    const double radius = major.norm();
    for (double s : {0.5, 3.25, 7.75, 11.5}) {
        const TriMesh::Point q = p.evaluate(s);
        EXPECT_NEAR((q - c).norm(), radius, 1e-9 * radius) << s;
        EXPECT_GT((q - c).norm() - ((0.5 * (p.vertex_point(int(s)) + p.vertex_point(int(s) + 1))) - c).norm(),
                  1e-3 * radius)
            << "a curve point lies outside the chord";
    }
    // Projection onto the curve: a point outside the circle lands on it, within half a period of the hint.
    const TriMesh::Point target = p.evaluate(0.3);
    const TriMesh::Point outside = c + 1.2 * (target - c);
    double s = AROUND - 0.2;
    const TriMesh::Point q = p.project(outside, s, AROUND - 2.0, AROUND + 2.0);
    EXPECT_LT((q - target).norm(), 1e-6 * radius);
    EXPECT_NEAR(s, AROUND + 0.3, 1e-6);
}

TEST(CurvePath, ProjectsWithinTheWindowAndAcrossTheLoopStart)
{
    Ring r;
    const Path& p = *r.bottom;
    const TriMesh::Point c = r.centre();
    struct Case
    {
        double at;         // parameter of the point projected (pushed outwards)
        double start, a, b; // search start and window
        double expected;   // parameter found
    };
    const Case cases[] = {
        {0.5, 0.1, -1.0, 1.0, 0.5},              // window across 0
        {AROUND - 0.5, 0.2, -1.0, 1.0, -0.5},    // the point before 0 given back near the start
        {0.5, AROUND - 0.3, AROUND - 1.0, AROUND + 1.0, AROUND + 0.5},
        {5.5, 5.0, 4.0, 6.0, 5.5},
        {5.5, 4.2, 4.0, 5.0, 5.0},               // clamped to the window's end
        {2.5, 9.0, 2.25, 3.5, 2.5},              // start clamped into the window first
    };
    for (const Case& k : cases) {
        const TriMesh::Point x = c + 1.1 * (p.evaluate(k.at) - c);
        double s = k.start;
        const TriMesh::Point q = p.project(x, s, k.a, k.b);
        EXPECT_NEAR(s, k.expected, 1e-6) << k.at << " from " << k.start;
        EXPECT_LT((q - p.evaluate(k.expected)).norm(), 1e-6) << k.at;
        const double clamped = std::clamp(k.start, k.a, k.b);
        EXPECT_LE(std::fabs(s - clamped), 0.5 * AROUND);
    }
}

TEST(CurvePath, ProjectionOnAnOpenArcKeepsToItsRange)
{
    auto w = feature_fixtures::import(feature_fixtures::cube(3));
    feature_fixtures::mark_sharp_edges(*w, 45.0);
    const FeatureGraph g(*w);
    const Path& p = *g.arc(0);
    ASSERT_EQ(p.kind(), Path::OPEN);
    // Windows one halfedge beyond either end, as the smoothing asks around an end vertex.
    struct Case
    {
        double at, start, a, b;
    };
    for (const Case& c : {Case {0.5, 0.0, -1.0, 1.0}, Case {2.5, 3.0, 2.0, 4.0}, Case {0.0, 0.2, -1.0, 1.0}}) {
        const TriMesh::Point x = p.evaluate(c.at);
        double s = c.start;
        const TriMesh::Point q = p.project(x, s, c.a, c.b);
        EXPECT_NEAR(s, c.at, 1e-9) << c.at;
        EXPECT_LT((q - x).norm(), 1e-9) << c.at;
    }
}

TEST(CurvePath, SamplesByArcLength)
{
    Ring r;
    const Path& p = *r.bottom;
    const double edge = (p.vertex_point(1) - p.vertex_point(0)).norm();
    const double one = 1.0, half = 0.5;
    TriMesh::Point q;
    double t = 0.0;
    // No piece between equal whole parameters.
    EXPECT_EQ(code_of([&] { p.sample_range(2.0, 2.0, 1, &one, &q, &t); }), 84);
    // Inside one edge: the two end samples only; fraction 1 is the point at b.
    EXPECT_NEAR(p.sample_range(0.5, 0.75, 1, &one, &q, &t), 0.25 * edge, 1e-6);
    EXPECT_EQ(t, 0.75);
    EXPECT_EQ(q, p.evaluate(0.75));
    // Across whole parameters: the length of the polyline, and its midpoint by length.
    EXPECT_NEAR(p.sample_range(0.5, 3.5, 1, &half, &q, &t), 3.0 * edge, 1e-6);
    EXPECT_NEAR(t, 2.0, 1e-6);
    EXPECT_LT((q - p.vertex_point(2)).norm(), 1e-6);
    // Several fractions at once; null outputs are allowed.
    const double fractions[] = {0.0, 0.25, 1.0};
    double ts[3];
    EXPECT_NEAR(p.sample_range(1.0, 5.0, 3, fractions, nullptr, ts), 4.0 * edge, 1e-6);
    EXPECT_EQ(ts[0], 1.0);
    EXPECT_NEAR(ts[1], 2.0, 1e-6);
    EXPECT_EQ(ts[2], 5.0);
    const double negative = -0.1;
    EXPECT_EQ(code_of([&] { p.sample_range(1.0, 2.0, 1, &negative, nullptr, nullptr); }), 84);
}

TEST(CurvePath, SymmetryCutOfTheFirstEdge)
{
    Ring r;
    WorkMesh& w = *r.w;
    w.symmetry_data = new Verrix::Symmetry::Data(w);
    std::vector<int> edges;
    for (int i = 0; i < AROUND; ++i)
        edges.push_back(r.edge_between(i, (i + 1) % AROUND));
    const int cut = w.symmetry_data->add_cut(edges);
    const FeatureGraph g(w);
    for (int a = 0; a < g.arc_number(); ++a)
        EXPECT_EQ(g.arc(a)->symmetry_cut(), g.arc(a) == g.arc(g.edge_record(edges[0]).arc) ? cut : -1);
}

TEST(FeatureGraph, ArcSpansOfQuadEdgeSamples)
{
    auto w = feature_fixtures::import(feature_fixtures::cube(3));
    feature_fixtures::mark_sharp_edges(*w, 45.0);
    const FeatureGraph g(*w);
    const Path& p0 = *g.arc(0);
    const int a0 = 0;
    const int first = p0.start_vertex(0), last = p0.end_vertex(2);
    const FeatureLocation start {FeatureLocation::FEATURE_VERTEX, first, 0, 0};
    const FeatureLocation end {FeatureLocation::FEATURE_VERTEX, last, 0, 0};
    auto on = [](int _arc, double _s) { return FeatureLocation {FeatureLocation::ARC, _arc, _s, 0}; };
    const FeatureLocation free_vertex {FeatureLocation::VERTEX, 0, 0, 0};

    struct Case
    {
        const char* what;
        std::vector<FeatureLocation> samples;
        std::vector<double> parameters; // empty: no span
    };
    const Case cases[] = {
        {"end to end", {start, on(a0, 1.5), end}, {0.0, 1.5, 3.0}},
        {"end to start", {end, on(a0, 1.5), start}, {3.0, 1.5, 0.0}},
        {"inside", {on(a0, 0.5), on(a0, 1.0), on(a0, 2.0)}, {0.5, 1.0, 2.0}},
        {"two arcs", {on(a0, 0.5), on(1, 1.0)}, {}},
        {"node in the middle", {on(a0, 0.5), end, on(a0, 2.0)}, {}},
        {"free vertex", {start, free_vertex, end}, {}},
        {"nodes only", {start, end}, {}},
        {"unknown arc", {on(99, 0.5), on(99, 1.0)}, {}},
    };
    for (const Case& c : cases) {
        const auto span = g.arc_span(c.samples);
        if (c.parameters.empty()) {
            EXPECT_EQ(span, nullptr) << c.what;
            continue;
        }
        ASSERT_NE(span, nullptr) << c.what;
        EXPECT_EQ(span->path, &p0) << c.what;
        EXPECT_EQ(span->parameters, c.parameters) << c.what;
    }

    // Positions along a span: the quad edge runs against the path from parameter 3 to 0.
    const auto back = g.arc_span({end, on(a0, 1.5), start});
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->position(1.0), std::make_pair(1, 1.0));
    EXPECT_EQ(back->position(0.25), std::make_pair(0, 0.5));
    EXPECT_EQ(back->halfedge_at(0.1), p0.halfedge(2) ^ 1);
    EXPECT_EQ(back->halfedge_at(0.9), p0.halfedge(0) ^ 1);
    EXPECT_EQ(back->point(1.0), p0.vertex_point(0));
    EXPECT_LT((back->point(0.25) - p0.evaluate(2.25)).norm(), 1e-6);
    EXPECT_LT((back->point(0.0) - p0.vertex_point(3)).norm(), 1e-12);
    EXPECT_EQ(back->symmetry_cut(), -1);
    // Two samples at one whole parameter: the point there, not a failure.
    const auto still = g.arc_span({on(a0, 1.0), on(a0, 1.0)});
    ASSERT_NE(still, nullptr);
    EXPECT_EQ(still->point(0.5), p0.vertex_point(1));
}

TEST(FeatureGraph, SpansOnLoopsUnwrapAndTerminalLoopsTakeTheirEnds)
{
    Ring r;
    const Path& p = *r.bottom;
    const int a = r.g->edge_record(p.edge(0)).arc;
    const double n = AROUND;
    auto on = [&](double _s) { return FeatureLocation {FeatureLocation::ARC, a, _s, 0}; };
    // Across the loop's start: the interval is unwrapped, the point lies between the two samples.
    const auto span = r.g->arc_span({on(n - 0.5), on(0.5)});
    ASSERT_NE(span, nullptr);
    EXPECT_EQ(span->interval(0), std::make_pair(n - 0.5, n + 0.5));
    EXPECT_LT((span->point(0.5) - p.vertex_point(0)).norm(), 1e-12);
    EXPECT_EQ(span->halfedge_at(0.75), p.halfedge(0));
    // A node on a loop without terminal: no span.
    const FeatureLocation node {FeatureLocation::FEATURE_VERTEX, p.start_vertex(0), 0, 0};
    EXPECT_EQ(r.g->arc_span({on(1.5), on(1.0), node}), nullptr);

    // With a terminal vertex on the ring, the node takes 0 or n by the direction of the samples.
    r.w->mesh.status(VH(p.start_vertex(0))).set_feature(true);
    const FeatureGraph g(*r.w);
    const int b = g.edge_record(p.edge(0)).arc;
    const Path& q = *g.arc(b);
    ASSERT_EQ(q.kind(), Path::CLOSED_AT_TERMINAL);
    const FeatureLocation terminal {FeatureLocation::FEATURE_VERTEX, q.start_vertex(0), 0, 0};
    auto on_b = [&](double _s) { return FeatureLocation {FeatureLocation::ARC, b, _s, 0}; };
    struct Case
    {
        std::vector<FeatureLocation> samples;
        std::vector<double> parameters;
    };
    const Case cases[] = {
        {{on_b(n - 2), on_b(n - 1), terminal}, {n - 2, n - 1, n}},
        {{on_b(2), on_b(1), terminal}, {2, 1, 0}},
        {{terminal, on_b(1), on_b(2)}, {0, 1, 2}},
        {{terminal, on_b(n - 1), on_b(n - 2)}, {n, n - 1, n - 2}},
        {{terminal, on_b(1)}, {}},
        {{on_b(1), terminal}, {}},
    };
    for (const Case& c : cases) {
        const auto s = g.arc_span(c.samples);
        if (c.parameters.empty()) {
            EXPECT_EQ(s, nullptr);
            continue;
        }
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->parameters, c.parameters);
    }
}

} // namespace
