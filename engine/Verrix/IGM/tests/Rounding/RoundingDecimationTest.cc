// The rounding's collapser, decimation through the full chain with undo, the Delaunay flip pass in both
// charts, the coarsening of a hand-built T-mesh and the final barrier optimisation on small planar fixtures.
#include "Verrix/IGM/Rounding/DifferentialRounding.hh"
#include "Verrix/IGM/Core/IGMError.hh"
#include "Verrix/IGM/Param/IGMProblem.hh"
#include "Verrix/IGM/Rounding/RefMapCollapser.hh"
#include "Verrix/IGM/Rounding/RoundingMap.hh"
#include "Verrix/IGM/Layout/TMesh.hh"
#include "Verrix/IGM/Core/TransitionComposition.hh"
#include "Verrix/Test/Options.hh"

#include "RoundingChecks.hh"
#include "Shapes.hh"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <map>
#include <memory>
#include <random>

namespace IGM {
namespace {

// An n x n planar grid of squares of side `_side` whose "IGM:uv" are its coordinates, every interior
// vertex moved by up to `_jitter` in parameter space (all its corners alike), with the rounding's decimated
// copy built (so "IGM:uv2" and the reference links follow the moved corners).
struct Planar
{
    TriMesh mesh;
    std::unique_ptr<DifferentialRounding> r;
    TriMesh& d() { return r->decimated_mesh(); }
    VH vertex(int _i, int _j) const { return VH(_j * (n + 1) + _i); }
    int n = 0;
};

template <typename RoundingT = DifferentialRounding>
std::unique_ptr<Planar> planar(int _n, double _side = 1.0, double _jitter = 0.0, unsigned _seed = 1)
{
    auto p = std::make_unique<Planar>();
    p->n = _n;
    p->mesh = test::make_grid(_n, _n, _side);
    TriMesh& m = p->mesh;
    OpenMesh::HPropHandleT<Vec2> uv;
    m.add_property(uv, "IGM:uv");
    std::mt19937 rng(_seed);
    std::uniform_real_distribution<double> unit(-_jitter, _jitter);
    std::vector<Vec2> at(m.n_vertices());
    for (VH v : m.vertices()) {
        const Vec3 q = m.point(v);
        at[std::size_t(v.idx())] = Vec2(q[0], q[1]);
        if (!m.is_boundary(v))
            at[std::size_t(v.idx())] += Vec2(unit(rng), unit(rng)) * _side;
    }
    for (HH h : m.halfedges())
        if (m.face_handle(h).is_valid())
            m.property(uv, h) = at[std::size_t(m.to_vertex_handle(h).idx())];
    p->r = std::make_unique<RoundingT>(m);
    p->r->build_decimated_mesh();
    return p;
}

// Re-expresses face `_f` in a chart turned by `_t` in both "IGM:uv" and "IGM:uv2", keeping its link.
void turn_chart(DifferentialRounding& _r, FH _f, const TransitionFunction& _t)
{
    TriMesh& d = _r.decimated_mesh();
    for (HH h : d.fh_range(_f)) {
        d.property(_r.uv, h) = applied(_t, d.property(_r.uv, h));
        d.property(_r.uv2, h) = applied(_t, d.property(_r.uv2, h));
    }
    TransitionFunction link = _t.inverse();
    append_transition(link, d.property(_r.ref_transition, _f));
    d.property(_r.ref_transition, _f) = link;
}

TransitionFunction turn(int _r, double _tu, double _tv)
{
    TransitionFunction t;
    t.rotation = _r;
    t.tu = _tu;
    t.tv = _tv;
    return t;
}

// ------------------------------------------------------------------------------------------- collapser

// Collapsing the interior vertex (1, 1) of a 3 x 3 grid into (2, 2): the side triangles are (1,1)-(2,2)-(1,2)
// (halfedge side) and (2,2)-(1,1)-(2,1) (opposite side); each merges the edges to the side's far vertex.
TEST(RoundingCollapser, CarriesStatusHalfArcsAndAxisLabels)
{
    struct Case
    {
        const char* name;
        unsigned int status_p, status_q, status_merged;
        int arc_op, arc_q, arc_oq, arc_p, arc_out, arc_in;
        int axis_op, axis_oq, axis_q, axis_p, axis_out, axis_in;
        bool turned; // the vanishing triangle's chart turned by a quarter turn
    };
    const unsigned F = STATUS_FEATURE, A = DifferentialRounding::ARC_MARK;
    const Case cases[] = {
        {"both feature", F, F, F, 3, 5, 4, 6, 3, 4, 1, 2, 0, 0, 1, 0, false},
        {"different bits", F, A, F | A, -1, 5, -1, 6, 5, 6, -1, 2, 0, 3, 0, 2, false},
        {"no axis labels", 0, 0, 0, -1, -1, -1, -1, -1, -1, -1, -1, 2, 3, -1, -1, false},
        {"turned, out from q", 0, 0, 0, -1, 7, -1, 8, 7, 8, -1, 2, 1, 0, 0, 2, true},
        {"turned, in from p", 0, 0, 0, 1, -1, 2, -1, 1, 2, 3, -1, 0, 1, 3, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto p = planar(3);
        DifferentialRounding& r = *p->r;
        TriMesh& d = p->d();
        const VH from = p->vertex(1, 1), kept = p->vertex(2, 2), far = p->vertex(1, 2);
        const HH h = d.find_halfedge(from, kept);
        ASSERT_TRUE(h.is_valid());
        ASSERT_EQ(d.to_vertex_handle(d.next_halfedge_handle(h)), far);
        if (c.turned) // turned by (u, v) -> (-v, u) + (10, 0): transitions out of it turn back by 3
            turn_chart(r, d.face_handle(h), turn(1, 10.0, 0.0));
        const HH q = d.next_halfedge_handle(h), pp = d.prev_halfedge_handle(h);
        const HH oq = d.opposite_halfedge_handle(q), op = d.opposite_halfedge_handle(pp);
        d.status(d.edge_handle(pp)).set_bits(c.status_p);
        d.status(d.edge_handle(q)).set_bits(c.status_q);
        d.property(r.halfarc, op).idx = c.arc_op;
        d.property(r.halfarc, q).idx = c.arc_q;
        d.property(r.halfarc, oq).idx = c.arc_oq;
        d.property(r.halfarc, pp).idx = c.arc_p;
        d.property(r.uv_axis, op).idx = c.axis_op;
        d.property(r.uv_axis, oq).idx = c.axis_oq;
        d.property(r.uv_axis, q).idx = c.axis_q;
        d.property(r.uv_axis, pp).idx = c.axis_p;

        RoundingCollapserChain chain(r);
        // (The collapse test keeps feature chains; the labels are carried whatever it would say.)
        chain.rounding.collapse(h);
        const HH merged = d.find_halfedge(kept, far);
        ASSERT_TRUE(merged.is_valid());
        EXPECT_EQ(d.status(d.edge_handle(merged)).bits(), c.status_merged);
        EXPECT_EQ(d.property(r.halfarc, merged).idx, c.arc_out);
        EXPECT_EQ(d.property(r.halfarc, d.opposite_halfedge_handle(merged)).idx, c.arc_in);
        EXPECT_EQ(d.property(r.uv_axis, merged).idx, c.axis_out);
        EXPECT_EQ(d.property(r.uv_axis, d.opposite_halfedge_handle(merged)).idx, c.axis_in);
        EXPECT_GE(test::worst_link(r), -1e-12);
    }
}

TEST(RoundingCollapser, BoundaryCollapseMergesOnlyTheFaceSide)
{
    auto p = planar(3);
    DifferentialRounding& r = *p->r;
    TriMesh& d = p->d();
    // The boundary halfedge from (1, 0) to (2, 0) has no face; its opposite side is (2,0)-(1,0)-(1,1)? The
    // grid's diagonal makes the face over it (1,0)-(2,0)-(2,1).
    const HH h = d.find_halfedge(p->vertex(1, 0), p->vertex(2, 0));
    const HH b = d.face_handle(h).is_valid() ? d.opposite_halfedge_handle(h) : h;
    ASSERT_FALSE(d.face_handle(b).is_valid());
    const HH o = d.opposite_halfedge_handle(b);
    const VH far = d.to_vertex_handle(d.next_halfedge_handle(o));
    d.status(d.edge_handle(d.next_halfedge_handle(o))).set_bits(STATUS_FEATURE);
    d.status(d.edge_handle(d.prev_halfedge_handle(o))).set_bits(DifferentialRounding::ARC_MARK);
    const std::size_t faces = d.n_faces();
    RoundingCollapserChain chain(r);
    const VH kept = d.to_vertex_handle(b);
    chain.rounding.collapse(b);
    const HH merged = d.find_halfedge(kept, far);
    ASSERT_TRUE(merged.is_valid());
    EXPECT_EQ(d.status(d.edge_handle(merged)).bits(), STATUS_FEATURE | DifferentialRounding::ARC_MARK);
    int live = 0;
    for (FH f : d.faces())
        live += f.is_valid();
    EXPECT_EQ(std::size_t(live), faces - 1);
}

TEST(RoundingCollapser, NeverRemovesProtectedVertices)
{
    for (unsigned int mark : {unsigned(STATUS_FEATURE), unsigned(DifferentialRounding::NODE_MARK), 0u}) {
        SCOPED_TRACE(mark);
        auto p = planar(4);
        TriMesh& d = p->d();
        const VH v = p->vertex(2, 2);
        d.status(v).set_bits(d.status(v).bits() | mark);
        RoundingCollapserChain chain(*p->r);
        int allowed = 0;
        for (HH h : d.voh_range(v))
            allowed += chain.rounding.is_collapse_ok(h);
        if (mark) {
            EXPECT_EQ(allowed, 0);
        } else {
            EXPECT_GT(allowed, 0);
        }
        // The decimation towards one vertex keeps it too.
        p->r->decimate(1);
        bool kept = false;
        for (VH w : d.vertices())
            kept = kept || (d.point(w) == Vec3(2.0, 2.0, 0.0));
        EXPECT_EQ(kept, mark != 0);
    }
}

// A vertex where flagged curves meet (a feature line crossed or ended by an arc without a node there) stays:
// moving it along one curve would bend the other through the collapsed triangle and break that arc's
// path. On a single flagged line the vertex may still move along it.
TEST(RoundingCollapser, KeepsVerticesWhereFlaggedCurvesMeet)
{
    struct Case
    {
        const char* name;
        std::vector<std::array<int, 4>> feature, arc; // grid edges (i0, j0, i1, j1) through (2, 2)
        bool movable;
    };
    const Case cases[] = {
        {"feature line", {{1, 2, 2, 2}, {2, 2, 3, 2}}, {}, true},
        {"arc", {}, {{2, 1, 2, 2}, {2, 2, 2, 3}}, true},
        {"feature line crossed by an arc", {{1, 2, 2, 2}, {2, 2, 3, 2}}, {{2, 1, 2, 2}, {2, 2, 2, 3}}, false},
        {"arc ending on a feature line", {{1, 2, 2, 2}, {2, 2, 3, 2}}, {{2, 2, 2, 3}}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto p = planar(4);
        TriMesh& d = p->d();
        const auto mark = [&](const std::array<int, 4>& _e, unsigned int _bit) {
            const HH h = d.find_halfedge(p->vertex(_e[0], _e[1]), p->vertex(_e[2], _e[3]));
            ASSERT_TRUE(h.is_valid());
            d.status(d.edge_handle(h)).set_bit(_bit);
        };
        for (const auto& e : c.feature)
            mark(e, STATUS_FEATURE);
        for (const auto& e : c.arc)
            mark(e, DifferentialRounding::ARC_MARK);
        RoundingCollapserChain chain(*p->r);
        int allowed = 0;
        for (HH h : d.voh_range(p->vertex(2, 2)))
            if (chain.rounding.is_collapse_ok(h)) {
                ++allowed;
                EXPECT_NE(d.status(d.edge_handle(h)).bits() & (STATUS_FEATURE | DifferentialRounding::ARC_MARK), 0u);
            }
        EXPECT_EQ(allowed > 0, c.movable);
    }
}

// ------------------------------------------------------------------------------------------- decimation

TEST(RoundingDecimation, ChainKeepsChartsAndLinksAndUndoRestores)
{
    auto p = planar(8, 1.0, 0.2, 7);
    DifferentialRounding& r = *p->r;
    TriMesh& d = p->d();
    // Seams: a few faces re-charted by quarter turns with integer translations.
    for (int f : {5, 40, 77, 100})
        turn_chart(r, FH(f), turn(f % 3 + 1, 3.0, -2.0));
    d.status(p->vertex(3, 3)).set_feature(true);
    const auto faces_before = test::face_triples(d);
    const auto states_before = test::face_states(r);
    {
        RoundingCollapserChain chain(r);
        r.decimate_through(chain.rounding, 20);
        int live = 0;
        for (VH v : d.vertices())
            live += v.is_valid();
        EXPECT_EQ(live, 4 * 8 + 1) << "the boundary and the FEATURE vertex stay, every other vertex goes";
        EXPECT_FALSE(d.status(p->vertex(3, 3)).deleted());
        EXPECT_EQ(test::chart_counts(d, r.uv).flipped + test::chart_counts(d, r.uv).degenerate, 0);
        EXPECT_EQ(test::chart_counts(d, r.uv2).flipped + test::chart_counts(d, r.uv2).degenerate, 0);
        EXPECT_GE(test::worst_link(r), -1e-9);
        while (chain.rounding.undo()) {
        }
    }
    EXPECT_EQ(test::face_triples(d), faces_before);
    EXPECT_EQ(test::chart_counts(d, r.uv).flipped + test::chart_counts(d, r.uv).degenerate, 0);
    EXPECT_EQ(test::chart_counts(d, r.uv2).flipped + test::chart_counts(d, r.uv2).degenerate, 0);
    EXPECT_GE(test::worst_link(r), -1e-9);
    // Faces far from every collapse (none here is untouched by a decimation to 20 of 81 vertices, so only
    // count): the states that did not change are bit for bit the old ones.
    int same = 0;
    for (const auto& [f, s] : test::face_states(r))
        same += states_before.count(f) && states_before.at(f) == s;
    EXPECT_GT(same, 0);
}

// decimate renews its collapser chain as it goes (the undo records of the old one are dropped): the result
// is the one a single chain gives, over more collapses than one chain serves, with seams and a FEATURE
// vertex in the way.
TEST(RoundingDecimation, FreshChainsCollapseAsOneChainWould)
{
    auto seamed = [] {
        auto p = planar(50, 1.0, 0.2, 11);
        for (int f : {17, 400, 1234, 3000, 4321})
            turn_chart(*p->r, FH(f), turn(f % 3 + 1, 2.0, -1.0));
        p->d().status(p->vertex(20, 30)).set_feature(true);
        return p;
    };
    auto renewed = seamed(), single = seamed();
    const std::size_t before = renewed->d().n_vertices();
    renewed->r->decimate(30);
    {
        RoundingCollapserChain chain(*single->r);
        single->r->decimate_through(chain.rounding, 30);
    }
    single->d().garbage_collection();

    const TriMesh &a = renewed->d(), &b = single->d();
    EXPECT_GT(before - a.n_vertices(), 2048u) << "the collapses span more than two chains";
    ASSERT_EQ(a.n_vertices(), b.n_vertices());
    for (VH v : a.vertices())
        EXPECT_EQ(a.point(v), b.point(v));
    EXPECT_EQ(test::face_triples(a), test::face_triples(b));
    EXPECT_TRUE(test::face_states(*renewed->r) == test::face_states(*single->r));
    EXPECT_GE(test::worst_link(*renewed->r), -1e-9);
}

// Compaction after splits (which grow every array by doubling) and a decimation: the same mesh, elements,
// charts, links, marks and property handles, with the arrays at their sizes.
TEST(RoundingDecimation, CompactionKeepsTheMeshAndShrinksItsArrays)
{
    auto p = planar(10, 1.0, 0.2, 5);
    DifferentialRounding& r = *p->r;
    TriMesh& d = p->d();
    const int edges = int(d.n_edges());
    for (int e = 0; e < edges; e += 3) {
        HH h = d.halfedge_handle(EH(e), 0);
        if (!d.face_handle(h).is_valid())
            h = d.halfedge_handle(EH(e), 1);
        r.split_edge(h, 0.5, false);
    }
    d.status(VH(7)).set_bits(d.status(VH(7)).bits() | DifferentialRounding::NODE_MARK);
    r.decimate(60);
    ASSERT_GT(d.property(r.uv).data_vector().capacity(), d.n_halfedges()) << "the splits grew the arrays";

    struct State
    {
        std::vector<Vec3> points;
        std::vector<unsigned int> vertex_bits, edge_bits;
        std::vector<std::array<int, 3>> faces;
        std::map<int, test::FaceState> charts;
        std::vector<TransitionFunction> links;
        std::vector<int> origins;
    };
    const auto state = [&] {
        State s;
        for (VH v : d.vertices()) {
            s.points.push_back(d.point(v));
            s.vertex_bits.push_back(d.status(v).bits());
            s.origins.push_back(d.property(r.orig_vertex, v));
        }
        for (EH e : d.edges())
            s.edge_bits.push_back(d.status(e).bits());
        for (FH f : d.faces())
            s.links.push_back(d.property(r.ref_transition, f));
        s.faces = test::face_triples(d);
        s.charts = test::face_states(r);
        return s;
    };
    const State before = state();
    const TriMesh* address = &d;
    r.compact_decimated_mesh();
    const State after = state();

    EXPECT_EQ(&r.decimated_mesh(), address);
    EXPECT_EQ(after.points, before.points);
    EXPECT_EQ(after.vertex_bits, before.vertex_bits);
    EXPECT_EQ(after.edge_bits, before.edge_bits);
    EXPECT_EQ(after.origins, before.origins);
    EXPECT_EQ(after.faces, before.faces);
    EXPECT_TRUE(after.charts == before.charts);
    ASSERT_EQ(after.links.size(), before.links.size());
    for (std::size_t i = 0; i < after.links.size(); ++i) {
        EXPECT_EQ(after.links[i].rotation, before.links[i].rotation);
        EXPECT_EQ(after.links[i].tu, before.links[i].tu);
        EXPECT_EQ(after.links[i].tv, before.links[i].tv);
    }
    OpenMesh::HPropHandleT<Vec2> by_name;
    ASSERT_TRUE(d.get_property_handle(by_name, "IGM:uv2"));
    EXPECT_EQ(by_name, r.uv2);
    EXPECT_EQ(d.property(r.uv).data_vector().capacity(), d.n_halfedges());
    EXPECT_EQ(d.property(r.ref_face).data_vector().capacity(), d.n_faces());
}

// Decimation and flips alternate until a flip pass finds nothing: the result has no flippable edge and
// reaches the target (the grid's boundary corners are its only kept vertices).
TEST(RoundingDecimation, DecimateAndFlipEndsDelaunay)
{
    auto p = planar(6, 1.0, 0.3, 3);
    DifferentialRounding& r = *p->r;
    r.decimate_and_flip(12);
    EXPECT_EQ(p->d().n_vertices(), 24u) << "only the boundary stays";
    EXPECT_TRUE(test::flippable_edges(r, DifferentialRounding::ARC_MARK).empty());
    EXPECT_EQ(test::chart_counts(p->d(), r.uv).flipped + test::chart_counts(p->d(), r.uv).degenerate, 0);
    EXPECT_GE(test::worst_link(r), -1e-9);
}

// The complexity checksum of the preserving decimation: recorded in modes 2 and 3 above 256 vertices only.
TEST(RoundingDecimation, ComplexityChecksumNeedsModeTwoOrThreeAndMoreThan256Vertices)
{
    struct Case
    {
        int n, mode;
        bool recorded;
    };
    for (const Case& c : {Case {15, 2, false}, Case {16, 3, true}, Case {16, 1, false}, Case {17, 2, true}}) {
        SCOPED_TRACE(c.n);
        auto p = planar(c.n, 1.0, 0.1, 4);
        DifferentialRounding& r = *p->r;
        const std::vector<std::string> lines = test::checksum_lines(
            [&] {
                // The chain of mode 1 (no frame-field collapser on this fixture), the checksum rule of the mode.
                RoundingCollapserChain chain(r);
                r.mode = c.mode;
                r.decimate_preserving_original_mesh(chain.rounding, chain.uv);
            },
            "FFR::decimated-mesh-complexity-increase");
        EXPECT_EQ(p->d().n_vertices(), p->mesh.n_vertices()) << "every vertex is an input vertex";
        ASSERT_EQ(lines.size(), c.recorded ? 1u : 0u);
        if (c.recorded) {
            EXPECT_EQ(lines[0], "    FFR::decimated-mesh-complexity-increase: 0.00%");
        }
    }
}

// ---------------------------------------------------------------------------------------------- flips

TEST(RoundingFlips, NoFlippableEdgeIsLeftInEitherChart)
{
    struct Case
    {
        const char* name;
        double amount;
        bool seams;
        bool arc;
    };
    for (const Case& c : {Case {"jittered", 0.35, false, false}, Case {"jittered with seams", 0.35, true, false},
                          Case {"arc-marked diagonal", 0.35, false, true}}) {
        SCOPED_TRACE(c.name);
        auto p = planar(6, 1.0, c.amount, 11);
        DifferentialRounding& r = *p->r;
        TriMesh& d = p->d();
        if (c.seams)
            for (int f = 0; f < int(d.n_faces()); f += 5)
                turn_chart(r, FH(f), turn(f % 4, double(f % 3), 1.0));
        const std::vector<int> wanted = test::flippable_edges(r, DifferentialRounding::ARC_MARK);
        ASSERT_FALSE(wanted.empty());
        EH marked;
        if (c.arc) {
            marked = EH(wanted.front());
            d.status(marked).set_bit(DifferentialRounding::ARC_MARK);
        }
        const VH a = marked.is_valid() ? d.to_vertex_handle(d.halfedge_handle(marked, 0)) : VH();
        const VH b = marked.is_valid() ? d.from_vertex_handle(d.halfedge_handle(marked, 0)) : VH();
        const int flips = r.flip_pass();
        EXPECT_GT(flips, 0);
        EXPECT_TRUE(test::flippable_edges(r, DifferentialRounding::ARC_MARK).empty());
        EXPECT_EQ(test::chart_counts(d, r.uv).flipped + test::chart_counts(d, r.uv).degenerate, 0);
        EXPECT_EQ(test::chart_counts(d, r.uv2).flipped + test::chart_counts(d, r.uv2).degenerate, 0);
        EXPECT_GE(test::worst_link(r), -1e-9);
        if (c.arc) {
            EXPECT_TRUE(d.find_halfedge(b, a).is_valid()) << "the arc-marked edge stays";
        }
    }
}

TEST(RoundingFlips, ModesTwoAndThreeFlipNothing)
{
    for (int mode : {2, 3}) {
        auto p = planar(5, 1.0, 0.35, 5);
        DifferentialRounding& r = *p->r;
        ASSERT_FALSE(test::flippable_edges(r, DifferentialRounding::ARC_MARK).empty());
        r.mode = mode;
        const auto before = test::face_states(r);
        const auto triples = test::face_triples(p->d());
        EXPECT_EQ(r.flip_pass(), 0);
        EXPECT_EQ(test::face_states(r), before);
        EXPECT_EQ(test::face_triples(p->d()), triples);
    }
}

// ------------------------------------------------------------------------------------------ coarsening

// A 2 x 2 patch layout over an 8 x 8 grid: nodes at the grid points (4i, 4j), arcs along the grid lines.
struct GridLayout
{
    TMesh t;
    std::vector<int> node_of; // grid vertex -> node
};

GridLayout grid_layout(Planar& _p, bool _broken_arc)
{
    GridLayout g;
    TriMesh& d = _p.d();
    g.node_of.assign(d.n_vertices(), -1);
    std::map<std::pair<int, int>, int> nodes;
    for (int j = 0; j <= 8; j += 4)
        for (int i = 0; i <= 8; i += 4) {
            const int n = g.t.add_node(-1);
            g.t.set_node_vertex(n, _p.vertex(i, j).idx());
            nodes[{i, j}] = n;
        }
    auto arc = [&](int _i0, int _j0, int _i1, int _j1, int _steps) {
        const int e = g.t.add_edge(nodes[{_i0, _j0}], nodes[{_i1, _j1}], -1);
        std::vector<int> forward, backward;
        const int di = (_i1 - _i0) / 4, dj = (_j1 - _j0) / 4;
        for (int s = 0; s < _steps; ++s) {
            const VH a = _p.vertex(_i0 + s * di, _j0 + s * dj), b = _p.vertex(_i0 + (s + 1) * di, _j0 + (s + 1) * dj);
            forward.push_back(d.find_halfedge(a, b).idx());
        }
        for (auto it = forward.rbegin(); it != forward.rend(); ++it)
            backward.push_back(d.opposite_halfedge_handle(HH(*it)).idx());
        g.t.set_halfedge_path(2 * e, forward);
        g.t.set_halfedge_path(2 * e + 1, backward);
    };
    for (int j = 0; j <= 8; j += 4)
        for (int i = 0; i < 8; i += 4)
            arc(i, j, i + 4, j, 4);
    for (int i = 0; i <= 8; i += 4)
        for (int j = 0; j < 8; j += 4)
            arc(i, j, i, j + 4, (_broken_arc && i == 4 && j == 0) ? 2 : 4);
    return g;
}

TEST(RoundingCoarsening, KeepsNodesAndRebuildsArcPaths)
{
    auto p = planar(8, 1.0, 0.1, 2);
    DifferentialRounding& r = *p->r;
    TriMesh& d = p->d();
    GridLayout g = grid_layout(*p, false);
    std::vector<Vec3> node_points;
    for (int n : g.t.nodes())
        node_points.push_back(d.point(VH(g.t.vertex(n))));
    r.coarsen_layout_mesh(g.t);
    EXPECT_LT(d.n_vertices(), 81u);
    for (int n : g.t.nodes()) {
        const int v = g.t.vertex(n);
        ASSERT_GE(v, 0);
        EXPECT_EQ(d.property(r.node, VH(v)).idx, n);
        EXPECT_EQ(d.point(VH(v)), node_points[std::size_t(n)]);
        EXPECT_FALSE(d.status(VH(v)).bits() & DifferentialRounding::NODE_MARK);
    }
    for (int h : g.t.halfedges()) {
        const std::vector<int>& path = g.t.path(h);
        ASSERT_FALSE(path.empty());
        EXPECT_EQ(d.from_vertex_handle(HH(path.front())).idx(), g.t.vertex(g.t.from_node(h)));
        EXPECT_EQ(d.to_vertex_handle(HH(path.back())).idx(), g.t.vertex(g.t.to_node(h)));
        // Along the arc: consecutive, labelled with the arc, on the grid line between its nodes.
        const Vec3 a = d.point(VH(g.t.vertex(g.t.from_node(h)))), b = d.point(VH(g.t.vertex(g.t.to_node(h))));
        const int axis = std::fabs(a[0] - b[0]) < 1e-9 ? 0 : 1;
        for (std::size_t i = 0; i < path.size(); ++i) {
            const HH k(path[i]);
            EXPECT_EQ(d.property(r.halfarc, k).idx, h);
            if (i > 0) {
                EXPECT_EQ(d.from_vertex_handle(k), d.to_vertex_handle(HH(path[i - 1])));
            }
            EXPECT_EQ(d.point(d.to_vertex_handle(k))[axis], a[axis]);
            EXPECT_FALSE(d.status(d.edge_handle(k)).bits() & DifferentialRounding::ARC_MARK);
        }
    }
}

TEST(RoundingCoarsening, AnArcThatEndsBetweenNodesIsAnError)
{
    auto p = planar(8);
    GridLayout g = grid_layout(*p, true);
    EXPECT_THROW(p->r->coarsen_layout_mesh(g.t), Error);
}

// ------------------------------------------------------------------------------------ final optimisation

// The shape of the barrier problem: one triangle per face over its "hp_matidx" pairs, started at "IGM:uv";
// its target is the "IGM:uv2" triangle in mode 1 and, in modes 2 and 3, the 3D triangle measured along the
// frame (orthonormal on a flat grid: the target is congruent to the 3D triangle, scaled by grid unit and
// edge length).
TEST(RoundingFinal, BarrierProblemShape)
{
    for (int mode : {1, 2}) {
        SCOPED_TRACE(mode);
        auto p = planar(3, 1.0, 0.2, 6);
        DifferentialRounding& r = *p->r;
        r.mode = mode;
        r.build_decimated_mesh(); // the frame-field route's copy carries the field
        TriMesh& d = p->d();
        r.scale = 2.0;
        r.rechart_along_spanning_tree();
        r.update_matidx();
        IGMProblem problem(r.problem_mode, 0x40007);
        r.setup_barrier_problem(problem, true);
        ASSERT_EQ(problem.triangles.size(), d.n_faces());
        EXPECT_TRUE(problem.transitions.empty() && problem.coordinate_equalities.empty());
        std::size_t t = 0;
        for (FH f : d.faces()) {
            int i = 0;
            for (HH h : d.fh_range(f)) {
                const int k = problem.triangles[t][std::size_t(i)];
                EXPECT_EQ(k, d.property(r.matidx, h));
                EXPECT_EQ(Vec2(problem.x[std::size_t(2 * k)], problem.x[std::size_t(2 * k + 1)]), d.property(r.uv, h));
                if (mode == 1) {
                    EXPECT_EQ(problem.corner_positions[t][std::size_t(i)], d.property(r.uv2, h));
                }
                ++i;
            }
            if (mode == 2) {
                const auto& q = problem.corner_positions[t];
                const HH h = d.halfedge_handle(f);
                const Vec3 p0 = d.point(d.to_vertex_handle(h));
                const Vec3 e1 = d.point(d.to_vertex_handle(d.next_halfedge_handle(h))) - p0;
                const Vec3 e2 = d.point(d.to_vertex_handle(d.prev_halfedge_handle(h))) - p0;
                EXPECT_NEAR((q[1] - q[0]).norm(), e1.norm() / 2.0, 1e-12);
                EXPECT_NEAR((q[2] - q[0]).norm(), e2.norm() / 2.0, 1e-12);
                EXPECT_NEAR((q[2] - q[1]).norm(), (e2 - e1).norm() / 2.0, 1e-12);
            }
            ++t;
        }
    }
}

// A rounding that records the barrier weights it solves with; with `fail_first` its first solve ends with a
// triangle turned over (the next solve starts from the UVs as they were).
struct RecordingRounding : DifferentialRounding
{
    using DifferentialRounding::DifferentialRounding;
    std::vector<double> weights;
    bool fail_first = false;
    std::vector<Vec2> saved;
    double solve_barrier(double _w) override
    {
        weights.push_back(_w);
        TriMesh& d = decimated_mesh();
        if (fail_first && weights.size() == 1) {
            saved = d.property(uv).data_vector();
            const HH h = d.halfedge_handle(FH(0));
            std::swap(d.property(uv, h), d.property(uv, d.next_halfedge_handle(h)));
            return 0.0;
        }
        if (!saved.empty()) {
            d.property(uv).data_vector() = saved;
            saved.clear();
        }
        return DifferentialRounding::solve_barrier(_w);
    }
};

RecordingRounding& recording(Planar& _p) { return static_cast<RecordingRounding&>(*_p.r); }

// A grid of side 4 whose relaxed map (the input's "IGM:uv", so "IGM:uv2") is jittered, rounded back onto
// the integer grid in "IGM:uv" with integer transitions on; the four corners of the grid are FEATURE.
std::unique_ptr<Planar> integer_grid(int _n)
{
    auto p = planar<RecordingRounding>(_n, 4.0, 0.1, 9);
    DifferentialRounding& r = *p->r;
    TriMesh& d = p->d();
    r.integer_transitions = true;
    for (HH h : d.halfedges())
        if (d.face_handle(h).is_valid()) {
            const Vec3 q = d.point(d.to_vertex_handle(h));
            d.property(r.uv, h) = Vec2(q[0], q[1]);
        }
    for (int i : {0, _n})
        for (int j : {0, _n})
            d.status(p->vertex(i, j)).set_feature(true);
    return p;
}

TEST(RoundingFinal, StaysPositiveAndKeepsFixedCorners)
{
    auto p = integer_grid(4);
    RecordingRounding& r = recording(*p);
    TriMesh& d = p->d();
    r.pass_limit = 3;
    std::map<int, Vec2> fixed;
    for (VH v : d.vertices())
        if (d.status(v).feature()) {
            const HH g = d.opposite_halfedge_handle(d.halfedge_handle(v));
            fixed[v.idx()] = d.property(r.uv, g);
        }
    ASSERT_EQ(fixed.size(), 4u);
    const Vec2 start = d.property(r.uv, d.halfedge_handle(FH(7)));
    r.final_optimize_adaptive_barrier();
    ASSERT_FALSE(r.weights.empty());
    EXPECT_EQ(r.weights.front(), 0.01);
    std::unique_ptr<Map> map(make_rounding_map(r, 1));
    EXPECT_TRUE(map->is_positively_oriented());
    EXPECT_EQ(test::chart_counts(d, r.uv).flipped + test::chart_counts(d, r.uv).degenerate, 0);
    for (const auto& [v, w] : fixed) {
        const HH g = d.opposite_halfedge_handle(d.halfedge_handle(VH(v)));
        EXPECT_EQ(d.property(r.uv, g), w);
        for (HH k : d.vih_range(VH(v)))
            if (d.face_handle(k).is_valid()) {
                EXPECT_LE((d.property(r.uv, k) - w).norm(), 1e-9);
            }
    }
    EXPECT_GT((d.property(r.uv, d.halfedge_handle(FH(7))) - start).norm(), 1e-6) << "the solve moved the map";
    EXPECT_GE(test::worst_link(r), -1e-9);
}

TEST(RoundingFinal, AFailedWeightIsRaisedAndKeptForTheNextPass)
{
    auto p = integer_grid(4);
    RecordingRounding& r = recording(*p);
    r.fail_first = true;
    r.pass_limit = 2;
    r.max_angle_deviation = 1e-6; // every warped edge counts as distorted
    r.min_length_ratio = 1.0;
    const std::size_t vertices = p->d().n_vertices();
    r.final_optimize_adaptive_barrier();
    EXPECT_GT(p->d().n_vertices(), vertices) << "the first pass refined";
    EXPECT_EQ(r.weights, (std::vector<double> {0.01, 10.0, 10.0}));
}

TEST(RoundingFinal, VertexLimitStopsAfterTheFirstPass)
{
    auto p = integer_grid(4);
    RecordingRounding& r = recording(*p);
    r.max_angle_deviation = 1e-6;
    r.vertex_limit = 0;
    const std::size_t vertices = p->d().n_vertices();
    r.final_optimize_adaptive_barrier();
    EXPECT_EQ(r.weights.size(), 1u);
    EXPECT_EQ(p->d().n_vertices(), vertices);
}

TEST(RoundingFinal, UnsatisfiableFixedCornersTryFiveWeights)
{
    auto p = integer_grid(2);
    RecordingRounding& r = recording(*p);
    TriMesh& d = p->d();
    // The three corners of the face at the grid's centre made FEATURE and moved onto one line (every
    // corner of each vertex moved alike, so the charts stay consistent).
    const FH f = d.face_handle(d.find_halfedge(p->vertex(1, 1), p->vertex(2, 1)));
    ASSERT_TRUE(f.is_valid());
    const Vec2 line[3] = {Vec2(4.0, 4.0), Vec2(6.0, 4.0), Vec2(8.0, 4.0)};
    int i = 0;
    for (VH v : d.fv_range(f)) {
        d.status(v).set_feature(true);
        const Vec2 q = line[i++];
        for (HH k : d.vih_range(v))
            if (d.face_handle(k).is_valid())
                d.property(r.uv, k) = q;
    }
    EXPECT_THROW(r.final_optimize_adaptive_barrier(), Error);
    EXPECT_EQ(r.weights, (std::vector<double> {0.01, 10.0, 1e4, 1e7, 1e10}));
}

} // namespace
} // namespace IGM
