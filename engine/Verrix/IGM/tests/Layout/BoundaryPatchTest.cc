// Boundary patch simplification on small grid layouts: a patch along the boundary closed by two runs of
// auxiliary edges is cut next to its corners; one or three runs, a run that does not start at a corner and
// free nodes leave it alone; a one-halfedge side is split at its midpoint first.
#include "Verrix/IGM/Core/IGMError.hh"
#include "Verrix/IGM/Layout/TMeshSimplification.hh"

#include "SimplificationFixtures.hh"

#include <gtest/gtest.h>

namespace IGM {
namespace {

using test::GridLayout;

TEST(BoundaryPatch, CutNextToTheCornersOnlyForTwoRunsStartingAtCorners)
{
    struct Case
    {
        const char* what;
        int cells;                                  // grid size
        std::vector<std::pair<int, int>> auxiliary; // auxiliary edges
        std::vector<int> free;                      // free nodes
        bool cut;
        Vec3 new_nodes[2]; // where the two new nodes lie (when cut)
    };
    // A square over the grid with corners 2 (c, 0), 3 (c, c), 4 (0, c) and 0 (0, 0), its bottom side running
    // straight through node 1 (c / 2, 0): 0-1 | 1-2 | 2-3 | 3-4 | 4-0. With auxiliary edges 1-2 and 3-4 both
    // runs start at a corner followed by a one-edge side; the cut joins a node one mesh halfedge before node
    // 1 on 0-1 to one a mesh halfedge after node 4 on 4-0.
    const Case cases[] = {
        {"two runs: cut", 4, {{1, 2}, {3, 4}}, {}, true, {Vec3(1, 0, 0), Vec3(0, 3, 0)}},
        {"a one-halfedge side is split at its midpoint first", 2, {{1, 2}, {3, 4}}, {}, true, {Vec3(0.5, 0, 0), Vec3(0, 1, 0)}},
        {"one run", 4, {{1, 2}}, {}, false, {}},
        {"three runs", 4, {{1, 2}, {3, 4}, {0, 1}}, {}, false, {}},
        {"a run that does not start at a corner", 4, {{0, 1}, {1, 2}, {3, 4}}, {}, false, {}},
        {"free nodes at the starts of both runs", 4, {{1, 2}, {3, 4}}, {1, 3}, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const int k = c.cells;
        GridLayout g = test::make_grid_layout(k, k, {{0, 0}, {k / 2, 0}, {k, 0}, {k, k}, {0, k}}, {{{0, 1, 2, 3, 4}, {1}}});
        for (auto [a, b] : c.auxiliary)
            g.t->set_auxiliary(TMesh::edge_of(g.halfedge(a, b)), true);
        for (int n : c.free)
            g.t->set_free(n, true);
        const int euler = test::layout_euler(*g.t);
        const int nodes = g.t->n_nodes(), edges = g.t->n_edges();
        test::Simplifier run(g);
        run.s.simplify_boundary_patches();
        EXPECT_EQ(g.t->n_nodes(), nodes + (c.cut ? 2 : 0));
        EXPECT_EQ(g.t->n_edges(), edges + (c.cut ? 3 : 0));
        EXPECT_TRUE(g.t->check_links());
        EXPECT_TRUE(g.t->check_out_halfedges());
        EXPECT_TRUE(g.t->check_paths(g.mesh, false));
        EXPECT_EQ(test::layout_euler(*g.t), euler);
        if (!c.cut)
            continue;
        EXPECT_EQ(g.t->node_position(nodes), c.new_nodes[0]);
        EXPECT_EQ(g.t->node_position(nodes + 1), c.new_nodes[1]);
        // The new edge joins them.
        EXPECT_GE(g.t->find_halfedge(nodes, nodes + 1), 0);
    }
}

} // namespace
} // namespace IGM
