#include "Velund/position_solves.hh"

#include "quad_shapes.hh"
#include "test_meshes.hh"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <stdexcept>
#include <string>

using namespace velcore;

namespace {

// Level 0 of a hierarchy over a flat grid of unit squares (vertex (i, j) at index j (n + 1) + i), a
// uniform field along x and the edge graph whose differences are the coordinate differences.
struct GridLevel
{
    int n;
    Hierarchy hierarchy;
    EdgePairs edge_vertices, edge_diff;
    std::vector<int> sharp;

    explicit GridLevel(int cells) : n(cells)
    {
        const velund_test::Mesh mesh = velund_test::grid(n, n);
        velund_test::set_flat_level(hierarchy, mesh.V, mesh.F, mesh.V, 1.0);
        std::vector<Eigen::Vector2i> index;
        for (int v = 0; v < mesh.V.cols(); ++v)
            index.emplace_back(static_cast<int>(std::lround(mesh.V(0, v))), static_cast<int>(std::lround(mesh.V(1, v))));
        velund_test::LatticeEdgeGraph g = velund_test::lattice_edge_graph(mesh.F, index);
        edge_vertices = std::move(g.edge_vertices);
        edge_diff = std::move(g.edge_diff);
        sharp.assign(3 * mesh.F.cols(), 0);
    }

    int id(int i, int j) const { return j * (n + 1) + i; }
    Eigen::Vector3d point(int v) const { return hierarchy.position_field[0].col(v); }

    // Flags the grid sides that run along the bottom row (y = 0) and returns their vertices.
    std::set<int> flag_bottom_row()
    {
        std::set<int> vertices;
        const Eigen::MatrixXi& F = hierarchy.triangles;
        for (int h = 0; h < 3 * F.cols(); ++h) {
            const int a = F(h % 3, h / 3), b = F((h + 1) % 3, h / 3);
            if (a < n + 1 && b < n + 1) {
                sharp[h] = 1;
                vertices.insert(a);
                vertices.insert(b);
            }
        }
        return vertices;
    }
};

} // namespace

TEST(PositionSolves, FixedSolveMatchesEveryEdgeDifference)
{
    GridLevel g(4);
    for (int v = 0; v < g.hierarchy.position_field[0].cols(); ++v)
        g.hierarchy.position_field[0].col(v) += Eigen::Vector3d(0.2 * std::sin(v), 0.15 * std::cos(2.0 * v), 0.0);
    optimize_positions_fixed(g.hierarchy, g.edge_vertices, g.edge_diff, {}, {}, 1);
    for (std::size_t e = 0; e < g.edge_vertices.size(); ++e) {
        const Eigen::Vector3d d = g.point(g.edge_vertices[e].y()) - g.point(g.edge_vertices[e].x());
        EXPECT_NEAR(d.x(), g.edge_diff[e].x(), 1e-6) << e;
        EXPECT_NEAR(d.y(), g.edge_diff[e].y(), 1e-6) << e;
    }
}

TEST(PositionSolves, ZeroDifferenceJoinsVerticesIntoOnePoint)
{
    GridLevel g(2);
    // Move vertex 1 onto vertex 0's lattice point: every edge at vertex 1 changes by (-1, 0).
    for (std::size_t e = 0; e < g.edge_vertices.size(); ++e) {
        if (g.edge_vertices[e].x() == 1)
            g.edge_diff[e].x() += 1;
        if (g.edge_vertices[e].y() == 1)
            g.edge_diff[e].x() -= 1;
    }
    optimize_positions_fixed(g.hierarchy, g.edge_vertices, g.edge_diff, {}, {}, 1);
    EXPECT_LT((g.point(0) - g.point(1)).norm(), 1e-9);
    EXPECT_GT((g.point(0) - g.point(2)).norm(), 0.5);
}

