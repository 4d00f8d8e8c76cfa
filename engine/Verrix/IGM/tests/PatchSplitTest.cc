// Splitting a patch with one pair of unequal opposite sides into rectangles on a small grid layout.
#include "Verrix/IGM/IGMError.hh"
#include "Verrix/IGM/TMeshSimplification.hh"

#include "SimplificationFixtures.hh"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace IGM {
namespace {

using test::GridLayout;

// One 6 x 3 patch over the whole grid, corners 0 (0, 0), 1 (6, 0), 2 (6, 3), 3 (0, 3); the sides from 0-1 get
// the integer lengths `_lengths` (one edge each).
GridLayout one_patch(const std::array<int, 4>& _lengths)
{
    GridLayout g = test::make_grid_layout(6, 3, {{0, 0}, {6, 0}, {6, 3}, {0, 3}}, {{{0, 1, 2, 3}}});
    for (int i = 0; i < 4; ++i)
        g.t->set_integer_length(TMesh::edge_of(g.halfedge(i, (i + 1) % 4)), _lengths[i]);
    return g;
}

int valence(const TMesh& _t, int _n)
{
    int k = 0;
    const int start = _t.out_halfedge(_n);
    int g = start;
    do {
        ++k;
        g = _t.next(TMesh::opposite(g));
    } while (g != start && k < 100);
    return k;
}

TEST(PatchSplit, OnePairBecomesFourRectanglesAroundTwoValenceThreeNodes)
{
    GridLayout g = one_patch({6, 3, 2, 3});
    test::Simplifier run(g);
    // The unequal patch fails the check around its corners.
    EXPECT_THROW(run.s.check_patches_around_node(0), Error);

    const std::array<int, 2> ab = run.s.split_one_pair(g.halfedge(0, 1));
    TMesh& t = *g.t;
    EXPECT_TRUE(t.check_links());
    EXPECT_TRUE(t.check_out_halfedges());
    EXPECT_TRUE(t.check_faces(false));
    EXPECT_TRUE(t.check_paths(g.mesh, false));
    t.update_faces();
    EXPECT_EQ(t.n_faces(), 4);
    for (int h : t.halfedges()) {
        if (!t.boundary(h) && t.corner(t.prev(h))) {
            EXPECT_TRUE(t.opposite_sides_equal(h)) << "side from node " << t.from_node(h);
        }
    }

    // A and B: singular, valence three, inside the patch at u = 2/6 and 4/6 and v = 1 - 2/5 of the square.
    const double x[2] = {2.0, 4.0};
    for (int i = 0; i < 2; ++i) {
        const int n = ab[i];
        EXPECT_TRUE(t.singular(n));
        EXPECT_EQ(valence(t, n), 3);
        EXPECT_TRUE(run.s.check_patches_around_node(n));
        const Vec3 p = g.mesh.point(VH(t.vertex(n)));
        EXPECT_NEAR(p[0], x[i], 0.05) << "node " << i;
        EXPECT_NEAR(p[1], 3.0 * 0.6, 0.05) << "node " << i;
    }
    // The edges up from side 0 start at offsets 2 and 4 (length L1), A-B has L2, the far corners join with c.
    const auto edge_length = [&](int _a, int _b) {
        const int h = t.find_halfedge(_a, _b);
        return h < 0 ? -1 : t.integer_length(TMesh::edge_of(h));
    };
    EXPECT_EQ(edge_length(ab[0], ab[1]), 2);
    EXPECT_EQ(edge_length(3, ab[0]), 2);
    EXPECT_EQ(edge_length(2, ab[1]), 2);
    for (int i = 0; i < 2; ++i) {
        int below = -1;
        const int start = t.out_halfedge(ab[i]);
        int h = start;
        do {
            // Nodes made on a side keep their vertex at the end of the path into them.
            const int m = t.to_node(h);
            const Vec3 p = g.mesh.point(g.mesh.to_vertex_handle(HH(t.path(h).back())));
            if (std::abs(p[1]) < 1e-9) {
                below = m;
                EXPECT_NEAR(p[0], x[i], 1e-9);
                EXPECT_EQ(t.integer_length(TMesh::edge_of(h)), 3);
            }
            h = t.next(TMesh::opposite(h));
        } while (h != start);
        EXPECT_GE(below, 0) << "node " << i << " has no edge down to side 0";
    }
}

TEST(PatchSplit, OnePairRefusesLengthsThatDoNotFit)
{
    const std::array<int, 4> cases[] = {
        {6, 3, 6, 3}, // a rectangle
        {6, 3, 3, 3}, // odd difference
        {2, 3, 6, 3}, // the long side is the opposite one
        {6, 3, 2, 4}, // the other pair differs too
    };
    for (const auto& lengths : cases) {
        GridLayout g = one_patch(lengths);
        test::Simplifier run(g);
        const int nodes = g.t->n_nodes();
        EXPECT_THROW(run.s.split_one_pair(g.halfedge(0, 1)), Error)
            << lengths[0] << " " << lengths[1] << " " << lengths[2] << " " << lengths[3];
        EXPECT_EQ(g.t->n_nodes(), nodes);
    }
}


TEST(PatchSplit, LowestTotalSplitKeepsTheSmallerOfEqualTotals)
{
    struct Case
    {
        const char* what;
        std::vector<double> straight, shifted;
        int split;
    };
    const Case cases[] = {
        {"no candidates", {}, {}, 0},
        {"straight cheaper everywhere", {0, 0, 0}, {1, 1, 1}, 3},
        {"shifted cheaper everywhere", {1, 1, 1}, {0, 0, 0}, 0},
        {"all totals equal", {1, 1}, {1, 1}, 0},
        {"a clear minimum inside", {0, 5}, {5, 0}, 1},
        {"equal totals at 1 and 2", {0, 2}, {3, 2}, 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TMeshSimplification::lowest_total_split(c.straight, c.shifted), c.split) << c.what;
}

TEST(PatchSplit, BestSplitTracesEveryCandidateAndFlagsTheChosenOnes)
{
    // Top 4 over bottom 6 on the 6 x 3 grid: candidates 1 and 2 run from (i / 4, 1) of the square to
    // (i / 6, 0) straight or to ((1 + i) / 6, 0) shifted; their 3D lengths follow from the grid.
    for (const int top : {2, 4}) {
        GridLayout g = one_patch({6, 3, top, 3});
        test::Simplifier run(g);
        TMeshSimplification::TraceList straight, shifted;
        const int k = run.s.best_split(g.halfedge(0, 1), top, 6, 1, 3.0, 2.0, straight, shifted, 1.0);
        const int n = std::max(top - 2, 0);
        ASSERT_EQ(int(straight.size()), n);
        ASSERT_EQ(int(shifted.size()), n);
        std::vector<double> cs, cy;
        for (int i = 1; i <= n; ++i) {
            const auto cost = [](double _dx, double _target) {
                const double l = std::sqrt(_dx * _dx + 9.0);
                return (l - _target) * (l - _target) / (l + 0.1);
            };
            const double x = 6.0 * i / top;
            cs.push_back(cost(x - i, 3.0));
            cy.push_back(cost(x - (1 + i), 2.0));
            EXPECT_NEAR(straight[i - 1].cost, cs.back(), 1e-3) << "straight " << i;
            EXPECT_NEAR(shifted[i - 1].cost, cy.back(), 1e-3) << "shifted " << i;
            EXPECT_GE(straight[i - 1].points.size(), 2u);
            EXPECT_EQ(straight[i - 1].chosen, i <= k);
            EXPECT_EQ(shifted[i - 1].chosen, i > k);
        }
        EXPECT_EQ(k, TMeshSimplification::lowest_total_split(cs, cy)) << "top " << top;
    }
}

} // namespace
} // namespace IGM
