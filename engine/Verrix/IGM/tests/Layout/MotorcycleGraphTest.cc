// The motorcycle graph on small charts: a flat torus (head-on merges, one patch), a square with one or two
// interior sources (boundary exits and closure, T-junctions), the refusals, the event order and the
// launching order of rays.
#include "Verrix/IGM/Layout/MotorcycleGraphGenerator.hh"

#include "Verrix/IGM/Core/ExactNumber.hh"
#include "Verrix/IGM/Core/IGMError.hh"
#include "Verrix/IGM/Rounding/Quantization.hh"
#include "Verrix/IGM/Core/TransitionComposition.hh"
#include "Verrix/IGM/Core/UVMeshAccessor.hh"
#include "Verrix/IGM/Param/UVQualityChecks.hh"

#include "MotorcycleChecks.hh"
#include "Shapes.hh"

#include <gtest/gtest.h>

#include <bit>
#include <cfloat>
#include <cmath>

namespace IGM {
namespace {

// A pseudo-random offset in (-1, 1)^2 per vertex index.
Vec2 wobble(int _i) { return Vec2(std::sin(12.9898 * (_i + 1)), std::cos(78.233 * (_i + 1))); }

// An n x m grid glued into a torus (3D: a torus of revolution), UV = the unwrapped grid coordinates with
// cell size 1, every vertex but vertex 0 moved by up to `_jitter`; the seams' transitions are translations
// by the periods (n, 0) and (0, m).
TriMesh make_flat_torus(int _n, int _m, double _jitter)
{
    TriMesh mesh;
    make_status(mesh);
    for (int j = 0; j < _m; ++j)
        for (int i = 0; i < _n; ++i) {
            const double th = 2.0 * M_PI * i / _n, ph = 2.0 * M_PI * j / _m;
            mesh.add_vertex(Vec3((3.0 + std::cos(ph)) * std::cos(th), (3.0 + std::cos(ph)) * std::sin(th), std::sin(ph)));
        }
    UVAccessor uv(mesh, "IGM:uv");
    auto corner = [&](int _i, int _j) {
        const int idx = (_j % _m) * _n + (_i % _n);
        return std::make_pair(VH(idx), Vec2(_i, _j) + (idx == 0 ? Vec2(0, 0) : _jitter * wobble(idx)));
    };
    for (int j = 0; j < _m; ++j)
        for (int i = 0; i < _n; ++i) {
            const std::pair<VH, Vec2> tri[2][3] = {{corner(i, j), corner(i + 1, j), corner(i + 1, j + 1)},
                                                   {corner(i, j), corner(i + 1, j + 1), corner(i, j + 1)}};
            for (const auto& t : tri) {
                const FH f = mesh.add_face(t[0].first, t[1].first, t[2].first);
                for (HH h : mesh.fh_range(f))
                    for (const auto& c : t)
                        if (mesh.to_vertex_handle(h) == c.first)
                            uv.uv_ref(h) = c.second;
            }
        }
    return mesh;
}

// UV = XY at every corner (after vertices were moved).
void set_uv_to_xy(TriMesh& _mesh)
{
    UVAccessor uv(_mesh, "IGM:uv");
    test::set_planar_uv(_mesh, uv);
}

// The rectangle [0, n/2] x [0, m/2] as a grid of cells of side 1/2 with UV = XY; interior vertices are
// moved by up to `_jitter` and boundary vertices along their side (corners stay), except `_keep`.
TriMesh make_square(int _n, int _m, double _jitter, const std::vector<int>& _keep)
{
    TriMesh mesh = test::make_grid(_n, _m, 0.5);
    for (VH v : mesh.vertices()) {
        if (std::find(_keep.begin(), _keep.end(), v.idx()) != _keep.end())
            continue;
        const int i = v.idx() % (_n + 1), j = v.idx() / (_n + 1);
        const bool side_i = i == 0 || i == _n, side_j = j == 0 || j == _m;
        Vec2 d = 0.5 * _jitter * wobble(v.idx());
        if (side_i)
            d[0] = 0.0;
        if (side_j)
            d[1] = 0.0;
        Vec3& p = mesh.point(v);
        p += Vec3(d[0], d[1], 0.0);
    }
    set_uv_to_xy(mesh);
    return mesh;
}

struct GraphRun
{
    std::unique_ptr<UVAccessor> uv;
    std::unique_ptr<MotorcycleGraphGenerator> g;
    std::vector<int> new_sources;
};

GraphRun run_graph(TriMesh& _mesh, int _mode = 0)
{
    GraphRun r;
    r.uv = std::make_unique<UVAccessor>(_mesh, "IGM:uv");
    r.g = std::make_unique<MotorcycleGraphGenerator>(*r.uv);
    r.g->extension_mode = _mode;
    r.g->extension_angle = 45.0 * M_PI / 180.0;
    r.g->generate_motorcycle_graph({}, 0.0, r.new_sources);
    r.g->compute_halfedge_directions();
    return r;
}

void expect_sound_layout(GraphRun& _r, int _euler, double _uv_area)
{
    MappedTMesh& t = _r.g->tmesh();
    EXPECT_TRUE(t.check_links());
    EXPECT_TRUE(t.check_out_halfedges());
    EXPECT_TRUE(t.check_faces(false));
    EXPECT_EQ(test::node_kind_errors(*_r.g), "");
    EXPECT_EQ(test::layout_euler(*_r.g), _euler);
    EXPECT_EQ(test::crossing_traces(*_r.g, *_r.uv), 0);
    EXPECT_EQ(test::repeated_path_points(t), "");
    EXPECT_EQ(test::doubled_back_paths(t), "");
    EXPECT_EQ(test::disconnected_paths(t), "");
    if (_uv_area <= 0.0)
        return; // closures of open ends that turn back get lengths 0.1, so their patches are no rectangles
    EXPECT_LT(test::rectangle_mismatch(t), 1e-6);
    EXPECT_NEAR(t.area(), _uv_area, 1e-5 * _uv_area);
}

// Two sources whose rays cross once each way: two T-junctions, both later arrivals stopped there.
void expect_two_t_junctions(TriMesh& _mesh)
{
    GraphRun r;
    ASSERT_NO_THROW(r = run_graph(_mesh));
    const test::LayoutSummary s = test::summarize(*r.g);
    EXPECT_EQ(s.t_junctions, 2);
    EXPECT_EQ(s.ended_at_trace, 2);
    expect_sound_layout(r, 1, 0.0);
}

TEST(MotorcycleGraph, FlatTorusWithoutSourcesGivesAnEmptyLayout)
{
    TriMesh mesh = make_flat_torus(8, 6, 0.13);
    GraphRun r = run_graph(mesh);
    EXPECT_EQ(r.g->tmesh().n_nodes(), 0);
    EXPECT_EQ(r.g->tmesh().n_edges(), 0);
    EXPECT_TRUE(r.new_sources.empty());
}

// One regular source: the rays along u and along v each meet their opposite ray head-on halfway round.
TEST(MotorcycleGraph, FlatTorusWithOneSourceGivesOnePatch)
{
    TriMesh mesh = make_flat_torus(8, 6, 0.13);
    mesh.status(VH(0)).set_feature(true);
    GraphRun r = run_graph(mesh);
    MappedTMesh& t = r.g->tmesh();
    const test::LayoutSummary s = test::summarize(*r.g);
    EXPECT_EQ(s.nodes, 1);
    EXPECT_EQ(s.edges, 2);
    EXPECT_EQ(s.patches, 1);
    EXPECT_EQ(s.ended_at_node, 2); // two head-on merges
    expect_sound_layout(r, 0, 48.0);
    std::vector<double> lengths;
    for (int e = 0; e < t.n_edges(); ++e)
        if (!t.deleted(e))
            lengths.push_back(t.length(e));
    std::sort(lengths.begin(), lengths.end());
    ASSERT_EQ(lengths.size(), 2u);
    EXPECT_NEAR(lengths[0], 6.0, 1e-12);
    EXPECT_NEAR(lengths[1], 8.0, 1e-12);
    // The four rays leave clockwise: each direction is the previous one turned a quarter clockwise.
    const auto& mcs = r.g->motorcycles();
    for (int k = 0; k < 4; ++k) {
        const Vec2 a = mcs[k]->direction, b = mcs[(k + 1) % 4]->direction;
        EXPECT_EQ(b, Vec2(a[1], -a[0])) << k;
    }
}

// The boundary-node lists leave the mesh with release_boundary_nodes and the T-mesh stays as it was; a
// new generation adds them again and makes the same layout.
TEST(MotorcycleGraph, ReleasedBoundaryNodesLeaveTheLayoutAndComeBackWithTheNextRun)
{
    TriMesh mesh = make_flat_torus(8, 6, 0.13);
    mesh.status(VH(0)).set_feature(true);
    GraphRun r = run_graph(mesh);
    OpenMesh::HPropHandleT<std::vector<int>> lists;
    ASSERT_TRUE(mesh.get_property_handle(lists, "Boundary Nodes"));
    const test::LayoutSummary before = test::summarize(*r.g);
    const auto expect_same_layout = [&](const char* _when) {
        SCOPED_TRACE(_when);
        const test::LayoutSummary now = test::summarize(*r.g);
        EXPECT_EQ(now.nodes, before.nodes);
        EXPECT_EQ(now.edges, before.edges);
        EXPECT_EQ(now.patches, before.patches);
        EXPECT_EQ(now.ended_at_node, before.ended_at_node);
        expect_sound_layout(r, 0, 48.0);
    };
    r.g->release_boundary_nodes();
    EXPECT_FALSE(mesh.get_property_handle(lists, "Boundary Nodes"));
    expect_same_layout("released");
    r.g->release_boundary_nodes(); // a second release changes nothing

    r.new_sources.clear();
    r.g->generate_motorcycle_graph({}, 0.0, r.new_sources);
    r.g->compute_halfedge_directions();
    EXPECT_TRUE(mesh.get_property_handle(lists, "Boundary Nodes"));
    expect_same_layout("generated again");
}

// Jittered, the rays cross triangles; on the plain grid they run along mesh edges, through vertices, and
// leave through boundary vertices.
TEST(MotorcycleGraph, SquareWithOneSourceIsClosedAlongTheBoundary)
{
    for (const double jitter : {0.13, 0.0}) {
        SCOPED_TRACE(jitter);
        const int source = 3 * 9 + 4; // (2, 1.5)
        TriMesh mesh = make_square(8, 6, jitter, {source});
        mesh.status(VH(source)).set_feature(true);
        GraphRun r = run_graph(mesh);
        const test::LayoutSummary s = test::summarize(*r.g);
        EXPECT_EQ(s.nodes, 9); // the source, four boundary nodes, four free corners
        EXPECT_EQ(s.edges, 12);
        EXPECT_EQ(s.patches, 4);
        EXPECT_EQ(s.ended_at_boundary, 4);
        expect_sound_layout(r, 1, 12.0);
    }
}

// The free nodes that close open ends along the boundary lie between the two boundary nodes each closure
// joins: one halfway, two at 0.3 and 0.7 of the way. The closures add them to a full position array (a
// fresh array grown by doubling holds the power of two at or above its count), which moves while the end
// nodes' positions are mixed.
TEST(MotorcycleGraph, BoundaryClosuresLieBetweenTheNodesTheyJoin)
{
    const std::vector<int> one_source {3 * 9 + 4}, two_sources {2 * 9 + 2, 4 * 9 + 6};
    for (const std::vector<int>& sources : {one_source, two_sources}) {
        SCOPED_TRACE(sources.size());
        TriMesh mesh = make_square(8, 6, 0.13, sources);
        for (int v : sources)
            mesh.status(VH(v)).set_feature(true);
        GraphRun r = run_graph(mesh);
        MappedTMesh& t = r.g->tmesh();
        int free_nodes = 0;
        for (int n : t.nodes())
            free_nodes += t.free(n);
        // Only the closures make free nodes: the count before them, and the array outgrown by them.
        const int before = t.n_nodes() - free_nodes;
        ASSERT_GT(free_nodes, 0);
        ASSERT_LT(std::bit_ceil(unsigned(before)), unsigned(t.n_nodes()));

        int closures = 0;
        for (int h : t.halfedges()) {
            if (!t.auxiliary(h >> 1) || t.free(t.from_node(h)) || !t.free(t.to_node(h)))
                continue;
            // From boundary node d through the closure's free nodes to boundary node g.
            std::vector<int> inner;
            int x = h;
            for (; x >= 0 && t.free(t.to_node(x)) && inner.size() < 3; x = t.next(x))
                inner.push_back(t.to_node(x));
            ASSERT_GE(x, 0);
            const int d = t.from_node(h), g = t.to_node(x);
            ASSERT_TRUE(t.mapped(d) && t.mapped(g));
            ASSERT_LE(inner.size(), 2u);
            const std::vector<double> weights = inner.size() == 1 ? std::vector<double> {0.5} : std::vector<double> {0.7, 0.3};
            for (size_t i = 0; i < inner.size(); ++i)
                for (int c = 0; c < 3; ++c)
                    EXPECT_NEAR(t.position(inner[i])[c], weights[i] * t.position(d)[c] + (1.0 - weights[i]) * t.position(g)[c], 1e-12)
                        << "closure from node " << d << " to node " << g << ", free node " << inner[i];
            ++closures;
        }
        // Each closure is walked from both of its ends.
        EXPECT_GE(closures, 2);
    }
}

// A ray launched beside a feature edge that runs more along its axis than across it is served first; its
// edge is a feature arc only when the feature edge lies on the ray's line (plain grid; or off it by the half
// grid step by which the sanitized charts move a curve's inner vertices), not when the edge is off the
// iso-line and the ray crosses the triangle (jittered).
TEST(MotorcycleGraph, RayBesideAFeatureEdgeIsAFeatureArcOnlyAlongIt)
{
    const int source = 3 * 9 + 4, along = 3 * 9 + 5; // (2, 1.5) and (2.5, 1.5)
    struct Case
    {
        double jitter;
        double nudge; // of the far end of the feature edge, across the ray
        bool feature_arc;
    };
    // Charts up to 4 units: the sanitizer's grid magnitude is 32 and its half step 32 x 2^-53.
    const double half_step = std::ldexp(32.0, -53);
    for (const Case& c : {Case {0.13, 0.0, false}, Case {0.0, 0.0, true}, Case {0.0, half_step, true}, Case {0.0, -half_step, true},
                          Case {0.0, 1e-6, false}}) {
        SCOPED_TRACE(testing::Message() << c.jitter << " " << c.nudge);
        const double jitter = c.jitter;
        const bool feature_arc = c.feature_arc;
        TriMesh mesh = make_square(8, 6, jitter, {source});
        mesh.point(VH(along))[1] += c.nudge;
        set_uv_to_xy(mesh);
        mesh.status(VH(source)).set_feature(true);
        mesh.status(mesh.edge_handle(mesh.find_halfedge(VH(source), VH(along)))).set_feature(true);
        GraphRun r;
        ASSERT_NO_THROW(r = run_graph(mesh));
        // The source's rays are the first motorcycles and edges, in launch order.
        int plus_u = -1;
        for (int k = 0; k < 4; ++k)
            if (r.g->motorcycles()[k]->direction == Vec2(1, 0))
                plus_u = k;
        ASSERT_GE(plus_u, 0);
        EXPECT_TRUE(r.g->motorcycles()[plus_u]->priority);
        EXPECT_EQ(r.g->tmesh().feature(plus_u), feature_arc);
        for (int k = 0; k < 4; ++k) {
            if (k != plus_u) {
                EXPECT_FALSE(r.g->tmesh().feature(k)) << k;
            }
        }
        expect_sound_layout(r, 1, 12.0);
    }
}

// Two sources whose rays cross: the later arrival stops on the earlier trace at a T-junction.
TEST(MotorcycleGraph, CrossingRaysMakeTJunctions)
{
    const int a = 2 * 9 + 2, b = 4 * 9 + 6; // (1, 1) and (3, 2)
    TriMesh mesh = make_square(8, 6, 0.13, {a, b});
    mesh.status(VH(a)).set_feature(true);
    mesh.status(VH(b)).set_feature(true);
    GraphRun r = run_graph(mesh);
    const test::LayoutSummary s = test::summarize(*r.g);
    EXPECT_EQ(s.t_junctions, 2);
    EXPECT_EQ(s.ended_at_trace, 2);
    EXPECT_EQ(s.ended_at_boundary, 6);
    expect_sound_layout(r, 1, 0.0);

    // A second run on a copy gives the same arrays.
    TriMesh copy = make_square(8, 6, 0.13, {a, b});
    copy.status(VH(a)).set_feature(true);
    copy.status(VH(b)).set_feature(true);
    GraphRun r2 = run_graph(copy);
    const MappedTMesh &t1 = r.g->tmesh(), &t2 = r2.g->tmesh();
    ASSERT_EQ(t1.n_halfedges(), t2.n_halfedges());
    ASSERT_EQ(t1.n_nodes(), t2.n_nodes());
    for (int h = 0; h < t1.n_halfedges(); ++h) {
        EXPECT_EQ(t1.next(h), t2.next(h));
        EXPECT_EQ(t1.to_node(h), t2.to_node(h));
        EXPECT_EQ(t1.corner(h), t2.corner(h));
        EXPECT_EQ(t1.direction(h), t2.direction(h));
    }
    for (int e = 0; e < t1.n_edges(); ++e)
        EXPECT_EQ(t1.length(e), t2.length(e));
}

// Two sources on one iso-line: each one's ray along the line runs into the other's source. Jittered, the
// rays cross triangles; on the plain grid they run along one mesh edge from either side, in different
// triangles, and must still merge head-on instead of passing each other.
TEST(MotorcycleGraph, SourcesOnOneLineMergeHeadOn)
{
    for (const double jitter : {0.13, 0.0}) {
        SCOPED_TRACE(jitter);
        const int a = 2 * 9 + 2, b = 2 * 9 + 6; // (1, 1) and (3, 1)
        TriMesh mesh = make_square(8, 6, jitter, {a, b});
        mesh.status(VH(a)).set_feature(true);
        mesh.status(VH(b)).set_feature(true);
        GraphRun r;
        ASSERT_NO_THROW(r = run_graph(mesh));
        const test::LayoutSummary s = test::summarize(*r.g);
        EXPECT_EQ(s.ended_at_node, 1); // the merge
        EXPECT_EQ(s.ended_at_boundary, 6);
        EXPECT_EQ(s.t_junctions, 0);
        expect_sound_layout(r, 1, 0.0);
    }
}

// The same with a cut along the line: the triangles right of x = 2 have their chart turned a quarter about
// (2, 0). The ray going up from (2, 1) runs along the cut edges in the triangles to their left, the one
// going down from (2, 2.5) in those to their right, so each meets the other across the cut, where their
// directions differ by the turn. Every event leaves every trace piece owned by a motorcycle that lists it.
TEST(MotorcycleGraph, SourcesOnACutLineMergeHeadOnAcrossIt)
{
    const int a = 2 * 9 + 4, b = 5 * 9 + 4; // (2, 1) and (2, 2.5)
    TriMesh mesh = make_square(8, 6, 0.0, {});
    {
        UVAccessor uv(mesh, "IGM:uv");
        for (FH f : mesh.faces()) {
            Vec3 c(0, 0, 0);
            for (VH v : mesh.fv_range(f))
                c += mesh.point(v) / 3.0;
            if (c[0] > 2.0)
                for (HH h : mesh.fh_range(f)) {
                    const Vec2 p = uv.uv_value(h);
                    uv.uv_ref(h) = Vec2(2.0 - p[1], p[0] - 2.0);
                }
        }
    }
    mesh.status(VH(a)).set_feature(true);
    mesh.status(VH(b)).set_feature(true);
    GraphRun r;
    r.uv = std::make_unique<UVAccessor>(mesh, "IGM:uv");
    r.g = std::make_unique<MotorcycleGraphGenerator>(*r.uv);
    std::string first_fault;
    r.g->after_event = [&](int _m) {
        if (first_fault.empty())
            if (const std::string e = r.g->segment_ownership_errors(); !e.empty())
                first_fault = "after an event of motorcycle " + std::to_string(_m) + ":\n" + e;
    };
    ASSERT_NO_THROW(r.g->generate_motorcycle_graph({}, 0.0, r.new_sources));
    ASSERT_NO_THROW(r.g->compute_halfedge_directions());
    EXPECT_EQ(first_fault, "");
    const test::LayoutSummary s = test::summarize(*r.g);
    EXPECT_EQ(s.ended_at_node, 1); // the merge
    EXPECT_EQ(s.ended_at_boundary, 6);
    EXPECT_EQ(s.t_junctions, 0);
    expect_sound_layout(r, 1, 0.0);
    // The merged trace is one edge between the two source nodes, 1.5 long.
    MappedTMesh& t = r.g->tmesh();
    auto at_source = [&](int _n) {
        const MappedProgenitor& p = t.node_progenitor(_n);
        return p.kind == 1 && (p.index() == a || p.index() == b);
    };
    int between = 0;
    for (int e = 0; e < t.n_edges(); ++e)
        if (!t.deleted(e) && at_source(t.to_node(2 * e)) && at_source(t.to_node(2 * e + 1))) {
            ++between;
            EXPECT_NEAR(t.length(e), 1.5, 1e-12);
        }
    EXPECT_EQ(between, 1);
}

// A ray along mesh edges (row v = 1 kept straight) lies in the triangles on one side of them only; a
// trace crossing that row meets it on an edge, whichever of the edge's two halfedges that triangle holds.
TEST(MotorcycleGraph, CrossingsOnTheEdgeARayRunsAlongAreMet)
{
    std::vector<int> row;
    for (int i = 0; i <= 8; ++i)
        row.push_back(2 * 9 + i);
    for (const int b : {4 * 9 + 3, 4 * 9 + 5, 4 * 9 + 7, 3 * 9 + 6}) {
        SCOPED_TRACE(b);
        const int a = 2 * 9 + 2; // (1, 1)
        TriMesh mesh = make_square(8, 6, 0.13, row);
        mesh.status(VH(a)).set_feature(true);
        mesh.status(VH(b)).set_feature(true);
        expect_two_t_junctions(mesh);
    }
}

// Column x = 2 kept straight, the chart turned a quarter (UV = (-y, x)) so that launch order runs along
// the column. At time 0, in index order: T, from (1.5, 2.2), crosses the column edge from (2, 2) to
// (2, 2.5) inside it; O, from (2, 2) along that edge in the triangle left of it, stops on T there; M,
// from (2, 2.5) along the same edge in the triangle right of it, where T has not arrived yet, must end at
// O's node instead of running on over O's trace to O's source.
TEST(MotorcycleGraph, LineAlongAnEdgeEndsWhereATraceAcrossItEnded)
{
    std::vector<int> keep;
    for (int j = 0; j <= 6; ++j)
        keep.push_back(j * 9 + 4);
    const int t_source = 4 * 9 + 3, o_source = 4 * 9 + 4, m_source = 5 * 9 + 4;
    keep.push_back(t_source);
    TriMesh mesh = make_square(8, 6, 0.13, keep);
    mesh.point(VH(t_source)) = Vec3(1.5, 2.2, 0.0);
    {
        UVAccessor uv(mesh, "IGM:uv");
        for (HH h : mesh.halfedges())
            if (mesh.face_handle(h).is_valid()) {
                const Vec3 p = mesh.point(mesh.to_vertex_handle(h));
                uv.uv_ref(h) = Vec2(-p[1], p[0]);
            }
    }
    for (int v : {t_source, o_source, m_source})
        mesh.status(VH(v)).set_feature(true);
    GraphRun r;
    ASSERT_NO_THROW(r = run_graph(mesh));
    MappedTMesh& t = r.g->tmesh();
    // The node on T at y = 2.2 where O and M end from either side.
    int cross = -1;
    for (int n : t.nodes())
        if (std::fabs(t.position(n)[0] - 2.0) < 1e-12 && std::fabs(t.position(n)[1] - 2.2) < 1e-12)
            cross = n;
    ASSERT_GE(cross, 0);
    EXPECT_EQ(t.node_valence(cross), 4);
    expect_sound_layout(r, 1, 0.0);
}

// Row y = 1 and column x = 3 kept straight: a ray along the row and one along the column run along mesh
// edges and cross exactly at the vertex (3, 1), each in triangles of its own. The later arrival ends there
// on the earlier trace, at a node bound to the vertex (valence 3); in extension mode 2 it goes on across
// the earlier trace (valence 4).
TEST(MotorcycleGraph, TracesAlongEdgesCrossAtAVertex)
{
    const int crossing = 2 * 9 + 6; // (3, 1)
    struct Case
    {
        int row_source, column_source, mode, valence;
    };
    const Case cases[] = {
        {2 * 9 + 2, 4 * 9 + 6, 0, 3}, // (1, 1) and (3, 2): the column trace passes first
        {2 * 9 + 4, 5 * 9 + 6, 0, 3}, // (2, 1) and (3, 2.5): the row trace passes first
        {2 * 9 + 2, 4 * 9 + 6, 2, 4},
        {2 * 9 + 4, 5 * 9 + 6, 2, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "sources " << c.row_source << ", " << c.column_source << ", mode " << c.mode);
        std::vector<int> keep;
        for (int i = 0; i <= 8; ++i)
            keep.push_back(2 * 9 + i);
        for (int j = 0; j <= 6; ++j)
            keep.push_back(j * 9 + 6);
        TriMesh mesh = make_square(8, 6, 0.13, keep);
        mesh.status(VH(c.row_source)).set_feature(true);
        mesh.status(VH(c.column_source)).set_feature(true);
        GraphRun r;
        ASSERT_NO_THROW(r = run_graph(mesh, c.mode));
        MappedTMesh& t = r.g->tmesh();
        int at_vertex = -1;
        for (int n : t.nodes())
            if (t.node_progenitor(n).kind == 1 && t.node_progenitor(n).index() == crossing)
                at_vertex = n;
        ASSERT_GE(at_vertex, 0);
        EXPECT_EQ(t.node_valence(at_vertex), c.valence);
        EXPECT_FALSE(t.mapped(at_vertex));
        expect_sound_layout(r, 1, 0.0);
    }
}

// Row y = 1 kept straight but for one vertex moved off it by 1e-15: the edges beside that vertex lie on
// the row's iso-line only up to rounding, as edges along a cut or a feature do after the charts'
// transitions. A ray along the row runs beside such an edge in the triangle on one side of it; a trace
// coming down across the row must meet it on that edge (the crossing, taken at the value of the first
// corner of the triangle near the row, fell outside the triangle and the trace ran on across the row),
// whichever of the two reaches the edge first.
TEST(MotorcycleGraph, CrossingOnAnEdgeOffTheIsoLineByRoundingIsMet)
{
    struct Case
    {
        int moved;
        double by;
        int along_source, down_source;
    };
    const Case cases[] = {
        {2 * 9 + 4, -1e-15, 2 * 9 + 1, 4 * 9 + 5}, // (2, 1) lowered; from about (2.5, 2) down, first at the row
        {2 * 9 + 5, 1e-15, 2 * 9 + 1, 4 * 9 + 5},  // (2.5, 1) raised
        {2 * 9 + 5, -1e-15, 2 * 9 + 4, 5 * 9 + 5}, // from about (2.5, 2.5) down: the ray from (2, 1) is first
        {2 * 9 + 6, 1e-15, 2 * 9 + 4, 5 * 9 + 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "moved " << c.moved << " by " << c.by << ", sources " << c.along_source << ", "
                                        << c.down_source);
        std::vector<int> row;
        for (int i = 0; i <= 8; ++i)
            row.push_back(2 * 9 + i);
        TriMesh mesh = make_square(8, 6, 0.13, row);
        mesh.point(VH(c.moved))[1] += c.by;
        set_uv_to_xy(mesh);
        mesh.status(VH(c.along_source)).set_feature(true);
        mesh.status(VH(c.down_source)).set_feature(true);
        expect_two_t_junctions(mesh);
    }
}

// Row y = 2.5 kept straight, with two sources on it: A at (1.5, 2.5) and B moved to (2.25, 2.5). A's ray
// along the row runs along the mesh edge E from (1.5, 2.5) to (2, 2.5) in the triangle on one side; B's ray
// comes the other way through the vertex (2, 2.5) and along E in the triangle on the other side, where the
// two merge head-on, so the merged trace runs along E on both sides of it. Two traces then hit it inside E,
// one from below and one from above (sources moved to x = 1.65 and 1.85), each in another of E's triangles,
// so the two splits fall on either side of the merged trace's step across E. Every arc along the row passes
// just the row's vertices between its ends (the split parts used to run out to an end of E and back).
TEST(MotorcycleGraph, TraceAlongAnEdgeSplitTwiceInsideIt)
{
    const int row = 5, a = row * 9 + 3, b = row * 9 + 5, e_to = row * 9 + 4;
    struct Case
    {
        double below_x, above_x;
        int mode;
    };
    const Case cases[] = {{1.65, 1.85, 0}, {1.85, 1.65, 0}, {1.65, 1.85, 2}, {1.85, 1.65, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "below at " << c.below_x << ", above at " << c.above_x << ", mode " << c.mode);
        const int below = 2 * 9 + 3, above = 8 * 9 + 4; // (1.5, 1) and (2, 4) before they are moved
        std::vector<int> keep {below, above};
        for (int i = 0; i <= 8; ++i)
            keep.push_back(row * 9 + i);
        TriMesh mesh = make_square(8, 10, 0.13, keep);
        mesh.point(VH(b)) = Vec3(2.25, 2.5, 0.0);
        mesh.point(VH(below)) = Vec3(c.below_x, 1.1, 0.0);
        mesh.point(VH(above)) = Vec3(c.above_x, 3.8, 0.0);
        set_uv_to_xy(mesh);
        {
            const UVAccessor uv(mesh, "IGM:uv");
            int degenerate = 0, flipped = 0;
            count_uv_triangle_defects(uv, degenerate, flipped);
            ASSERT_EQ(degenerate + flipped, 0);
        }
        for (int v : {a, b, below, above})
            mesh.status(VH(v)).set_feature(true);
        GraphRun r;
        ASSERT_NO_THROW(r = run_graph(mesh, c.mode));
        expect_sound_layout(r, 1, 0.0);

        MappedTMesh& t = r.g->tmesh();
        const EH e = mesh.edge_handle(mesh.find_halfedge(VH(a), VH(e_to)));
        auto x_of = [&](int _n) { return t.position(_n)[0]; };
        auto on_row = [&](int _n) { return std::fabs(t.position(_n)[1] - 2.5) < 1e-12; };
        int inside = 0;
        for (int n : t.nodes())
            inside += t.node_progenitor(n).kind == 2 && t.node_progenitor(n).index() == e.idx();
        EXPECT_EQ(inside, 2);
        int along_row = 0;
        for (int k = 0; k < t.n_edges(); ++k) {
            const int from = t.from_node(2 * k), to = t.to_node(2 * k);
            if (t.deleted(k) || !on_row(from) || !on_row(to))
                continue;
            ++along_row;
            const double lo = std::min(x_of(from), x_of(to)), hi = std::max(x_of(from), x_of(to));
            std::vector<int> expected, path;
            for (int i = 0; i <= 8; ++i) {
                const double x = mesh.point(VH(row * 9 + i))[0];
                if (lo < x && x < hi)
                    expected.push_back(row * 9 + i);
            }
            if (x_of(from) > x_of(to))
                std::reverse(expected.begin(), expected.end());
            for (const MappedProgenitor& p : t.edge_progenitors(k))
                path.push_back(p.kind == 1 ? p.index() : -1);
            EXPECT_EQ(path, expected) << "arc " << k << " from x = " << lo << " to " << hi;
        }
        EXPECT_GE(along_row, 5); // boundary to A, A to the two nodes, on to B, B to the boundary
    }
}

// A cube whose sides are n x n grids, each side's chart its two in-plane coordinates (quarter turns across
// the cube's edges): its corners are singular feature corners with three rays each, every ray runs along
// feature edges into the next corner, and the twelve traces bound the six sides.
TEST(MotorcycleGraph, CubeWithFeatureCornersGivesItsSides)
{
    for (const int n : {1, 2, 3}) {
        SCOPED_TRACE(n);
        TriMesh mesh = test::make_cube(n);
        {
            UVAccessor uv(mesh, "IGM:uv");
            for (HH h : mesh.halfedges()) {
                if (!mesh.face_handle(h).is_valid())
                    continue;
                // The side's fixed axis: the one all three corners share.
                Vec3 c[3];
                int k = 0;
                for (VH v : mesh.fv_range(mesh.face_handle(h)))
                    c[k++] = mesh.point(v);
                int axis = 0;
                for (int a = 0; a < 3; ++a)
                    if (c[0][a] == c[1][a] && c[1][a] == c[2][a])
                        axis = a;
                const bool high = c[0][axis] > 0.0;
                const int ua[3][2] = {{1, 2}, {2, 0}, {0, 1}};
                int a = ua[axis][0], b = ua[axis][1];
                if (!high)
                    std::swap(a, b);
                const Vec3 p = mesh.point(mesh.to_vertex_handle(h));
                uv.uv_ref(h) = Vec2(p[a], p[b]);
            }
        }
        test::mark_sharp_edges(mesh, 60.0);
        for (VH v : mesh.vertices()) {
            int sharp = 0;
            for (EH e : mesh.ve_range(v))
                sharp += mesh.status(e).feature();
            if (sharp >= 3)
                mesh.status(v).set_feature(true);
        }
        GraphRun r;
        ASSERT_NO_THROW(r = run_graph(mesh));
        const test::LayoutSummary s = test::summarize(*r.g);
        EXPECT_EQ(s.nodes, 8);
        EXPECT_EQ(s.edges, 12);
        EXPECT_EQ(s.patches, 6);
        expect_sound_layout(r, 2, 6.0 * n * n);
    }
}

// The cube of the test data (side 57.7) as the map computation hands it to the graph: its edges split at their
// midpoints and its sides at their centres, the relaxed UVs after the sanitizer (some vertices off their
// iso-lines by 1e-15, as a midpoint at u = 3.6e-15 on the line u = 0 between two corners), the eight
// corners FEATURE, no feature edge. Per vertex its position (the corners 0 to 7, then the points 8 to 25
// the map computation added); per face its three corners: vertex, u, v.
const double cube_corners[8][3] = {
    {-28.867513450000004, -28.867513450000004, -28.867513450000004},
    {-28.867513450000004, 28.867513450000004, -28.867513450000004},
    {28.867513450000004, 28.867513450000004, -28.867513450000004},
    {28.867513450000004, -28.867513450000004, -28.867513450000004},
    {-28.867513450000004, -28.867513450000004, 28.867513450000004},
    {-28.867513450000004, 28.867513450000004, 28.867513450000004},
    {28.867513450000004, 28.867513450000004, 28.867513450000004},
    {28.867513450000004, -28.867513450000004, 28.867513450000004},
};
const double cube_points[18][3] = {
    {-28.867513450000004, 0, -28.867513450000004},
    {2.8233355790312566e-15, 2.8233355790312566e-15, -28.867513450000001},
    {0, -28.867513449999997, -28.867513449999997},
    {3.5527136788005009e-15, 28.867513449999993, -28.867513450000001},
    {28.867513450000004, -7.1054273576010019e-15, -28.867513450000004},
    {-28.867513449999993, -28.867513450000001, 1.8843764385215364e-14},
    {-28.867513449999997, 0, 0},
    {-28.867513450000008, -3.5527136788005009e-15, 28.867513450000008},
    {-28.867513450000004, 28.867513450000004, 0},
    {28.867513450000004, -1.2434497875801753e-14, 1.2434497875801753e-14},
    {28.867513450000004, -28.867513450000004, 0},
    {28.867513450000004, 28.867513449999997, 0},
    {28.867513450000004, 0, 28.867513450000004},
    {0, -28.867513450000004, 0},
    {0, -28.867513450000004, 28.867513450000004},
    {0, 0, 28.867513450000004},
    {-3.5527136788005009e-15, 28.867513449999993, 28.867513449999993},
    {0, 28.867513449999997, 0},
};
struct MapCorner
{
    int vertex;
    double u, v;
};
const MapCorner cube_faces[48][3] = {
    {{3, 0, 0.75141087043816412}, {8, 0.37913911553156154, 0.00072482343720636777}, {9, 0.37913911553156865, 0.37643025865628843}},
    {{3, 0, 0.75141087043816412}, {9, 0.37498061178187569, 1.1305499859697328}, {12, 0.0007248234372134732, 1.1305499859697328}},
    {{1, -2.2748346931893479, 0.001449646874419841}, {8, -2.2741098697521345, -0.3776894686571346}, {14, -1.8949707542205765, -0.37841429209434452}},
    {{1, -2.2748346931893479, 0.001449646874419841}, {14, -1.8949707542205765, -0.37841429209434452}, {16, -1.8956955776577864, 0.0007248234372134732}},
    {{3, 0, 0.75141087043816412}, {12, 0.0007248234372134732, 1.1305499859697328}, {18, -0.37913911553155444, 0.75068604700096486}},
    {{7, -0.75827823106310888, 0.74996122356375849}, {17, -1.1381421700318803, 1.1298251625325229}, {20, -1.1374173465946704, 0.75068604700096486}},
    {{13, -0.37913911553155444, 0.0007248234372134732}, {10, 3.5527136788005009e-15, 0.37570543521908562}, {4, -0.75827823106311598, 0.001449646874419841}},
    {{21, -0.37913911553155444, 0.37643025865629554}, {18, -0.37913911553155444, 0.75068604700096486}, {4, -0.75827823106311598, 0.001449646874419841}},
    {{22, -0.75827823106311243, 0.37570543521908562}, {20, -1.1374173465946704, 0.75068604700096486}, {4, -0.75827823106311598, 0.001449646874419841}},
    {{5, -1.516556462126232, 0}, {15, -1.1374173465946704, 0.0007248234372134732}, {24, -1.5165564621262284, 0.37570543521908562}},
    {{1, -2.2748346931893479, 0.001449646874419841}, {16, -1.8956955776577864, 0.0007248234372134732}, {25, -1.8956955776577864, 0.37643025865629554}},
    {{19, -1.8956955776577864, 0.75068604700095776}, {11, -2.2748346931893444, 0.37570543521908562}, {6, -1.516556462126232, 0.75141087043816412}},
    {{0, 0, 0}, {8, 0.37913911553156154, 0.00072482343720636777}, {10, 3.5527136788005009e-15, 0.37570543521908562}},
    {{4, -1.5151068152518121, -0.75827823106311598}, {8, -2.2741098697521345, -0.3776894686571346}, {13, -1.8942459307833737, -0.75755340762590961}},
    {{1, 0.75827823106311598, 0.001449646874419841}, {9, 0.37913911553156865, 0.37643025865628843}, {8, 0.37913911553156154, 0.00072482343720636777}},
    {{2, 0.0014496468744056301, 1.5096891015012872}, {9, 0.37498061178187569, 1.1305499859697328}, {11, 0.37570543521907851, 1.5096891015012837}},
    {{3, 0, 0.75141087043816412}, {10, 3.5527136788005009e-15, 0.37570543521908562}, {8, 0.37913911553156154, 0.00072482343720636777}},
    {{4, -0.75827823106311598, 0.001449646874419841}, {10, 3.5527136788005009e-15, 0.37570543521908562}, {21, -0.37913911553155444, 0.37643025865629554}},
    {{1, 0.74996122356374428, 1.5096891015012801}, {11, 0.37570543521907851, 1.5096891015012837}, {9, 0.37498061178187569, 1.1305499859697328}},
    {{25, -1.8956955776577864, 0.37643025865629554}, {11, -2.2748346931893444, 0.37570543521908562}, {1, -2.2748346931893479, 0.001449646874419841}},
    {{2, 0.0014496468744056301, 1.5096891015012872}, {12, 0.0007248234372134732, 1.1305499859697328}, {9, 0.37498061178187569, 1.1305499859697328}},
    {{7, -0.75827823106310888, 0.74996122356375849}, {12, 0.0007248234372134732, 1.1305499859697328}, {17, -0.37841429209434452, 1.12982516253253}},
    {{0, -2.2733850463149281, -0.75682858418869614}, {13, -1.8942459307833737, -0.75755340762590961}, {8, -2.2741098697521345, -0.3776894686571346}},
    {{10, 3.5527136788005009e-15, 0.37570543521908562}, {13, -0.37913911553155444, 0.0007248234372134732}, {0, 0, 0}},
    {{4, -1.5151068152518121, -0.75827823106311598}, {14, -1.8949707542205765, -0.37841429209434452}, {8, -2.2741098697521345, -0.3776894686571346}},
    {{5, -1.516556462126232, 0}, {14, -1.8949707542205765, -0.37841429209434452}, {15, -1.5158316386890185, -0.37913911553156154}},
    {{4, -1.5151068152518121, -0.75827823106311598}, {15, -1.5158316386890185, -0.37913911553156154}, {14, -1.8949707542205765, -0.37841429209434452}},
    {{23, -1.1374173465946704, 0.37643025865629554}, {15, -1.1374173465946704, 0.0007248234372134732}, {4, -0.75827823106311598, 0.001449646874419841}},
    {{5, -1.516556462126232, 0}, {16, -1.8956955776577864, 0.0007248234372134732}, {14, -1.8949707542205765, -0.37841429209434452}},
    {{24, -1.5165564621262284, 0.37570543521908562}, {16, -1.8956955776577864, 0.0007248234372134732}, {5, -1.516556462126232, 0}},
    {{2, 0.0014496468744056301, 1.5096891015012872}, {17, -0.37841429209434452, 1.12982516253253}, {12, 0.0007248234372134732, 1.1305499859697328}},
    {{6, -1.516556462126232, 0.75141087043816412}, {17, -1.1381421700318803, 1.1298251625325229}, {19, -1.5172812855634383, 1.1305499859697186}},
    {{7, -0.75827823106310888, 0.74996122356375849}, {18, -0.37913911553155444, 0.75068604700096486}, {12, 0.0007248234372134732, 1.1305499859697328}},
    {{4, -0.75827823106311598, 0.001449646874419841}, {18, -0.37913911553155444, 0.75068604700096486}, {22, -0.75827823106311243, 0.37570543521908562}},
    {{2, -1.5180061090006376, 1.509689101501273}, {19, -1.5172812855634383, 1.1305499859697186}, {17, -1.1381421700318803, 1.1298251625325229}},
    {{11, -2.2748346931893444, 0.37570543521908562}, {19, -1.8956955776577864, 0.75068604700095776}, {2, -2.2748346931893408, 0.74996122356375849}},
    {{6, -1.516556462126232, 0.75141087043816412}, {20, -1.1374173465946704, 0.75068604700096486}, {17, -1.1381421700318803, 1.1298251625325229}},
    {{4, -0.75827823106311598, 0.001449646874419841}, {20, -1.1374173465946704, 0.75068604700096486}, {23, -1.1374173465946704, 0.37643025865629554}},
    {{3, 0, 0.75141087043816412}, {21, -0.37913911553155444, 0.37643025865629554}, {10, 3.5527136788005009e-15, 0.37570543521908562}},
    {{18, -0.37913911553155444, 0.75068604700096486}, {21, -0.37913911553155444, 0.37643025865629554}, {3, 0, 0.75141087043816412}},
    {{7, -0.75827823106310888, 0.74996122356375849}, {22, -0.75827823106311243, 0.37570543521908562}, {18, -0.37913911553155444, 0.75068604700096486}},
    {{20, -1.1374173465946704, 0.75068604700096486}, {22, -0.75827823106311243, 0.37570543521908562}, {7, -0.75827823106310888, 0.74996122356375849}},
    {{6, -1.516556462126232, 0.75141087043816412}, {23, -1.1374173465946704, 0.37643025865629554}, {20, -1.1374173465946704, 0.75068604700096486}},
    {{15, -1.1374173465946704, 0.0007248234372134732}, {23, -1.1374173465946704, 0.37643025865629554}, {6, -1.516556462126232, 0.75141087043816412}},
    {{6, -1.516556462126232, 0.75141087043816412}, {24, -1.5165564621262284, 0.37570543521908562}, {15, -1.1374173465946704, 0.0007248234372134732}},
    {{16, -1.8956955776577864, 0.0007248234372134732}, {24, -1.5165564621262284, 0.37570543521908562}, {6, -1.516556462126232, 0.75141087043816412}},
    {{6, -1.516556462126232, 0.75141087043816412}, {25, -1.8956955776577864, 0.37643025865629554}, {16, -1.8956955776577864, 0.0007248234372134732}},
    {{11, -2.2748346931893444, 0.37570543521908562}, {25, -1.8956955776577864, 0.37643025865629554}, {6, -1.516556462126232, 0.75141087043816412}},
};

// The same cube when its directions come from the filtered curvature (the remesh driver's set-up): the
// corners of a side lie on its lines only up to 1e-14, so traces stop at nodes they meet only up to the
// rounding of the charts.
const double filtered_cube_points[18][3] = {
    {-28.867513450000004, 0, -28.867513450000004},
    {-5.3290705182007514e-15, 1.7763568394002505e-15, -28.867513450000011},
    {0, -28.867513450000004, -28.867513450000004},
    {0, 28.867513450000004, -28.867513450000004},
    {28.867513450000011, -7.1054273576010019e-15, -28.867513450000011},
    {-28.867513450000004, -28.867513450000004, 8.8736192133444288e-15},
    {-28.867513450000001, -1.1485988859070023e-15, 9.5095421504944997e-15},
    {-28.867513450000004, -7.1054273576010019e-15, 28.867513450000004},
    {-28.867513449999997, 28.867513449999997, 0},
    {28.867513449999997, 7.1054273576010019e-15, -7.1054273576010019e-15},
    {28.867513450000004, -28.867513450000004, 0},
    {28.867513450000004, 28.867513450000004, 0},
    {28.867513450000004, -1.7763568394002505e-15, 28.867513449999997},
    {0, -28.867513450000004, 0},
    {-1.4394143130167424e-15, -28.867513450000011, 28.867513450000004},
    {-2.1410458892848813e-15, -4.9643814683161205e-15, 28.867513450000001},
    {0, 28.867513449999997, 28.867513449999997},
    {0, 28.867513450000004, 0},
};
const MapCorner filtered_cube_faces[48][3] = {
    {{3, -0.75141087043817123, 0}, {8, -0.00072482343720636777, 0.37913911553154023}, {9, -0.37643025865629554, 0.37913911553155444}},
    {{3, -0.75141087043817123, 0}, {9, -1.1305499859697257, 0.37498061178187569}, {12, -1.1305499859697257, 0.0007248234372134732}},
    {{1, -0.0014496468744269464, -2.2748346931893551}, {8, 0.37768946865714881, -2.2741098697521416}, {14, 0.37841429209435162, -1.8949707542205836}},
    {{1, -0.0014496468744269464, -2.2748346931893551}, {14, 0.37841429209435162, -1.8949707542205836}, {16, -0.00072482343720636777, -1.8956955776577935}},
    {{3, -0.75141087043817123, 0}, {12, -1.1305499859697257, 0.0007248234372134732}, {18, -0.75068604700095776, -0.37913911553155444}},
    {{7, -0.74996122356375139, -0.75827823106312309}, {17, -1.1298251625325157, -1.1381421700318874}, {20, -0.75068604700095776, -1.1374173465946775}},
    {{13, -0.00072482343720636777, -0.37913911553155444}, {10, -0.37570543521907851, 3.5527136788005009e-15}, {4, -0.0014496468744127355, -0.75827823106312309}},
    {{21, -0.37643025865628843, -0.37913911553155444}, {18, -0.75068604700095776, -0.37913911553155444}, {4, -0.0014496468744127355, -0.75827823106312309}},
    {{22, -0.37570543521907851, -0.75827823106311243}, {20, -0.75068604700095776, -1.1374173465946775}, {4, -0.0014496468744127355, -0.75827823106312309}},
    {{5, 0, -1.5165564621262391}, {15, -0.00072482343720636777, -1.1374173465946704}, {24, -0.37570543521907851, -1.5165564621262355}},
    {{1, -0.0014496468744269464, -2.2748346931893551}, {16, -0.00072482343720636777, -1.8956955776577935}, {25, -0.37643025865628843, -1.8956955776577935}},
    {{19, -0.75068604700095776, -1.8956955776577935}, {11, -0.37570543521907851, -2.2748346931893515}, {6, -0.75141087043817123, -1.5165564621262391}},
    {{0, 0, -1.4210854715202004e-14}, {8, -0.00072482343720636777, 0.37913911553154023}, {10, -0.37570543521907851, 3.5527136788005009e-15}},
    {{4, 0.75827823106311598, -1.5151068152518263}, {8, 0.37768946865714881, -2.2741098697521416}, {13, 0.75755340762590961, -1.894245930783395}},
    {{1, -0.001449646874419841, 0.75827823106311598}, {9, -0.37643025865629554, 0.37913911553155444}, {8, -0.00072482343720636777, 0.37913911553154023}},
    {{2, -1.5096891015012801, 0.001449646874419841}, {9, -1.1305499859697257, 0.37498061178187569}, {11, -1.5096891015012908, 0.37570543521909983}},
    {{3, -0.75141087043817123, 0}, {10, -0.37570543521907851, 3.5527136788005009e-15}, {8, -0.00072482343720636777, 0.37913911553154023}},
    {{4, -0.0014496468744127355, -0.75827823106312309}, {10, -0.37570543521907851, 3.5527136788005009e-15}, {21, -0.37643025865628843, -0.37913911553155444}},
    {{1, -1.5096891015012872, 0.74996122356375139}, {11, -1.5096891015012908, 0.37570543521909983}, {9, -1.1305499859697257, 0.37498061178187569}},
    {{25, -0.37643025865628843, -1.8956955776577935}, {11, -0.37570543521907851, -2.2748346931893515}, {1, -0.0014496468744269464, -2.2748346931893551}},
    {{2, -1.5096891015012801, 0.001449646874419841}, {12, -1.1305499859697257, 0.0007248234372134732}, {9, -1.1305499859697257, 0.37498061178187569}},
    {{7, -0.74996122356375139, -0.75827823106312309}, {12, -1.1305499859697257, 0.0007248234372134732}, {17, -1.1298251625325157, -0.37841429209435873}},
    {{0, 0.75682858418870325, -2.2733850463149352}, {13, 0.75755340762590961, -1.894245930783395}, {8, 0.37768946865714881, -2.2741098697521416}},
    {{10, -0.37570543521907851, 3.5527136788005009e-15}, {13, -0.00072482343720636777, -0.37913911553155444}, {0, 0, -1.4210854715202004e-14}},
    {{4, 0.75827823106311598, -1.5151068152518263}, {14, 0.37841429209435162, -1.8949707542205836}, {8, 0.37768946865714881, -2.2741098697521416}},
    {{5, 0, -1.5165564621262391}, {14, 0.37841429209435162, -1.8949707542205836}, {15, 0.37913911553156865, -1.5158316386890327}},
    {{4, 0.75827823106311598, -1.5151068152518263}, {15, 0.37913911553156865, -1.5158316386890327}, {14, 0.37841429209435162, -1.8949707542205836}},
    {{23, -0.37643025865628843, -1.1374173465946704}, {15, -0.00072482343720636777, -1.1374173465946704}, {4, -0.0014496468744127355, -0.75827823106312309}},
    {{5, 0, -1.5165564621262391}, {16, -0.00072482343720636777, -1.8956955776577935}, {14, 0.37841429209435162, -1.8949707542205836}},
    {{24, -0.37570543521907851, -1.5165564621262355}, {16, -0.00072482343720636777, -1.8956955776577935}, {5, 0, -1.5165564621262391}},
    {{2, -1.5096891015012801, 0.001449646874419841}, {17, -1.1298251625325157, -0.37841429209435873}, {12, -1.1305499859697257, 0.0007248234372134732}},
    {{6, -0.75141087043817123, -1.5165564621262391}, {17, -1.1298251625325157, -1.1381421700318874}, {19, -1.1305499859697257, -1.5172812855634525}},
    {{7, -0.74996122356375139, -0.75827823106312309}, {18, -0.75068604700095776, -0.37913911553155444}, {12, -1.1305499859697257, 0.0007248234372134732}},
    {{4, -0.0014496468744127355, -0.75827823106312309}, {18, -0.75068604700095776, -0.37913911553155444}, {22, -0.37570543521907851, -0.75827823106311243}},
    {{2, -1.5096891015012943, -1.5180061090006518}, {19, -1.1305499859697257, -1.5172812855634525}, {17, -1.1298251625325157, -1.1381421700318874}},
    {{11, -0.37570543521907851, -2.2748346931893515}, {19, -0.75068604700095776, -1.8956955776577935}, {2, -0.74996122356375849, -2.2748346931893622}},
    {{6, -0.75141087043817123, -1.5165564621262391}, {20, -0.75068604700095776, -1.1374173465946775}, {17, -1.1298251625325157, -1.1381421700318874}},
    {{4, -0.0014496468744127355, -0.75827823106312309}, {20, -0.75068604700095776, -1.1374173465946775}, {23, -0.37643025865628843, -1.1374173465946704}},
    {{3, -0.75141087043817123, 0}, {21, -0.37643025865628843, -0.37913911553155444}, {10, -0.37570543521907851, 3.5527136788005009e-15}},
    {{18, -0.75068604700095776, -0.37913911553155444}, {21, -0.37643025865628843, -0.37913911553155444}, {3, -0.75141087043817123, 0}},
    {{7, -0.74996122356375139, -0.75827823106312309}, {22, -0.37570543521907851, -0.75827823106311243}, {18, -0.75068604700095776, -0.37913911553155444}},
    {{20, -0.75068604700095776, -1.1374173465946775}, {22, -0.37570543521907851, -0.75827823106311243}, {7, -0.74996122356375139, -0.75827823106312309}},
    {{6, -0.75141087043817123, -1.5165564621262391}, {23, -0.37643025865628843, -1.1374173465946704}, {20, -0.75068604700095776, -1.1374173465946775}},
    {{15, -0.00072482343720636777, -1.1374173465946704}, {23, -0.37643025865628843, -1.1374173465946704}, {6, -0.75141087043817123, -1.5165564621262391}},
    {{6, -0.75141087043817123, -1.5165564621262391}, {24, -0.37570543521907851, -1.5165564621262355}, {15, -0.00072482343720636777, -1.1374173465946704}},
    {{16, -0.00072482343720636777, -1.8956955776577935}, {24, -0.37570543521907851, -1.5165564621262355}, {6, -0.75141087043817123, -1.5165564621262391}},
    {{6, -0.75141087043817123, -1.5165564621262391}, {25, -0.37643025865628843, -1.8956955776577935}, {16, -0.00072482343720636777, -1.8956955776577935}},
    {{11, -0.37570543521907851, -2.2748346931893515}, {25, -0.37643025865628843, -1.8956955776577935}, {6, -0.75141087043817123, -1.5165564621262391}},
};

// A mesh as the map computation hands it to the graph: vertex positions, per face its three corners, the
// first `_sources` vertices FEATURE.
TriMesh mesh_from_map(const std::vector<Vec3>& _vertices, const MapCorner (*_faces)[3], int _face_count, int _sources)
{
    TriMesh mesh;
    make_status(mesh);
    for (const Vec3& p : _vertices)
        mesh.add_vertex(p);
    for (int k = 0; k < _sources; ++k)
        mesh.status(VH(k)).set_feature(true);
    UVAccessor uv(mesh, "IGM:uv");
    for (int k = 0; k < _face_count; ++k) {
        const MapCorner* corners = _faces[k];
        const FH f = mesh.add_face(VH(corners[0].vertex), VH(corners[1].vertex), VH(corners[2].vertex));
        for (HH h : mesh.fh_range(f))
            for (int j = 0; j < 3; ++j)
                if (mesh.to_vertex_handle(h).idx() == corners[j].vertex)
                    uv.uv_ref(h) = Vec2(corners[j].u, corners[j].v);
    }
    return mesh;
}

template <size_t N>
std::vector<Vec3> points_of(const double (&_points)[N][3])
{
    std::vector<Vec3> v;
    for (const auto& p : _points)
        v.emplace_back(p[0], p[1], p[2]);
    return v;
}

// The cube's eight corners, then the 18 points the map computation added.
std::vector<Vec3> cube_vertices(const double (&_points)[18][3])
{
    std::vector<Vec3> v = points_of(cube_corners);
    for (const Vec3& p : points_of(_points))
        v.push_back(p);
    return v;
}

// The cube from the map computation: traces crossing on edges that lie on an iso-line only up to rounding
// meet there (one used to pass another, leaving a 12-corner loop), in both extension modes. Traces that stop
// at a node they meet only up to the rounding of the charts (1e-14 off along their line) make edges of
// length 0, never of that rounding: an edge that the patch sides hold at 0 with a positive real length asks
// the quantization for a unit it cannot give (the map of this cube failed with IGM::Error 1 there).
TEST(MotorcycleGraph, CubeFromTheMapComputationGivesItsSides)
{
    struct Case
    {
        const char* name;
        const double (*points)[18][3];
        const MapCorner (*faces)[3];
    };
    const Case cases[] = {{"estimated directions", &cube_points, cube_faces},
                          {"filtered directions", &filtered_cube_points, filtered_cube_faces}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TriMesh mesh = mesh_from_map(cube_vertices(*c.points), c.faces, 48, 8);
        for (const int mode : {0, 2}) {
            SCOPED_TRACE(mode);
            GraphRun r;
            ASSERT_NO_THROW(r = run_graph(mesh, mode));
            expect_sound_layout(r, 2, test::total_uv_area(*r.uv));
            MappedTMesh& t = r.g->tmesh();
            for (int e = 0; e < t.n_edges(); ++e)
                if (!t.deleted(e)) {
                    EXPECT_TRUE(t.length(e) == 0.0 || t.length(e) > 1e-6) << "edge " << e << " of length " << t.length(e);
                }
            for (const int target : {1000, 5000}) {
                SCOPED_TRACE(target);
                Quantization q(t, false);
                q.target_face_number = target;
                q.target_face_number_tolerance = target / 10;
                ASSERT_NO_THROW(q.quantize(0, 1.0, FLT_MAX, nullptr));
                EXPECT_NEAR(t.integer_area(), target, target / 10);
            }
        }
    }
}

// The beam of the test data (a box 0.4 x 0.4 x 3.6) as rtk-remesh's map computation hands it to the graph:
// edges split at their midpoints and sides at their centres, the eight corners FEATURE. The box's edges lie
// on iso-lines only up to the rounding of the charts, and a corner at one end of an edge stands off the line
// of the corner at its other end (corners 0 and 1 at u = 0 and u = -1.4e-14 in the top's chart).
const double beam_vertices[26][3] = {
    {5.4882144000000013, 5.4882144000000013, 49.393916700000013},
    {5.4882144000000013, -5.4882144000000013, 49.393916700000013},
    {-5.4882144000000013, 5.4882144000000013, 49.393916700000013},
    {-5.4882144000000013, -5.4882144000000013, 49.393916700000013},
    {5.4882144000000013, 5.4882144000000013, -49.393916700000013},
    {5.4882144000000013, -5.4882144000000013, -49.393916700000013},
    {-5.4882144000000013, 5.4882144000000013, -49.393916700000013},
    {-5.4882144000000013, -5.4882144000000013, -49.393916700000013},
    {5.4882144000000013, 0, 49.393916700000013},
    {-8.8817841970012523e-16, -5.4882144000000004, 49.39391670000002},
    {0, 0, 49.393916700000027},
    {-5.4882144000000013, 0, 49.393916700000013},
    {0, 5.4882144000000013, 49.393916700000013},
    {5.4882144000000022, 2.6645352591003757e-15, -49.39391670000002},
    {1.3322676295501878e-15, 5.4882144000000004, -49.393916700000013},
    {0, 0, -49.393916700000013},
    {-5.4882144000000013, -2.6645352591003757e-15, -49.393916700000013},
    {0, -5.4882143999999986, -49.393916700000013},
    {-5.4882143999999995, 5.4882144000000004, 3.5527136788005009e-15},
    {0, 5.4882144000000004, 0},
    {5.4882144000000013, 5.4882144000000013, 0},
    {5.4882144000000022, -5.4882144000000004, -1.0658141036401503e-14},
    {-1.5902852828994706e-15, -5.4882144000000013, 7.8646723910294055e-16},
    {-5.4882143999999986, -5.4882144000000004, -7.1054273576010019e-15},
    {5.4882144000000022, 0, 0},
    {-5.4882144000000004, 2.2204460492503131e-15, 3.5527136788005009e-15},
};
const MapCorner beam_faces[48][3] = {
    {{3, -0.7488504313449198, 1.0418943705352746}, {8, -7.1054273576010019e-15, 0.52094718526763728}, {9, -0.37442521567248122, 1.0418943705352817}},
    {{0, 0, 0}, {10, -0.37442521567245279, 0.52094718526763728}, {12, -0.37442521567245279, 7.1054273576010019e-15}},
    {{6, 1.7907448018801801, -4.518570620886905}, {13, 1.0418943705352817, -3.9976234356193103}, {14, 1.4163195862077131, -4.5185706208869263}},
    {{5, 1.0418943705352746, -3.476676250351673}, {15, 1.4163195862077416, -3.9976234356193103}, {17, 1.4163195862077416, -3.4766762503516802}},
    {{0, 0, 0}, {12, -0.37442521567245279, 7.1054273576010019e-15}, {19, -0.37442521567245279, -1.7383381251758365}},
    {{19, -0.37442521567245279, -1.7383381251758365}, {14, -0.37442521567245279, -3.4766762503516802}, {0, 0, 0}},
    {{3, 1.7907448018801801, 1.4210854715202004e-14}, {9, 1.4163195862077416, 7.1054273576010019e-15}, {22, 1.4163195862077416, -1.7383381251758365}},
    {{22, 1.4163195862077416, -1.7383381251758365}, {17, 1.4163195862077416, -3.4766762503516802}, {3, 1.7907448018801801, 1.4210854715202004e-14}},
    {{20, 7.1054273576010019e-15, -1.7383381251758365}, {13, 0.52094718526763728, -3.4766762503516802}, {0, 0, 0}},
    {{21, 1.0418943705352817, -1.7383381251758365}, {8, 0.52094718526763728, 7.1054273576010019e-15}, {5, 1.0418943705352746, -3.476676250351673}},
    {{18, 2.832639172415476, -1.7383381251758365}, {11, 2.3116919871478316, 7.1054273576010019e-15}, {6, 2.8326391724154689, -3.4766762503517015}},
    {{23, 1.7907448018802015, -1.7383381251758365}, {16, 2.3116919871478316, -3.4766762503516802}, {3, 1.7907448018801801, 1.4210854715202004e-14}},
    {{0, 0, 0}, {8, -7.1054273576010019e-15, 0.52094718526763728}, {10, -0.37442521567245279, 0.52094718526763728}},
    {{24, 0.52094718526763728, -1.7383381251758365}, {8, 0.52094718526763728, 7.1054273576010019e-15}, {0, 0, 0}},
    {{1, -1.4210854715202004e-14, 1.0418943705352746}, {9, -0.37442521567248122, 1.0418943705352817}, {8, -7.1054273576010019e-15, 0.52094718526763728}},
    {{5, 1.0418943705352746, -3.476676250351673}, {9, 1.4163195862077416, 7.1054273576010019e-15}, {21, 1.0418943705352817, -1.7383381251758365}},
    {{3, -0.7488504313449198, 1.0418943705352746}, {10, -0.37442521567245279, 0.52094718526763728}, {8, -7.1054273576010019e-15, 0.52094718526763728}},
    {{2, -0.74885043134493401, 0}, {10, -0.37442521567245279, 0.52094718526763728}, {11, -0.7488504313449269, 0.52094718526762307}},
    {{3, -0.7488504313449198, 1.0418943705352746}, {11, -0.7488504313449269, 0.52094718526762307}, {10, -0.37442521567245279, 0.52094718526763728}},
    {{6, 2.8326391724154689, -3.4766762503517015}, {11, 2.3116919871478316, 7.1054273576010019e-15}, {25, 2.3116919871478316, -1.7383381251758365}},
    {{2, -0.74885043134493401, 0}, {12, -0.37442521567245279, 7.1054273576010019e-15}, {10, -0.37442521567245279, 0.52094718526763728}},
    {{6, -0.7488504313449198, -3.4766762503517015}, {12, -0.37442521567245279, 7.1054273576010019e-15}, {18, -0.74885043134491269, -1.7383381251758365}},
    {{5, 1.0418943705352746, -3.476676250351673}, {13, 1.0418943705352817, -3.9976234356193103}, {15, 1.4163195862077416, -3.9976234356193103}},
    {{0, 0, 0}, {13, 0.52094718526763728, -3.4766762503516802}, {24, 0.52094718526763728, -1.7383381251758365}},
    {{4, 1.0418943705352604, -4.5185706208869476}, {14, 1.4163195862077131, -4.5185706208869263}, {13, 1.0418943705352817, -3.9976234356193103}},
    {{0, 0, 0}, {14, -0.37442521567245279, -3.4766762503516802}, {20, 7.1054273576010019e-15, -1.7383381251758365}},
    {{6, 1.7907448018801801, -4.518570620886905}, {15, 1.4163195862077416, -3.9976234356193103}, {13, 1.0418943705352817, -3.9976234356193103}},
    {{7, 1.7907448018802228, -3.4766762503516588}, {15, 1.4163195862077416, -3.9976234356193103}, {16, 1.7907448018802015, -3.9976234356192677}},
    {{6, 1.7907448018801801, -4.518570620886905}, {16, 1.7907448018802015, -3.9976234356192677}, {15, 1.4163195862077416, -3.9976234356193103}},
    {{25, 2.3116919871478316, -1.7383381251758365}, {16, 2.3116919871478316, -3.4766762503516802}, {6, 2.8326391724154689, -3.4766762503517015}},
    {{7, 1.7907448018802228, -3.4766762503516588}, {17, 1.4163195862077416, -3.4766762503516802}, {15, 1.4163195862077416, -3.9976234356193103}},
    {{3, 1.7907448018801801, 1.4210854715202004e-14}, {17, 1.4163195862077416, -3.4766762503516802}, {23, 1.7907448018802015, -1.7383381251758365}},
    {{2, -0.74885043134493401, 0}, {18, -0.74885043134491269, -1.7383381251758365}, {12, -0.37442521567245279, 7.1054273576010019e-15}},
    {{11, 2.3116919871478316, 7.1054273576010019e-15}, {18, 2.832639172415476, -1.7383381251758365}, {2, 2.8326391724154547, 0}},
    {{6, -0.7488504313449198, -3.4766762503517015}, {19, -0.37442521567245279, -1.7383381251758365}, {12, -0.37442521567245279, 7.1054273576010019e-15}},
    {{14, -0.37442521567245279, -3.4766762503516802}, {19, -0.37442521567245279, -1.7383381251758365}, {6, -0.7488504313449198, -3.4766762503517015}},
    {{4, 0, -3.4766762503516588}, {20, 7.1054273576010019e-15, -1.7383381251758365}, {14, -0.37442521567245279, -3.4766762503516802}},
    {{13, 0.52094718526763728, -3.4766762503516802}, {20, 7.1054273576010019e-15, -1.7383381251758365}, {4, 0, -3.4766762503516588}},
    {{1, 1.0418943705352746, 1.4210854715202004e-14}, {21, 1.0418943705352817, -1.7383381251758365}, {9, 1.4163195862077416, 7.1054273576010019e-15}},
    {{8, 0.52094718526763728, 7.1054273576010019e-15}, {21, 1.0418943705352817, -1.7383381251758365}, {1, 1.0418943705352746, 1.4210854715202004e-14}},
    {{5, 1.0418943705352746, -3.476676250351673}, {22, 1.4163195862077416, -1.7383381251758365}, {9, 1.4163195862077416, 7.1054273576010019e-15}},
    {{17, 1.4163195862077416, -3.4766762503516802}, {22, 1.4163195862077416, -1.7383381251758365}, {5, 1.0418943705352746, -3.476676250351673}},
    {{7, 1.7907448018802228, -3.4766762503516588}, {23, 1.7907448018802015, -1.7383381251758365}, {17, 1.4163195862077416, -3.4766762503516802}},
    {{16, 2.3116919871478316, -3.4766762503516802}, {23, 1.7907448018802015, -1.7383381251758365}, {7, 1.7907448018802228, -3.4766762503516588}},
    {{5, 1.0418943705352746, -3.476676250351673}, {24, 0.52094718526763728, -1.7383381251758365}, {13, 0.52094718526763728, -3.4766762503516802}},
    {{8, 0.52094718526763728, 7.1054273576010019e-15}, {24, 0.52094718526763728, -1.7383381251758365}, {5, 1.0418943705352746, -3.476676250351673}},
    {{3, 1.7907448018801801, 1.4210854715202004e-14}, {25, 2.3116919871478316, -1.7383381251758365}, {11, 2.3116919871478316, 7.1054273576010019e-15}},
    {{16, 2.3116919871478316, -3.4766762503516802}, {25, 2.3116919871478316, -1.7383381251758365}, {3, 1.7907448018801801, 1.4210854715202004e-14}},
};

// Boxes as the map computation hands them to the graph give sound layouts in both extension modes. The cube:
// traces crossing on edges that lie on an iso-line only up to rounding meet there (one used to pass another,
// leaving a 12-corner loop); its relaxed corners stand off one another's lines, so T-junctions divide its
// sides. The beam gives its six sides: a trace along an edge ends at the corner source a hair off its line
// instead of passing it and wrapping round the corner onto another edge, and the partner that left that
// corner along the same line, which the trace passed on the other side of the edges, is merged into it
// there (it used to leave a patch loop of more than 100 corners, or to be refused as a trace along an
// existing one).
TEST(MotorcycleGraph, BoxesFromTheMapComputation)
{
    const struct
    {
        const char* name;
        TriMesh mesh;
        bool six_sides;
    } boxes[] = {{"cube", mesh_from_map(cube_vertices(cube_points), cube_faces, 48, 8), false},
                 {"beam", mesh_from_map(points_of(beam_vertices), beam_faces, 48, 8), true}};
    for (const auto& box : boxes)
        for (const int mode : {0, 2}) {
            SCOPED_TRACE(std::string(box.name) + " mode " + std::to_string(mode));
            TriMesh mesh = box.mesh;
            GraphRun r;
            ASSERT_NO_THROW(r = run_graph(mesh, mode));
            if (box.six_sides) {
                const test::LayoutSummary s = test::summarize(*r.g);
                EXPECT_EQ(s.nodes, 8);
                EXPECT_EQ(s.edges, 12);
                EXPECT_EQ(s.patches, 6);
                EXPECT_EQ(s.t_junctions, 0);
            }
            expect_sound_layout(r, 2, test::total_uv_area(*r.uv));
        }
}

// open_cube (a cube without its face y = min) as the map computation hands it to the graph: the decimated
// mesh with its sanitized charts; its boundary a feature loop anchored at corner 1, the four closed corners
// singular sources. The rim is straight in the charts (two faces meet at each rim corner), so the two traces
// along it from corner 1 go round and meet head-on; the traces down the cube's vertical edges reach the rim
// at its corners, where the boundary trace passes half a grid step inside the boundary and the corner
// stands half a step off the edge's line. At rim corner 7 both lines were taken onto the corner within the
// rounding of the charts, a point no face counts: the trace left the mesh there instead of stopping at the
// rim trace, and the boundary completion found no spoke at the rim trace's next node (IGM::Error 1).
const double open_cube_vertices[14][3] = {
    {-28.867513450000004, -28.867513450000004, -28.867513450000004},
    {28.867513450000004, -28.867513450000004, -28.867513450000004},
    {28.867513450000004, 28.867513450000004, -28.867513450000004},
    {-28.867513450000004, 28.867513450000004, -28.867513450000004},
    {28.867513450000004, -28.867513450000004, 28.867513450000004},
    {28.867513450000004, 28.867513450000004, 28.867513450000004},
    {-28.867513450000004, 28.867513450000004, 28.867513450000004},
    {-28.867513450000004, -28.867513450000004, 28.867513450000004},
    {28.867513450000004, -1.0658141036401503e-14, -28.867513450000001},
    {0, 28.867513450000004, -28.867513450000004},
    {28.867513450000004, 28.867513450000004, 0},
    {1.9539925233402755e-14, 28.867513449999997, 28.867513450000011},
    {0, 28.867513450000011, 0},
    {-28.867513450000008, 28.867513450000008, 3.5527136788005009e-15},
};
const MapCorner open_cube_faces[22][3] = {
    {{2, 0.93347856926685324, -0.94844050406717884}, {0, -0.0090724649058806506, -1.5834775486714143}, {8, 0.93347856926684969, -1.2659590263692913}},
    {{3, -0.0074809674001627968, -0.94095953666701604}, {0, -0.0090724649058806506, -1.5834775486714143}, {9, 0.46299880093335233, -0.94470002036709744}},
    {{8, 3.5527136788005009e-15, 0.31751852230211242}, {4, -0.94255103417271968, 0.63503704460423549}, {2, 0, 0}},
    {{2, 0, 0}, {4, -0.94255103417271968, 0.63503704460423549}, {10, -0.47047976833350091, -0.0037404837000813984}},
    {{2, 0, 0}, {10, -0.47047976833350091, -0.0037404837000813984}, {12, -0.46633848765231889, -0.46633848765231889}},
    {{3, -0.0074809674001627968, -0.94095953666701604}, {9, -0.0037404837000813984, -0.47047976833350091}, {13, -0.47007897135240384, -0.93681825598582336}},
    {{5, -1.8578729832091341, -0.94095953666700893}, {4, -1.8562814857034233, -1.5834775486714143}, {7, -0.93267697530464133, -1.5834775486714143}},
    {{11, -1.3952749792568788, -0.93681825598582336}, {7, -0.93267697530464133, -1.5834775486714143}, {6, -0.93267697530465199, -0.93267697530465199}},
    {{13, -0.47007897135240384, -0.93681825598582336}, {7, -0.93267697530464133, -1.5834775486714143}, {3, -0.0074809674001627968, -0.94095953666701604}},
    {{3, -0.0074809674001627968, -0.94095953666701604}, {7, -0.93267697530464133, -1.5834775486714143}, {0, -0.0090724649058806506, -1.5834775486714143}},
    {{1, 0.93347856926685324, -1.5834775486714108}, {8, 0.93347856926684969, -1.2659590263692913}, {0, -0.0090724649058806506, -1.5834775486714143}},
    {{4, -0.94255103417271968, 0.63503704460423549}, {8, 3.5527136788005009e-15, 0.31751852230211242}, {1, 0, 0.63503704460423194}},
    {{2, 0.93347856926685324, -0.94844050406717884}, {9, 0.46299880093335233, -0.94470002036709744}, {0, -0.0090724649058806506, -1.5834775486714143}},
    {{12, -0.46633848765231889, -0.46633848765231889}, {9, -0.0037404837000813984, -0.47047976833350091}, {2, 0, 0}},
    {{5, -0.94095953666700893, -0.0074809674001699022}, {10, -0.47047976833350091, -0.0037404837000813984}, {4, -0.94255103417271968, 0.63503704460423549}},
    {{6, -0.93267697530465199, -0.93267697530465199}, {10, -0.47047976833350091, -0.0037404837000813984}, {11, -0.93681825598582336, -0.47007897135242516}},
    {{5, -0.94095953666700893, -0.0074809674001699022}, {11, -0.93681825598582336, -0.47007897135242516}, {10, -0.47047976833350091, -0.0037404837000813984}},
    {{7, -0.93267697530464133, -1.5834775486714143}, {11, -1.3952749792568788, -0.93681825598582336}, {5, -1.8578729832091341, -0.94095953666700893}},
    {{6, -0.93267697530465199, -0.93267697530465199}, {12, -0.46633848765231889, -0.46633848765231889}, {10, -0.47047976833350091, -0.0037404837000813984}},
    {{9, -0.0037404837000813984, -0.47047976833350091}, {12, -0.46633848765231889, -0.46633848765231889}, {6, -0.93267697530465199, -0.93267697530465199}},
    {{6, -0.93267697530465199, -0.93267697530465199}, {13, -0.47007897135240384, -0.93681825598582336}, {9, -0.0037404837000813984, -0.47047976833350091}},
    {{7, -0.93267697530464133, -1.5834775486714143}, {13, -0.47007897135240384, -0.93681825598582336}, {6, -0.93267697530465199, -0.93267697530465199}},
};

TEST(MotorcycleGraph, OpenCubeFromTheMapComputationClosesAlongItsRim)
{
    TriMesh mesh = mesh_from_map(points_of(open_cube_vertices), open_cube_faces, 22, 0);
    for (const int v : {1, 2, 3, 5, 6})
        mesh.status(VH(v)).set_feature(true);
    for (const auto& [a, b] : {std::make_pair(0, 1), std::make_pair(1, 4), std::make_pair(4, 7), std::make_pair(7, 0)})
        mesh.status(mesh.edge_handle(mesh.find_halfedge(VH(a), VH(b)))).set_feature(true);
    for (const int mode : {0, 2}) {
        SCOPED_TRACE(mode);
        GraphRun r;
        ASSERT_NO_THROW(r = run_graph(mesh, mode));
        expect_sound_layout(r, 1, test::total_uv_area(*r.uv));
        // The traces down the vertical edges end on the rim trace, near the rim corners: no trace leaves
        // the mesh, every rim node is a T-junction of the rim trace.
        for (const auto& mc : r.g->motorcycles())
            EXPECT_NE(mc->outcome, 4);
    }
}

// The carried extent of a line path: the start corner's UV carried through the transitions along the
// path, minus the end corner's UV.
Vec2 line_path_extent(const UVAccessor& _uv, const MotorcycleGraphGenerator::LinePath& _p)
{
    std::vector<int> exits;
    for (int h : _p.halfedges)
        exits.push_back(h ^ 1);
    const TransitionFunction T = compose_transitions(_uv, exits);
    const Vec2 s = _uv.uv_value(HH(_p.start_corner));
    double u = s[0], v = s[1];
    T.apply(u, v);
    return _uv.uv_value(HH(_p.end_corner)) - Vec2(u, v);
}

// Lines from source to source on flat tori: with one source each line is one edge from the source round the
// torus and back (periods 8 and 6); with two sources in extension mode 2 lines run on straight through the
// crossings, and of the edges along a line only the last made carries its path, whose carried extent is
// the sum of those edges' lengths, along the path's axis.
TEST(MotorcycleGraph, LinePathsRunFromSourceToSource)
{
    struct Case
    {
        std::vector<int> sources;
        int mode;
    };
    const Case cases[] = {{{0}, 0}, {{0, 2 * 8 + 3}, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sources.size());
        TriMesh mesh = make_flat_torus(8, 6, 0.13);
        for (int v : c.sources)
            mesh.status(VH(v)).set_feature(true);
        GraphRun r;
        ASSERT_NO_THROW(r = run_graph(mesh, c.mode));
        MappedTMesh& t = r.g->tmesh();
        std::vector<int> carried_by(t.n_edges(), -1);
        int lines = 0;
        size_t longest = 0;
        for (int e = 0; e < t.n_edges(); ++e) {
            if (t.deleted(e))
                continue;
            const MotorcycleGraphGenerator::LinePath p = r.g->edge_line_path(e);
            if (p.start_corner < 0)
                continue;
            ++lines;
            longest = std::max(longest, p.edges.size());
            ASSERT_GE(p.end_corner, 0);
            double length = 0.0;
            for (int f : p.edges) {
                EXPECT_EQ(carried_by[f], -1) << "edge " << f << " on two lines";
                carried_by[f] = e;
                length += t.length(f);
                EXPECT_LE(f, e);
            }
            const Vec2 d = line_path_extent(*r.uv, p);
            EXPECT_NEAR(std::fabs(d[p.along_u ? 0 : 1]), length, 1e-9) << "edge " << e;
            EXPECT_NEAR(d[p.along_u ? 1 : 0], 0.0, 1e-9) << "edge " << e;
            if (c.sources.size() == 1) {
                EXPECT_EQ(p.edges.size(), 1u);
                EXPECT_NEAR(std::fabs(d[p.along_u ? 0 : 1]), p.along_u ? 8.0 : 6.0, 1e-9);
            }
        }
        EXPECT_EQ(lines, 2 * int(c.sources.size()));
        EXPECT_EQ(longest > 1, c.mode == 2); // lines run on through crossings
        for (int e = 0; e < t.n_edges(); ++e)
            if (!t.deleted(e)) {
                EXPECT_GE(carried_by[e], 0) << "edge " << e << " on no line";
            }
    }
}

// An edge ending on the boundary or at a T-junction where its line stops has no source at that end.
TEST(MotorcycleGraph, LinePathOfALineEndingOffASourceFails)
{
    const int a = 2 * 9 + 2, b = 4 * 9 + 6;
    TriMesh mesh = make_square(8, 6, 0.13, {a, b});
    mesh.status(VH(a)).set_feature(true);
    mesh.status(VH(b)).set_feature(true);
    GraphRun r = run_graph(mesh);
    MappedTMesh& t = r.g->tmesh();
    int refused = 0;
    for (int e = 0; e < t.n_edges(); ++e)
        if (!t.deleted(e) && !t.auxiliary(e)) {
            EXPECT_THROW(r.g->edge_line_path(e), Error) << "edge " << e;
            ++refused;
        }
    EXPECT_GT(refused, 0);
}

// The face two nodes share, by their kinds; none shared is an error.
TEST(MotorcycleGraph, CommonFaceOfTwoNodes)
{
    TriMesh mesh = make_square(4, 4, 0.0, {});
    UVAccessor uv(mesh, "IGM:uv");
    MotorcycleGraphGenerator g(uv);
    MappedTMesh& t = g.tmesh();
    const FH f(5);
    HH h = mesh.halfedge_handle(f);
    const int v0 = mesh.to_vertex_handle(h).idx(), v1 = mesh.to_vertex_handle(mesh.next_halfedge_handle(h)).idx();
    const int e0 = mesh.edge_handle(h).idx(), e1 = mesh.edge_handle(mesh.next_halfedge_handle(h)).idx();
    const HH far_h = mesh.halfedge_handle(FH(int(mesh.n_faces()) - 1));
    const int far_v = mesh.to_vertex_handle(far_h).idx(), far_e = mesh.edge_handle(far_h).idx();
    auto node = [&](int _kind, int _i) {
        const int n = t.add_node(-1);
        const ExactNumber half {CGAL::Gmpq(1, 2)};
        if (_kind == 1)
            t.set_node_progenitor(n, MappedProgenitor::from_vertex(_i, &mesh));
        else if (_kind == 2)
            t.set_node_progenitor(n, MappedProgenitor::from_edge(_i, half, mesh.halfedge_handle(EH(_i), 0).idx(), &mesh));
        else
            t.set_node_progenitor(n, MappedProgenitor::from_face(_i, {0.2, 0.3, 0.5}, mesh.halfedge_handle(FH(_i)).idx(), &mesh));
        return n;
    };
    auto holds = [&](int _face, int _kind, int _i) {
        for (HH x : mesh.fh_range(FH(_face)))
            if ((_kind == 1 && mesh.to_vertex_handle(x).idx() == _i) || (_kind == 2 && mesh.edge_handle(x).idx() == _i) ||
                (_kind == 3 && _face == _i))
                return true;
        return false;
    };
    struct Case
    {
        int kind_a, a, kind_b, b;
        bool shared;
    };
    const Case cases[] = {
        {1, v0, 1, v1, true},         {1, v0, 1, far_v, false},       {2, e0, 2, e1, true},
        {2, e0, 2, far_e, false},     {3, f.idx(), 3, f.idx(), true}, {3, f.idx(), 3, 0, false},
        {3, f.idx(), 1, v0, true},    {2, e1, 3, f.idx(), true},      {3, f.idx(), 1, far_v, false},
        {1, v0, 2, e1, true},         {2, e0, 1, v1, true},           {1, v0, 2, far_e, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.kind_a << " " << c.a << ", " << c.kind_b << " " << c.b);
        const int a = node(c.kind_a, c.a), b = node(c.kind_b, c.b);
        if (!c.shared) {
            EXPECT_THROW(g.common_face(a, b), Error);
            continue;
        }
        const int face = g.common_face(a, b);
        EXPECT_TRUE(holds(face, c.kind_a, c.a));
        EXPECT_TRUE(holds(face, c.kind_b, c.b));
    }
}

TEST(MotorcycleGraph, Refusals)
{
    {
        // No source and a boundary loop without corners: nothing to launch from.
        TriMesh mesh = make_square(4, 4, 0.1, {});
        UVAccessor uv(mesh, "IGM:uv");
        MotorcycleGraphGenerator g(uv);
        std::vector<int> sources;
        EXPECT_THROW(g.generate_motorcycle_graph({}, 0.0, sources), Error);
    }
    {
        // Mirrored charts: the total signed UV area is negative.
        TriMesh mesh = make_flat_torus(4, 4, 0.1);
        UVAccessor uv(mesh, "IGM:uv");
        for (HH h : mesh.halfedges())
            uv.uv_ref(h)[0] *= -1.0;
        MotorcycleGraphGenerator g(uv);
        std::vector<int> sources;
        EXPECT_THROW(g.generate_motorcycle_graph({}, 0.0, sources), Error);
    }
}

TEST(MotorcycleGraph, EventOrder)
{
    using G = MotorcycleGraphGenerator;
    G::EventQueue q;
    q.push({3, false, 0.5});
    q.push({1, false, 2.0});
    q.push({2, true, 9.0});
    q.push({0, false, 0.5});
    q.push({4, true, 1.0});
    const int expected[] = {4, 2, 0, 3, 1};
    for (int e : expected)
        EXPECT_EQ(q.pop().motorcycle, e);
    EXPECT_TRUE(q.empty());
}

} // namespace
} // namespace IGM
