// Node relocation on small grid layouts: an interior node moves to the inner vertex nearest the weighted mean
// of its neighbours on the region's disk and its edges are traced again without crossing; a node with a
// patch twice around it is refused.
#include "Verrix/IGM/Core/IGMError.hh"
#include "Verrix/IGM/Layout/TMeshSimplification.hh"

#include "SimplificationFixtures.hh"

#include <gtest/gtest.h>

#include <cmath>

namespace IGM {
namespace {

using test::GridLayout;
using test::GridPoint;

// A 16 x 16 square (corners 0 .. 3) around node 8 at (6, 6) with edges to (6, 0), (16, 6), (6, 16) and (0, 6)
// (nodes 4 .. 7). Without the edge down, one bottom patch runs under the node, which then has valence 3.
GridLayout star(bool _down)
{
    std::vector<GridPoint> nodes = {{0, 0}, {16, 0}, {16, 16}, {0, 16}, {6, 0}, {16, 6}, {6, 16}, {0, 6}, {6, 6}};
    std::vector<test::PatchLoop> patches;
    if (_down)
        patches = {{{0, 4, 8, 7}}, {{4, 1, 5, 8}}, {{8, 5, 2, 6}}, {{7, 8, 6, 3}}};
    else
        patches = {{{0, 4, 1, 5, 8, 7}, {4, 8}}, {{8, 5, 2, 6}}, {{7, 8, 6, 3}}};
    GridLayout g = test::make_grid_layout(16, 16, nodes, patches, {8});
    // Every edge one row: each patch side one edge long (the valence-3 bottom patch two against two).
    for (int e = 0; e < g.t->n_edges(); ++e)
        g.t->set_integer_length(e, 1);
    return g;
}

Vec3 position(const GridLayout& _g, int _n) { return _g.mesh.point(VH(_g.t->vertex(_n))); }

TEST(NodeRelocation, MovesTowardsTheWeightedCentreAndRetracesItsEdges)
{
    struct Case
    {
        const char* what;
        bool down;       // valence 4 (else 3)
        int left_length; // integer length of the edge to (0, 3)
    };
    const Case cases[] = {{"valence 4", true, 1}, {"valence 4, the left neighbour at length 2", true, 2}, {"valence 3", false, 1}};
    double x_with_unit_lengths = 0.0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        GridLayout g = star(c.down);
        // The edges across from the left one follow it, so opposite sides stay equal.
        for (auto [a, b] : {std::pair {8, 7}, std::pair {0, 4}, std::pair {6, 3}})
            g.t->set_integer_length(TMesh::edge_of(g.halfedge(a, b)), c.left_length);
        g.t->set_node_vertex(8, g.vertex({6, 6}));
        const int euler = test::layout_euler(*g.t);
        test::Simplifier run(g);
        ASSERT_TRUE(run.s.reparametrize_around_node(8));
        const Vec3 p = position(g, 8);
        // Off the centre, the region pulls the node towards (8, 8).
        EXPECT_GT(p[0], 6.0);
        EXPECT_GT(p[1], 6.0);
        EXPECT_LT(p[0], 10.0);
        EXPECT_EQ(test::layout_errors(g.mesh, *g.t, euler), "");
        // Every edge starts at the new vertex and ends at its neighbour's.
        for (int h : run.s.node_halfedges(8)) {
            ASSERT_FALSE(g.t->path(h).empty());
            EXPECT_EQ(g.mesh.from_vertex_handle(HH(g.t->path(h).front())).idx(), g.t->vertex(8));
            const GridPoint end = g.points_of(g.t->path(h)).back();
            EXPECT_EQ(end, g.at[g.t->to_node(h)]);
        }
        if (c.left_length == 1 && c.down) {
            x_with_unit_lengths = p[0];
        } else if (c.down) {
            // The left neighbour pulls half as hard: the node ends further right.
            EXPECT_GT(p[0], x_with_unit_lengths);
        }
    }
}

TEST(NodeRelocation, APatchTwiceAroundTheNodeIsRefused)
{
    // Node 4 at (2, 2) joins the bottom side at (2, 0) and ends in a stub at (2, 3): one patch on both sides.
    GridLayout g = test::make_grid_layout(4, 4, {{0, 0}, {4, 0}, {4, 4}, {0, 4}, {2, 2}, {2, 0}, {2, 3}},
                                          {{{0, 5, 4, 6, 4, 5, 1, 2, 3}, {5}}}, {4});
    g.t->set_node_vertex(4, g.vertex({2, 2}));
    std::vector<std::vector<int>> paths;
    for (int h = 0; h < g.t->n_halfedges(); ++h)
        paths.push_back(g.t->path(h));
    test::Simplifier run(g);
    EXPECT_FALSE(run.s.reparametrize_around_node(4));
    EXPECT_EQ(g.t->vertex(4), g.vertex({2, 2}));
    for (int h = 0; h < g.t->n_halfedges(); ++h)
        EXPECT_EQ(g.t->path(h), paths[h]) << h;
}

} // namespace
} // namespace IGM
