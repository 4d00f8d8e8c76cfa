#include "Velund/quad_untangle.hh"

#include "quad_shapes.hh"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

// GCC 12 takes Eigen's packet copies between fixed 3-vectors and dynamic matrix columns for reads past
// the vector (-Warray-bounds); the packet path runs only for 4 or more rows, which these never have.
#pragma GCC diagnostic ignored "-Warray-bounds"

using namespace velcore;

namespace {

constexpr double input_spacing = 0.5;

// The input surface: a height field over [-1, 7] x [-1, 7], flat or bent along x, triangulated with
// spacing 0.5 so that the grid's unit points are input vertices.
double height(double x, bool bent) { return bent ? 0.1 * (x - 3.0) * (x - 3.0) : 0.0; }

// The input surface's height over (x, y): the height field interpolated linearly between the
// triangulation's columns (exact for a height that depends on x alone).
double surface_height(double x, bool bent)
{
    const double cell = std::floor((x + 1.0) / input_spacing);
    const double x0 = -1.0 + cell * input_spacing, x1 = x0 + input_spacing;
    const double t = (x - x0) / input_spacing;
    return (1 - t) * height(x0, bent) + t * height(x1, bent);
}

struct Surface
{
    Eigen::MatrixXi triangles;
    Eigen::MatrixXd positions;
};

Surface make_surface(bool bent)
{
    const int m = 16;
    Surface s;
    s.positions.resize(3, (m + 1) * (m + 1));
    for (int j = 0; j <= m; ++j)
        for (int i = 0; i <= m; ++i) {
            const double x = -1.0 + input_spacing * i, y = -1.0 + input_spacing * j;
            s.positions.col(j * (m + 1) + i) = Eigen::Vector3d(x, y, height(x, bent));
        }
    s.triangles.resize(3, 2 * m * m);
    int t = 0;
    for (int j = 0; j < m; ++j)
        for (int i = 0; i < m; ++i) {
            const int a = j * (m + 1) + i, b = a + 1, c = a + m + 2, d = a + m + 1;
            s.triangles.col(t++) = Eigen::Vector3i(a, b, c);
            s.triangles.col(t++) = Eigen::Vector3i(a, c, d);
        }
    return s;
}

struct FoldCase
{
    std::string name;
    bool bent;
    int i, j;             // the grid vertex pushed over its neighbour
    Eigen::Vector2d push; // its move in x and y
    bool kept;            // the pushed vertex is held
    bool unfolds;         // no flipped quad is left
};

} // namespace

// A 6 x 6 grid of unit quads on the input with one vertex pushed across its neighbour (the quads around it
// then face down). The untangling moves the vertex back towards its neighbours, on the input surface and by at most about
// an edge, until no quad faces down;
// a held vertex, or one on the grid's open edge, stays where it is.
TEST(QuadUntangle, AVertexPushedOverItsNeighbourIsMovedBackOntoTheSurface)
{
    const std::vector<FoldCase> cases = {
        {"flat", false, 3, 3, {1.4, 1.6}, false, true},
        {"bent", true, 3, 3, {1.4, 1.6}, false, true},
        {"pushed down and right", true, 2, 4, {1.5, -1.4}, false, true},
        {"held vertex", false, 3, 3, {1.4, 1.6}, true, false},
        {"open edge", false, 0, 3, {1.5, 1.5}, false, false},
    };
    for (const FoldCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Surface surface = make_surface(c.bent);
        velund_test::QuadGrid grid = velund_test::make_grid(6, 6);
        for (Eigen::Vector3d& p : grid.positions)
            p.z() = height(p.x(), c.bent);
        const int pushed = c.j * 7 + c.i;
        Eigen::Vector3d& p = grid.positions[pushed];
        p.x() += c.push.x();
        p.y() += c.push.y();
        p.z() = surface_height(p.x(), c.bent);
        const std::vector<Eigen::Vector3d> start = grid.positions;
        std::vector<int> keep(grid.positions.size(), 0);
        keep[pushed] = c.kept ? 1 : 0;

        const int before = untangle_flipped_quads({surface.triangles, surface.positions, grid.positions, grid.quads, keep},
                                                  QuadUntangleOptions{0, 1.0});
        ASSERT_GT(before, 0);
        ASSERT_EQ(grid.positions, start) << "no sweep, no move";
        const int left = untangle_flipped_quads({surface.triangles, surface.positions, grid.positions, grid.quads, keep});
        EXPECT_LE(left, before);
        if (c.unfolds) {
            EXPECT_EQ(left, 0);
        }
        if (c.kept || c.i == 0) {
            EXPECT_EQ(grid.positions[pushed], start[pushed]);
        } else {
            EXPECT_NE(grid.positions[pushed], start[pushed]);
        }
        for (std::size_t v = 0; v < grid.positions.size(); ++v) {
            const Eigen::Vector3d& q = grid.positions[v];
            EXPECT_NEAR(q.z(), surface_height(q.x(), c.bent), 1e-9) << "vertex " << v << " off the input";
            EXPECT_LE((q - start[v]).norm(), 1.1) << "vertex " << v << " moved more than an edge";
        }
    }
}

// Quads that all face the input's way are left exactly where they are, however uneven.
TEST(QuadUntangle, QuadsFacingTheInputAreNotMoved)
{
    const Surface surface = make_surface(true);
    velund_test::QuadGrid grid = velund_test::make_grid(6, 6);
    for (std::size_t v = 0; v < grid.positions.size(); ++v) {
        Eigen::Vector3d& p = grid.positions[v];
        p.x() += 0.3 * std::sin(1.7 * static_cast<double>(v));
        p.y() += 0.3 * std::cos(2.3 * static_cast<double>(v));
        p.z() = surface_height(p.x(), true);
    }
    const std::vector<Eigen::Vector3d> start = grid.positions;
    const std::vector<int> keep;
    EXPECT_EQ(untangle_flipped_quads({surface.triangles, surface.positions, grid.positions, grid.quads, keep}), 0);
    EXPECT_EQ(grid.positions, start);
}
