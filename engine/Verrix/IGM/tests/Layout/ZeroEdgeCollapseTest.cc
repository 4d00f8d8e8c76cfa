// Zero-length edge collapse on small grid layouts: which cluster moves (sizes, singular and feature nodes,
// the boundary, relaxed mode), the halfedge that keeps its geometry, a cluster with nothing else bound, the
// relaxed merge of two clusters on one vertex, and the whole pass on a layout with a column of zero width.
#include "Verrix/IGM/Core/IGMError.hh"
#include "Verrix/IGM/Layout/TMeshSimplification.hh"

#include "LayoutCleanup.hh"
#include "SimplificationFixtures.hh"

#include <gtest/gtest.h>

#include <array>
#include <cmath>

namespace IGM {
namespace {

using test::GridLayout;
using test::PatchLoop;

// 3 x 3 patches over the grid lines x, y in {0, 3, 4, 7}; node (i, j) = 4 j + i. The edges from column 1 to
// column 2 (x = 3 to x = 4) get integer length 0, so the middle column of patches has width 0.
GridLayout zero_column_layout(const std::vector<int>& _singular = {})
{
    const int xs[4] = {0, 3, 4, 7};
    std::vector<test::GridPoint> nodes;
    for (int j = 0; j < 4; ++j)
        for (int i = 0; i < 4; ++i)
            nodes.push_back({xs[i], xs[j]});
    std::vector<PatchLoop> patches;
    for (int j = 0; j < 3; ++j)
        for (int i = 0; i < 3; ++i)
            patches.push_back({{4 * j + i, 4 * j + i + 1, 4 * j + i + 5, 4 * j + i + 4}});
    GridLayout g = test::make_grid_layout(7, 7, nodes, patches, {}, _singular);
    for (int j = 0; j < 4; ++j)
        g.t->set_integer_length(TMesh::edge_of(g.halfedge(4 * j + 1, 4 * j + 2)), 0);
    // The boundary turns only at the square's corners.
    for (int h = 0; h < g.t->n_halfedges(); ++h)
        if (g.t->boundary(h)) {
            const int n = g.t->to_node(h);
            g.t->set_corner(h, n == 0 || n == 3 || n == 12 || n == 15);
        }
    return g;
}

// The mesh vertex a node sits on.
int vertex_of(const GridLayout& _g, int _n) { return _g.t->node_progenitor(_n).index(); }

TEST(ZeroEdgeCollapse, TheMovingCluster)
{
    enum Mover { EVEN_START, ODD_START, NONE };
    struct Case
    {
        const char* what;
        std::pair<int, int> edge;  // the zero-length edge's nodes
        std::vector<int> singular; // singular nodes
        bool feature_even_start;   // the node-feature flag on the even halfedge's start
        bool relaxed;
        Mover mover;               // which end moves onto the other (NONE: the edge stays bound)
    };
    // Nodes 5 and 6 (interior) have three bound edges each besides the zero-length one; node 1 (boundary) two.
    // Edge 5-6 runs from 6 to 5, edges 1-2 and 1-5 from node 1.
    const Case cases[] = {
        {"equal clusters: the one at the even halfedge's start", {5, 6}, {}, false, true, EVEN_START},
        {"strict: a singular cluster stays, the other moves", {5, 6}, {6}, false, false, ODD_START},
        {"strict: both singular, nothing moves", {5, 6}, {5, 6}, false, false, NONE},
        {"relaxed: both singular, the first choice moves", {5, 6}, {5, 6}, false, true, EVEN_START},
        {"a feature node off a feature edge stays", {5, 6}, {}, true, true, ODD_START},
        {"boundary clusters move along the boundary", {1, 2}, {}, false, true, EVEN_START},
        {"the smaller boundary cluster does not move inward", {1, 5}, {}, false, true, ODD_START},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        GridLayout g = zero_column_layout(c.singular);
        const int e = TMesh::edge_of(g.halfedge(c.edge.first, c.edge.second));
        const int even_start = g.t->from_node(2 * e), odd_start = g.t->to_node(2 * e);
        g.t->set_integer_length(e, 0);
        if (c.feature_even_start)
            g.t->set_node_feature(even_start, true);
        test::Simplifier run(g);
        TMeshSimplification strict(g.mesh, *g.t, run.caller, true, false);
        TMeshSimplification& s = c.relaxed ? run.s : strict;
        const int v_even = vertex_of(g, even_start), v_odd = vertex_of(g, odd_start);
        s.collapse_zero_edge(e);
        if (c.mover == NONE) {
            EXPECT_FALSE(g.t->path(2 * e).empty());
            EXPECT_EQ(vertex_of(g, even_start), v_even);
            EXPECT_EQ(vertex_of(g, odd_start), v_odd);
            continue;
        }
        const int mover = c.mover == EVEN_START ? even_start : odd_start;
        const int stayer = c.mover == EVEN_START ? odd_start : even_start;
        const int target = c.mover == EVEN_START ? v_odd : v_even;
        EXPECT_TRUE(g.t->path(2 * e).empty());
        EXPECT_EQ(vertex_of(g, mover), target);
        EXPECT_EQ(vertex_of(g, stayer), target);
        EXPECT_EQ(g.t->singular(mover), g.t->singular(stayer));
        // Every other edge at the moved node now ends on the stayer's vertex, along a valid path.
        EXPECT_TRUE(g.t->check_paths(g.mesh, true));
        const int start = g.t->out_halfedge(mover);
        int h = start;
        do {
            if (TMesh::edge_of(h) != e) {
                ASSERT_FALSE(g.t->path(h).empty());
                EXPECT_EQ(g.mesh.from_vertex_handle(HH(g.t->path(h).front())).idx(), target);
            }
            h = g.t->next(TMesh::opposite(h));
        } while (h != start);
    }
}

TEST(ZeroEdgeCollapse, AFeatureEdgeKeepsItsGeometryAndTheOthersAreRerouted)
{
    GridLayout g = zero_column_layout();
    const int e = TMesh::edge_of(g.halfedge(5, 6));
    const int up = g.halfedge(10, 6), right = g.halfedge(7, 6), down = g.halfedge(2, 6);
    g.t->set_feature(TMesh::edge_of(up), true);
    std::vector<int> expected = g.t->path(up);
    const std::vector<int> collapsed = g.t->path(g.halfedge(6, 5));
    expected.insert(expected.end(), collapsed.begin(), collapsed.end());
    // The feature curve runs on through the zero-length edge.
    for (int m : expected)
        g.mesh.status(g.mesh.edge_handle(HH(m))).set_feature(true);
    test::Simplifier run(g);
    run.s.collapse_zero_edge(e);
    EXPECT_EQ(g.t->path(up), expected);
    // Node 6 (the even halfedge's start) moves onto node 5 at (3, 3).
    const int target = g.vertex({3, 3});
    for (int h : {right, down}) {
        ASSERT_FALSE(g.t->path(h).empty());
        EXPECT_EQ(g.mesh.to_vertex_handle(HH(g.t->path(h).back())).idx(), target);
    }
    EXPECT_TRUE(g.t->check_paths(g.mesh, true));
}

TEST(ZeroEdgeCollapse, AClusterWithNothingElseBoundOnlyLosesThePath)
{
    // A dead-end stub from (2,0) up to (2,2) inside one patch, of integer length 0.
    GridLayout g = test::make_grid_layout(4, 4, {{0, 0}, {2, 0}, {2, 2}, {4, 0}, {4, 4}, {0, 4}}, {{{0, 1, 2, 1, 3, 4, 5}, {1}}});
    const int e = TMesh::edge_of(g.halfedge(1, 2));
    g.t->set_integer_length(e, 0);
    std::vector<std::vector<int>> paths;
    for (int h = 0; h < g.t->n_halfedges(); ++h)
        paths.push_back(g.t->path(h));
    test::Simplifier run(g);
    run.s.collapse_zero_edge(e);
    EXPECT_TRUE(g.t->path(2 * e).empty());
    EXPECT_EQ(vertex_of(g, 2), g.vertex({2, 0}));
    for (int h = 0; h < g.t->n_halfedges(); ++h)
        if (TMesh::edge_of(h) != e) {
            EXPECT_EQ(g.t->path(h), paths[h]) << h;
        }
}

TEST(ZeroEdgeCollapse, RelaxedMergeOnOneVertexOnlyClearsPaths)
{
    // The middle bottom patch's edges all of length 0, its sides other than 5-6 unbound, and node 6 already on
    // node 5's vertex: the merge clears the one path and moves nothing else.
    GridLayout g = zero_column_layout({6});
    const int e = TMesh::edge_of(g.halfedge(5, 6));
    for (auto [a, b] : {std::pair {6, 10}, std::pair {10, 9}, std::pair {9, 5}}) {
        const int h = g.halfedge(a, b);
        g.t->set_integer_length(TMesh::edge_of(h), 0);
        g.t->clear_edge_path(h);
    }
    const MappedProgenitor same = MappedProgenitor::from_vertex(vertex_of(g, 5), &g.mesh);
    g.t->set_node_progenitor(6, same);
    std::vector<std::vector<int>> paths;
    for (int h = 0; h < g.t->n_halfedges(); ++h)
        paths.push_back(g.t->path(h));
    test::Simplifier run(g);
    run.s.collapse_zero_edge(e);
    EXPECT_TRUE(g.t->path(2 * e).empty());
    for (int h = 0; h < g.t->n_halfedges(); ++h)
        if (TMesh::edge_of(h) != e) {
            EXPECT_EQ(g.t->path(h), paths[h]) << h;
        }
    // The cluster {5, 6, 9, 10} takes the end node's vertex, singular flag and progenitor.
    const int end = g.t->to_node(2 * e);
    for (int n : {5, 6, 9, 10}) {
        EXPECT_EQ(vertex_of(g, n), vertex_of(g, end)) << n;
        EXPECT_EQ(g.t->singular(n), g.t->singular(end)) << n;
        EXPECT_EQ(g.t->node_progenitor(n).kind, 1) << n;
    }
}

TEST(ZeroEdgeCollapse, AColumnOfZeroWidthIsContracted)
{
    struct Case
    {
        const char* what;
        std::vector<int> singular;
        std::array<int, 3> counts; // live nodes, edges, patches afterwards
    };
    const Case cases[] = {
        // The valence-two step first removes the vertical edges beside the zero-length ones (whole sides of
        // both their patches), so each row becomes one patch of width 6; the zero-length edges then collapse.
        {"rows merged first", {}, {12, 14, 3}},
        // Singular ends keep the vertical edges: the middle column's digons are aligned and contracted, their
        // two long sides becoming one edge.
        {"middle column contracted", {5, 6, 9, 10}, {12, 17, 6}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        GridLayout g = zero_column_layout(c.singular);
        test::Simplifier run(g);
        run.s.new_collapse_zero_edges();
        EXPECT_EQ(test::cleaned_layout_errors(g.mesh, *g.t, 1), "");
        EXPECT_EQ(test::layout_counts(*g.t), c.counts);
        EXPECT_EQ(g.t->integer_area(), 6.0 * 7.0);
    }
}

// A torus of n x n grid squares (vertex (i, j) = n j + i, around the tube in j) whose layout is a column and a
// row of zero width beside one n-1 x n-1 patch: nodes P (0, 0), Q (1, 0), P' (0, 1), Q' (1, 1); P-Q, P-P' and
// Q-Q' have integer length 0, the u-loops Q -> P and Q' -> P' and the v-loops P' -> P and Q' -> Q have n - 1.
// P and Q are crossings, P' and Q' T-junctions on the column's sides. Once the zero-length edges collapse all
// four nodes are one, and each long edge runs from that node around the torus back to it.
GridLayout zero_strips_on_torus(int _n)
{
    GridLayout g;
    g.n = _n;
    make_status(g.mesh);
    auto vertex = [&](int _i, int _j) { return VH(((_j + _n) % _n) * _n + (_i + _n) % _n); };
    for (int j = 0; j < _n; ++j)
        for (int i = 0; i < _n; ++i) {
            const double a = 2.0 * M_PI * i / _n, b = 2.0 * M_PI * j / _n;
            g.mesh.add_vertex(Vec3((3.0 + std::cos(b)) * std::cos(a), (3.0 + std::cos(b)) * std::sin(a), std::sin(b)));
        }
    {
        UVAccessor uv(g.mesh, "IGM:uv");
        auto face = [&](std::array<std::pair<int, int>, 3> _c) {
            const FH f = g.mesh.add_face(vertex(_c[0].first, _c[0].second), vertex(_c[1].first, _c[1].second),
                                         vertex(_c[2].first, _c[2].second));
            // Each triangle's corners take its own unwrapped grid coordinates.
            for (HH h : g.mesh.fh_range(f))
                for (const auto& [i, j] : _c)
                    if (g.mesh.to_vertex_handle(h) == vertex(i, j))
                        uv.uv_ref(h) = Vec2(i, j);
        };
        for (int j = 0; j < _n; ++j)
            for (int i = 0; i < _n; ++i) {
                face({{{i, j}, {i + 1, j}, {i + 1, j + 1}}});
                face({{{i, j}, {i + 1, j + 1}, {i, j + 1}}});
            }
    }
    g.t = std::make_unique<MappedTMesh>(g.mesh);
    TMesh& t = *g.t;
    const int P = g.t->add_vertex_node(vertex(0, 0).idx()), Q = g.t->add_vertex_node(vertex(1, 0).idx());
    const int P1 = g.t->add_vertex_node(vertex(0, 1).idx()), Q1 = g.t->add_vertex_node(vertex(1, 1).idx());
    // Singular P and P' keep the valence-two step from merging the row and the big patch across the u-loops.
    t.set_singular(P, true);
    t.set_singular(P1, true);
    // An edge from node `_from` along the grid by (di, dj) for `_steps` squares.
    auto edge = [&](int _from, int _to, std::pair<int, int> _start, int _di, int _dj, int _steps, int _length) {
        const int e = t.add_edge(_from, _to, -1);
        std::vector<int> path;
        for (int k = 0; k < _steps; ++k) {
            const int i = _start.first + k * _di, j = _start.second + k * _dj;
            path.push_back(g.mesh.find_halfedge(vertex(i, j), vertex(i + _di, j + _dj)).idx());
        }
        g.t->set_halfedge_path(2 * e, path);
        t.set_integer_length(e, _length);
        t.set_length(e, double(_steps));
        return 2 * e;
    };
    const int m = _n - 1;
    const int a = edge(P, Q, {0, 0}, 1, 0, 1, 0), p0 = edge(P, P1, {0, 0}, 0, 1, 1, 0), q0 = edge(Q, Q1, {1, 0}, 0, 1, 1, 0);
    const int u0 = edge(Q, P, {1, 0}, 1, 0, m, m), u1 = edge(Q1, P1, {1, 1}, 1, 0, m, m);
    const int p1 = edge(P1, P, {0, 1}, 0, 1, m, m), q1 = edge(Q1, Q, {1, 1}, 0, 1, m, m);
    auto o = [](int _h) { return TMesh::opposite(_h); };
    // Patch loops counter-clockwise in (i, j), each halfedge with its corner flag.
    const std::vector<std::vector<std::pair<int, int>>> loops = {
        {{a, 1}, {q0, 0}, {q1, 1}, {o(a), 1}, {o(p1), 0}, {o(p0), 1}}, // the column
        {{u0, 1}, {p0, 1}, {o(u1), 1}, {o(q0), 1}},                    // the row
        {{u1, 1}, {p1, 1}, {o(u0), 1}, {o(q1), 1}},                    // the big patch
    };
    for (const auto& loop : loops)
        for (size_t k = 0; k < loop.size(); ++k) {
            t.link(loop[k].first, loop[(k + 1) % loop.size()].first);
            t.set_corner(loop[k].first, loop[k].second);
        }
    g.t->update_directions();
    t.update_faces();
    return g;
}

TEST(ZeroEdgeCollapse, EdgesAroundATorusStayClosedLoops)
{
    {
        // Collapsing Q' onto the others re-routes an edge whose far end is already on their vertex: it closes
        // through its two patches instead of losing its path.
        GridLayout g = zero_strips_on_torus(6);
        test::Simplifier run(g);
        run.s.collapse_zero_edges();
        EXPECT_TRUE(g.t->check_paths(g.mesh, true));
        const int v = vertex_of(g, 0);
        UVAccessor uv(g.mesh, "IGM:uv");
        for (int e = 0; e < g.t->n_edges(); ++e) {
            const std::vector<int>& path = g.t->path(2 * e);
            if (g.t->integer_length(e) == 0) {
                EXPECT_TRUE(path.empty()) << e;
                continue;
            }
            ASSERT_FALSE(path.empty()) << e;
            EXPECT_EQ(g.mesh.from_vertex_handle(HH(path.front())).idx(), v) << e;
            EXPECT_EQ(g.mesh.to_vertex_handle(HH(path.back())).idx(), v) << e;
            // Around the torus, not a loop that could be pulled tight: the grid steps (each in its triangle's
            // chart) add up to whole turns, at least one.
            Vec2 turn(0.0, 0.0);
            for (int x : path)
                turn += uv.uv_ref(HH(x)) - uv.uv_ref(g.mesh.prev_halfedge_handle(HH(x)));
            EXPECT_EQ(std::fmod(turn[0], 6.0), 0.0) << e;
            EXPECT_EQ(std::fmod(turn[1], 6.0), 0.0) << e;
            EXPECT_NE(turn.norm(), 0.0) << e;
        }
    }
    // The whole pass leaves the torus as one node, a u-loop, a v-loop and one 5 x 5 patch.
    GridLayout g = zero_strips_on_torus(6);
    test::Simplifier run(g);
    run.s.new_collapse_zero_edges();
    EXPECT_EQ(test::cleaned_layout_errors(g.mesh, *g.t, 0), "");
    EXPECT_EQ(test::layout_counts(*g.t), (std::array<int, 3> {1, 2, 1}));
    EXPECT_EQ(g.t->integer_area(), 25.0);
    // The two loops cut the torus into one disk: every triangle lies in the one patch.
    ASSERT_NO_THROW(g.t->build_patch_property(g.mesh));
}

TEST(ZeroEdgeCollapse, AZeroEdgeThatCannotMoveRaises)
{
    // Strict mode with both ends singular: the edge stays bound and the final check fails.
    GridLayout g = zero_column_layout({5, 6});
    test::Simplifier run(g);
    TMeshSimplification strict(g.mesh, *g.t, run.caller, true, false);
    EXPECT_THROW(strict.collapse_zero_edges(), Error);
}

} // namespace
} // namespace IGM
