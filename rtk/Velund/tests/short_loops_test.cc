#include "Velund/short_loops.hh"

#include "test_meshes.hh"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>
#include <string>
#include <utility>

namespace {

using velund_test::Mesh;

constexpr double pi = 3.141592653589793;

// Whether consecutive vertices of the loop (the last back to the first) share a triangle edge.
bool follows_edges(const Mesh& m, const std::vector<int>& loop)
{
    std::set<std::pair<int, int>> edges;
    for (int t = 0; t < m.F.cols(); ++t)
        for (int k = 0; k < 3; ++k) {
            const int a = m.F(k, t), b = m.F((k + 1) % 3, t);
            edges.insert({std::min(a, b), std::max(a, b)});
        }
    for (std::size_t i = 0; i < loop.size(); ++i) {
        const int a = loop[i], b = loop[(i + 1) % loop.size()];
        if (!edges.count({std::min(a, b), std::max(a, b)}))
            return false;
    }
    return true;
}

double summed_length(const Mesh& m, const std::vector<int>& loop)
{
    double sum = 0;
    for (std::size_t i = 0; i < loop.size(); ++i)
        sum += (m.V.col(loop[i]) - m.V.col(loop[(i + 1) % loop.size()])).norm();
    return sum;
}

// A torus of 48 x 12 segments: the loop around the thin tube from its outer side (1.24 long), the loop
// around the hole from the inner side of a fat tube (1.88, shorter there than the fat tube's cut of
// 4.35), none on a sphere; with a largest length, the same loops when they fit and none otherwise.
TEST(ShortLoops, TheShortestLoopThroughARootGoesAroundTheNarrowerWayOfTheHandle)
{
    struct Case
    {
        std::string name;
        Mesh mesh;
        int root;
        double max_length;
        int size; // vertices of the loop, 0 for none
        double length;
    };
    const double any = std::numeric_limits<double>::infinity();
    const int n = 48, m = 12;
    const Case cases[] = {
        {"thin tube, outer side: around the tube", velund_test::torus(n, m, 1.0, 0.2), 0, any, m,
         m * 2 * 0.2 * std::sin(pi / m)},
        {"thin tube, loops up to 1.3", velund_test::torus(n, m, 1.0, 0.2), 0, 1.3, m, m * 2 * 0.2 * std::sin(pi / m)},
        {"thin tube, loops up to 1.2: none", velund_test::torus(n, m, 1.0, 0.2), 0, 1.2, 0, 0.0},
        {"fat tube, inner side: around the hole", velund_test::torus(n, m, 1.0, 0.7), m / 2, any, n,
         n * 2 * 0.3 * std::sin(pi / n)},
        {"fat tube, loops up to 2", velund_test::torus(n, m, 1.0, 0.7), m / 2, 2.0, n, n * 2 * 0.3 * std::sin(pi / n)},
        {"sphere", velund_test::icosphere(2), 0, any, 0, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const velcore::ShortLoopFinder finder(c.mesh.F, c.mesh.V);
        const velcore::SurfaceLoop loop = finder.shortest_loop_through(c.root, c.max_length);
        ASSERT_EQ(static_cast<int>(loop.vertices.size()), c.size);
        if (c.size == 0)
            continue;
        EXPECT_EQ(loop.vertices.front(), c.root);
        EXPECT_TRUE(follows_edges(c.mesh, loop.vertices));
        EXPECT_NEAR(loop.length, c.length, 1e-9);
        EXPECT_NEAR(summed_length(c.mesh, loop.vertices), c.length, 1e-9);
    }
}

TEST(ShortLoops, ARootOutsideTheMeshHasNoLoop)
{
    const Mesh mesh = velund_test::torus(16, 8);
    const velcore::ShortLoopFinder finder(mesh.F, mesh.V);
    EXPECT_TRUE(finder.shortest_loop_through(-1).vertices.empty());
    EXPECT_TRUE(finder.shortest_loop_through(static_cast<int>(mesh.V.cols())).vertices.empty());
}

} // namespace