TEST(PositionSolves, OpenSharpChainIsSpacedEvenlyAndPinnedAtItsEnds)
{
    GridLevel g(4);
    const std::set<int> sharp_vertices = g.flag_bottom_row();
    const double xs[] = {0.0, 0.7, 2.4, 2.6, 4.0};
    for (int i = 0; i <= 4; ++i)
        g.hierarchy.position_field[0](0, g.id(i, 0)) = xs[i];
    CurveMap curves;
    optimize_positions_sharp(g.hierarchy, g.edge_vertices, g.edge_diff, g.sharp, sharp_vertices, curves);
    ASSERT_EQ(curves.size(), 5u);
    for (int i = 0; i <= 4; ++i) {
        EXPECT_NEAR(g.point(g.id(i, 0)).x(), i, 1e-12) << i;
        EXPECT_NEAR(curves[g.id(i, 0)].first.x(), xs[i], 1e-12) << i;   // the map keeps the points found
        EXPECT_LT((curves[g.id(i, 0)].second - Eigen::Vector3d(1, 0, 0)).norm(), 1e-12) << i;
    }

    // The fixed solve then keeps the chain's vertices on their curve points.
    optimize_positions_fixed(g.hierarchy, g.edge_vertices, g.edge_diff, sharp_vertices, curves, 1);
    for (int i = 0; i <= 4; ++i)
        EXPECT_NEAR(g.point(g.id(i, 0)).y(), 0.0, 1e-9) << i;
    EXPECT_NEAR(g.point(g.id(2, 2)).y() - g.point(g.id(2, 0)).y(), 2.0, 1e-6);
}

TEST(PositionSolves, ClosedSharpLoopIsSpacedEvenlyAroundTheLoop)
{
    // The boundary of a 3 x 3 grid as one sharp loop; its points slide along the edges (corners stay).
    GridLevel g(3);
    std::set<int> sharp_vertices;
    const Eigen::MatrixXi& F = g.hierarchy.triangles;
    std::map<std::pair<int, int>, int> halfedge;
    for (int h = 0; h < 3 * F.cols(); ++h)
        halfedge[{F(h % 3, h / 3), F((h + 1) % 3, h / 3)}] = h;
    for (const auto& [key, h] : halfedge)
        if (!halfedge.count({key.second, key.first})) {
            g.sharp[h] = 1;
            sharp_vertices.insert(key.first);
        }
    ASSERT_EQ(sharp_vertices.size(), 12u);
    const std::map<int, Eigen::Vector3d> moved = {{1, {0.8, 0, 0}}, {2, {2.3, 0, 0}}, {7, {3, 1.4, 0}},
                                                  {14, {1.9, 3, 0}}, {8, {0, 2.2, 0}}};
    for (const auto& [v, p] : moved)
        g.hierarchy.position_field[0].col(v) = p;
    CurveMap curves;
    optimize_positions_sharp(g.hierarchy, g.edge_vertices, g.edge_diff, g.sharp, sharp_vertices, curves);
    for (int v : sharp_vertices)
        EXPECT_LT((g.point(v) - g.hierarchy.positions[0].col(v)).norm(), 1e-12) << v;
    // The first group (vertex 0) is written last, with the tangent from the second-to-last point.
    EXPECT_LT((curves[0].second - Eigen::Vector3d(-1, 0, 0)).norm(), 1e-12);
    EXPECT_EQ(curves.size(), 12u);
}

TEST(PositionSolves, NanInTheSystemIsReported)
{
    GridLevel g(2);
    g.hierarchy.positions[0](0, 3) = std::nan("");
    const Eigen::MatrixXd before = g.hierarchy.position_field[0];
    testing::internal::CaptureStdout();
    EXPECT_THROW(optimize_positions_fixed(g.hierarchy, g.edge_vertices, g.edge_diff, {}, {}, 1), std::runtime_error);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Equation has nan!\n");
    EXPECT_TRUE(g.hierarchy.position_field[0].leftCols(3).isApprox(before.leftCols(3)));
}
