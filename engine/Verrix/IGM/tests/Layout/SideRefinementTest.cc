// Side refinement: the extrema of a width profile with hysteresis, plateaus and ends; and on grid layouts,
// a patch of constant width left alone and a patch with a bump in its width split at the bump's top.
#include "Verrix/IGM/Core/IGMError.hh"
#include "Verrix/IGM/Layout/TMeshSimplification.hh"

#include "SimplificationFixtures.hh"

#include <gtest/gtest.h>

namespace IGM {
namespace {

using Extremum = TMeshSimplification::Extremum;

TEST(SideRefinement, FindExtrema)
{
    struct Case
    {
        const char* what;
        std::vector<double> values;
        double tolerance;
        std::vector<std::array<int, 3>> inner; // (index, kind, place) between the start and the end records
    };
    const Case cases[] = {
        {"monotone: none", {1, 2, 3, 4, 5}, 0.5, {}},
        {"one bump above the tolerance", {1, 1.2, 3, 1.2, 1}, 1.0, {{2, 1, 0}}},
        // The plateau at the start is a minimum over samples 0 and 1: only its last sample is recorded.
        {"a flat start before a bump", {1, 1, 3, 1, 1}, 1.0, {{1, 0, 3}, {2, 1, 0}}},
        {"a bump below the tolerance", {1, 1, 1.5, 1, 1}, 1.0, {}},
        {"a valley then a peak", {3, 1, 2, 5, 2}, 1.0, {{1, 0, 0}, {3, 1, 0}}},
        {"hysteresis: a dip smaller than the tolerance does not end the rise", {0, 2, 1.5, 3, 0}, 1.0, {{3, 1, 0}}},
        {"a flat maximum: first, middle and last", {0, 2, 2, 2, 0}, 1.0, {{1, 1, 1}, {2, 1, 2}, {3, 1, 3}}},
        {"a flat maximum with a lower sample inside", {0, 2, 1.9, 2, 0}, 1.0, {{1, 1, 1}, {3, 1, 3}}},
        {"a maximum at the last sample is none", {0, 1, 2, 3}, 0.5, {}},
        {"a maximum at the first sample is none", {3, 2, 1, 0}, 0.5, {}},
        {"the initial plateau's minimum before a rise", {1, 0.8, 0.9, 3, 3}, 1.0, {{1, 0, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<Extremum> r = TMeshSimplification::find_extrema(c.values, c.tolerance);
        ASSERT_EQ(r.size(), c.inner.size() + 2);
        EXPECT_EQ(r.front().index, 0);
        EXPECT_EQ(r.front().kind, 2);
        EXPECT_EQ(r.back().index, std::int64_t(c.values.size()) - 1);
        EXPECT_EQ(r.back().kind, 2);
        for (size_t k = 0; k < c.inner.size(); ++k) {
            EXPECT_EQ(r[k + 1].index, c.inner[k][0]) << k;
            EXPECT_EQ(r[k + 1].kind, c.inner[k][1]) << k;
            EXPECT_EQ(r[k + 1].place, c.inner[k][2]) << k;
            EXPECT_EQ(r[k + 1].value, c.values[size_t(c.inner[k][0])]) << k;
        }
    }
}

TEST(SideRefinement, ASquareOfConstantWidthIsNotSplit)
{
    test::GridLayout g = test::make_grid_layout(4, 4, {{0, 0}, {4, 0}, {4, 4}, {0, 4}}, {{{0, 1, 2, 3}}});
    const int euler = test::layout_euler(*g.t);
    const int nodes = g.t->n_nodes();
    test::Simplifier run(g);
    run.s.refine_sides(0.1);
    EXPECT_EQ(g.t->n_nodes(), nodes);
    EXPECT_EQ(test::layout_errors(g.mesh, *g.t, euler), "");
}

TEST(SideRefinement, ABumpInTheWidthIsSplitAtItsTop)
{
    // The top side's middle vertex lifted out of the plane: the patch is widest across the middle.
    test::GridLayout g = test::make_grid_layout(4, 4, {{0, 0}, {4, 0}, {4, 4}, {0, 4}}, {{{0, 1, 2, 3}}});
    for (int y = 1; y < 4; ++y)
        g.mesh.point(VH(g.vertex({2, y})))[2] = 0.6 * (y < 3 ? y : 4 - y);
    const int euler = test::layout_euler(*g.t);
    const int nodes = g.t->n_nodes();
    test::Simplifier run(g);
    EXPECT_TRUE(run.s.refine_side(g.halfedge(0, 1), 0.1));
    EXPECT_EQ(g.t->n_nodes(), nodes + 2);
    // The new edge runs across the middle, from (2, 0) to (2, 4).
    const int e = g.t->n_edges() - 1;
    const std::vector<test::GridPoint> points = g.points_of(g.t->path(2 * e));
    ASSERT_FALSE(points.empty());
    EXPECT_EQ(points.front().first, 2);
    EXPECT_EQ(points.back().first, 2);
    EXPECT_NE(points.front().second, points.back().second);
    EXPECT_GT(g.t->length(e), 4.0);
    EXPECT_TRUE(g.t->check_links());
    EXPECT_TRUE(g.t->check_paths(g.mesh, false));
    EXPECT_EQ(test::layout_euler(*g.t), euler);
}

} // namespace
} // namespace IGM
