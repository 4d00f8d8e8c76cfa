// Zero-length edge collapse on small grid layouts: which cluster moves (sizes, singular and feature nodes,
// the boundary, relaxed mode), the halfedge that keeps its geometry, a cluster with nothing else bound, the
// relaxed merge of two clusters on one vertex, and the whole pass on a layout with a column of zero width.
#include "Verrix/IGM/IGMError.hh"
#include "Verrix/IGM/TMeshSimplification.hh"

#include "LayoutCleanup.hh"
#include "SimplificationFixtures.hh"

#include <gtest/gtest.h>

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
