#include "Velund/hole_filling.hh"

#include "quad_shapes.hh"

#include <gtest/gtest.h>

#include <algorithm>

using namespace velcore;
using velund_test::make_grid;
using velund_test::opposite_halfedges;

namespace {

int boundary_halfedge_count(const std::vector<Eigen::Vector4i>& quads)
{
    const std::vector<int> opposite = opposite_halfedges(quads);
    return static_cast<int>(std::count(opposite.begin(), opposite.end(), -1));
}

// Runs the hole filling on a grid and returns the quads afterwards.
std::vector<Eigen::Vector4i> filled(velund_test::QuadGrid& g)
{
    const std::vector<int> opposite = opposite_halfedges(g.quads);
    std::set<std::pair<int, int>> directed;
    fill_small_holes({g.quads, opposite, g.positions, g.normals, directed});
    return g.quads;
}

} // namespace

TEST(HoleFilling, SquareHoleGetsOneQuadOrientedAgainstTheLoop)
{
    // 7 x 7 grid: its outer loop has 28 vertices and stays open.
    velund_test::QuadGrid g = make_grid(7, 7, {{3, 3}});
    const std::vector<Eigen::Vector4i> quads = filled(g);
    ASSERT_EQ(quads.size(), 49u);
    EXPECT_EQ(boundary_halfedge_count(quads), 28);
    // The new quad runs the same way as the grid's quads: its edges pair with the hole's edges.
    Eigen::Vector4i q = quads.back();
    std::rotate(q.data(), std::min_element(q.data(), q.data() + 4), q.data() + 4);
    EXPECT_EQ(q, Eigen::Vector4i(27, 28, 36, 35));
}

TEST(HoleFilling, HoleSizeDecidesWhatIsFilled)
{
    struct Case { int first, last_x, last_y, loop; bool closes; };
    // Missing blocks of quads in an 11 x 11 grid (outer loop of 44 vertices). A loop of k vertices
    // without inner vertices takes (k - 2) / 2 quads.
    const Case cases[] = {
        {2, 3, 3, 8, true},    // 2 x 2 block
        {2, 7, 7, 24, true},   // 6 x 6 block: the largest loop that is filled
        {2, 8, 7, 26, false},  // 7 x 6 block stays open
    };
    for (const Case& c : cases) {
        std::vector<std::pair<int, int>> skip;
        for (int i = c.first; i <= c.last_x; ++i)
            for (int j = c.first; j <= c.last_y; ++j)
                skip.push_back({i, j});
        velund_test::QuadGrid g = make_grid(11, 11, skip);
        const std::size_t before = g.quads.size();
        const std::vector<Eigen::Vector4i> quads = filled(g);
        EXPECT_EQ(quads.size(), c.closes ? before + (c.loop - 2) / 2 : before) << c.loop;
        EXPECT_EQ(boundary_halfedge_count(quads), c.closes ? 44 : 44 + c.loop) << c.loop;
    }
}

TEST(HoleFilling, FiveVertexLoopGetsOneQuadAndLeavesATriangle)
{
    velund_test::QuadGrid g;
    // A regular pentagon in the plane, normals up; quadrangulated directly.
    for (int k = 0; k < 5; ++k) {
        const double a = 2.0 * 3.141592653589793 * k / 5.0;
        g.positions.emplace_back(std::cos(a), std::sin(a), 0.0);
        g.normals.emplace_back(0.0, 0.0, 1.0);
    }
    std::vector<int> opposite;
    std::set<std::pair<int, int>> directed;
    QuadHoleInput mesh{g.quads, opposite, g.positions, g.normals, directed};
    fill_hole(mesh, {0, 1, 2, 3, 4});
    ASSERT_EQ(g.quads.size(), 1u);
    EXPECT_EQ(g.quads[0][0], 0);
}

TEST(HoleFilling, SquareEnergyDependsOnTheTurningDirection)
{
    velund_test::QuadGrid g = make_grid(1, 1);
    std::vector<int> opposite;
    std::set<std::pair<int, int>> directed;
    QuadHoleInput mesh{g.quads, opposite, g.positions, g.normals, directed};
    std::vector<Eigen::Vector4i> out;
    // Clockwise seen along the normals (the way a hole's loop runs): every corner measures 90 degrees.
    EXPECT_NEAR(quadrangulate_polygon(mesh, {0, 2, 3, 1}, out), 4 * 90.0 * 90.0, 1e-3);
    EXPECT_NEAR(quadrangulate_polygon(mesh, {0, 1, 3, 2}, out), 4 * 270.0 * 270.0, 1e-3);
    EXPECT_EQ(out[0], Eigen::Vector4i(0, 1, 3, 2));
    EXPECT_EQ(quadrangulate_polygon(mesh, {0, 1, 3}, out), 0.0);
}

TEST(HoleFilling, QuadSharingADirectedEdgeIsNotAdded)
{
    velund_test::QuadGrid g = make_grid(1, 1);
    g.quads.clear();
    std::vector<int> opposite;
    std::set<std::pair<int, int>> directed = {{2, 3}};
    QuadHoleInput mesh{g.quads, opposite, g.positions, g.normals, directed};
    fill_hole(mesh, {0, 2, 3, 1});   // would add (0, 1, 3, 2), which uses 3 -> 2 only: allowed
    EXPECT_EQ(g.quads.size(), 1u);
    fill_hole(mesh, {0, 2, 3, 1});   // the same quad again: its directed edges are taken now
    EXPECT_EQ(g.quads.size(), 1u);
}

TEST(HoleFilling, LoopThroughARepeatedVertexIsCut)
{
    // Two square holes meeting at one vertex (a figure eight): the loop visits the shared vertex twice
    // with four positions between the visits, and both squares are closed.
    velund_test::QuadGrid g = make_grid(8, 8, {{3, 3}, {4, 4}});
    const std::vector<Eigen::Vector4i> quads = filled(g);
    EXPECT_EQ(quads.size(), 64u);
    EXPECT_EQ(boundary_halfedge_count(quads), 32);
}
