/*
 * Checks the distances that GeodesicsFM spreads over flat grids from seed vertices or seed edges.
 * Each run sets the seeds, calls compute with a stop distance, then reads the distance and the
 * frozen flag of the vertices. With 1 as second constructor argument the results are compared with
 * straight-line distances, with 0 against shortest paths along edges.
 */
#include "Verrix/IGM/Field/GeodesicsFM.hh"

#include "Shapes.hh"

#include <gtest/gtest.h>

#include <cmath>
#include <queue>

namespace IGM {
namespace {

// Returns the largest error over a unit square of _n by _n cells seeded at its centre. _n must be
// even for the seed to be the exact centre: for 10 it is vertex 5 * 11 + 5 = 60.
double max_error_from_centre(int _n)
{
    const double h = 1.0 / _n;
    TriMesh grid = test::make_grid(_n, _n, h);
    const VH centre((_n / 2) * (_n + 1) + _n / 2);
    GeodesicsFM fm(grid, 1);
    fm.seed_vertices = {centre.idx()};
    // The farthest corner is about 0.71 away, so the stop distance never cuts the run short.
    fm.compute(10.0);
    double worst = 0.0;
    for (VH v : grid.vertices()) {
        EXPECT_TRUE(fm.is_frozen(v));
        worst = std::max(worst, std::fabs(fm.distance(v) - (grid.point(v) - grid.point(centre)).norm()));
    }
    return worst;
}

TEST(GeodesicsFM, FlatGridMatchesEuclideanDistanceToFirstOrder)
{
    // The allowed error is one cell width, so a grid four times finer must meet a bound four times
    // smaller.
    const double coarse = max_error_from_centre(10), fine = max_error_from_centre(40);
    EXPECT_LE(coarse, 1.0 / 10);
    EXPECT_LE(fine, 1.0 / 40);
}

TEST(GeodesicsFM, DistanceFromASeedLine)
{
    const int n = 20;
    const double h = 1.0 / n;
    TriMesh grid = test::make_grid(n, n, h);
    GeodesicsFM fm(grid, 1);
    // Seeds the whole bottom row, which makes the exact distance of a vertex its y coordinate.
    for (int i = 0; i < n; ++i)
        fm.seed_edges.push_back(grid.edge_handle(grid.find_halfedge(VH(i), VH(i + 1))).idx());
    fm.compute(10.0);
    for (VH v : grid.vertices()) {
        ASSERT_TRUE(fm.is_frozen(v));
        EXPECT_NEAR(fm.distance(v), grid.point(v)[1], h) << v.idx();
    }
}

TEST(GeodesicsFM, SymmetricInputGivesSymmetricDistances)
{
    const int n = 16;
    TriMesh grid = test::make_grid(n, n, 0.1);
    auto vid = [&](int i, int j) { return VH(j * (n + 1) + i); };
    GeodesicsFM fm(grid, 1);
    // Both symmetries map the centre to itself, which needs an even n; any other seed would break
    // the half turn.
    fm.seed_vertices = {vid(n / 2, n / 2).idx()};
    fm.compute(100.0);
    for (int j = 0; j <= n; ++j)
        for (int i = 0; i <= n; ++i) {
            EXPECT_NEAR(fm.distance(vid(i, j)), fm.distance(vid(j, i)), 1e-12);          // mirror at the diagonal
            EXPECT_NEAR(fm.distance(vid(i, j)), fm.distance(vid(n - i, n - j)), 1e-12);  // half turn
        }
}

TEST(GeodesicsFM, EdgeUpdatesOnlyGiveGraphDistances)
{
    TriMesh grid = test::make_grid(6, 6, 1.0);
    const VH seed(0);
    // Along edges, vertex (2, 1) is 1 + sqrt(2), about 2.414, from the seed, against 2.236 in a
    // straight line, so the two modes are told apart.
    GeodesicsFM fm(grid, 0);
    fm.seed_vertices = {seed.idx()};
    fm.compute(100.0);
    // Dijkstra over the edges.
    std::vector<double> d(grid.n_vertices(), 1e300);
    std::priority_queue<std::pair<double, int>, std::vector<std::pair<double, int>>, std::greater<>> queue;
    d[0] = 0.0;
    queue.push({0.0, 0});
    while (!queue.empty()) {
        const auto [dv, v] = queue.top();
        queue.pop();
        // A vertex is queued again whenever its distance drops; the older, longer entries are
        // skipped here.
        if (dv > d[v])
            continue;
        for (HH h : grid.voh_range(VH(v))) {
            const int w = grid.to_vertex_handle(h).idx();
            const double nd = dv + grid.calc_edge_length(h);
            if (nd < d[w]) {
                d[w] = nd;
                queue.push({nd, w});
            }
        }
    }
    for (VH v : grid.vertices())
        EXPECT_NEAR(fm.distance(v), d[v.idx()], 1e-12) << v.idx();
}

TEST(GeodesicsFM, SeedsAndStopDistance)
{
    TriMesh grid = test::make_grid(8, 8, 1.0);
    auto vid = [](int i, int j) { return VH(j * 9 + i); };
    GeodesicsFM fm(grid, 1);
    fm.compute(10.0);
    for (VH v : grid.vertices())
        EXPECT_FALSE(fm.is_frozen(v)); // no seeds, nothing reached

    fm.seed_vertices = {vid(4, 4).idx()};
    // Even with stop distance 0 the seed's direct neighbours get their edge lengths and are
    // frozen, but the far corners are not reached.
    fm.compute(0.0);
    EXPECT_EQ(fm.distance(vid(4, 4)), 0.0);
    for (VH w : grid.vv_range(vid(4, 4))) {
        EXPECT_TRUE(fm.is_frozen(w));
        EXPECT_DOUBLE_EQ(fm.distance(w), (grid.point(w) - grid.point(vid(4, 4))).norm());
    }
    EXPECT_FALSE(fm.is_frozen(vid(0, 0)));
    EXPECT_FALSE(fm.is_frozen(vid(8, 8)));

    // A neighbour of two seeds takes the shorter edge.
    fm.seed_vertices = {vid(0, 0).idx(), vid(2, 1).idx()};
    // The same object is used again, so the earlier seed must leave no trace. Vertex (1, 1) is
    // sqrt(2) from the first seed and 1 from the second.
    fm.compute(0.0);
    EXPECT_DOUBLE_EQ(fm.distance(vid(1, 1)), 1.0);
}

TEST(GeodesicsFM, PropertiesOutliveTheObjectUntilRemoved)
{
    TriMesh grid = test::make_grid(2, 2);
    { GeodesicsFM fm(grid, 1); }
    OpenMesh::VPropHandleT<double> dist;
    OpenMesh::EPropHandleT<double> len;
    EXPECT_TRUE(grid.get_property_handle(dist, "DB_GDIST"));
    EXPECT_TRUE(grid.get_property_handle(len, "GEODESICSFM:EdgeLength"));
    // Needs only the mesh, since the properties stay on it after the object is gone.
    GeodesicsFM::remove_properties(grid);
    EXPECT_FALSE(grid.get_property_handle(dist, "DB_GDIST"));
    EXPECT_FALSE(grid.get_property_handle(len, "GEODESICSFM:EdgeLength"));
}

} // namespace
} // namespace IGM
