// The surface tree: build shapes, ray hits and nearest-primitive queries against brute force.
#include "Ostara/bvh.hh"
#include "Ostara/node_stack.hh"
#include "test_meshes.hh"

#include <gtest/gtest.h>

#include <cmath>
#include <iostream>
#include <limits>
#include <random>
#include <sstream>

namespace {

using Ostara::AABB;
using Ostara::BVH;
using Ostara::MatrixXf;
using Ostara::MatrixXu;
using Ostara::Ray;

// Serves as the open end of a ray and as an unlimited search radius. It is also the t that a
// missed query on a non-empty tree must report.
constexpr float kInf = std::numeric_limits<float>::infinity();

// With no columns the loop never runs and the result stays the empty box, which the empty-input
// case relies on.
AABB bounds_of(const MatrixXf& V)
{
    AABB box = AABB::empty();
    for (Eigen::Index i = 0; i < V.cols(); ++i)
        box.expand(V.col(i).data());
    return box;
}

// The tree is handed the addresses of F, V and N, so these members must stay where they are while
// it lives. As the last member it is destroyed before them.
struct Built
{
    MatrixXu F;
    MatrixXf V, N;
    std::unique_ptr<BVH> tree;
};

// The matrices are moved into their heap-allocated home before their addresses are taken, so
// returning the pointer moves none of them.
std::unique_ptr<Built> build(MatrixXu F, MatrixXf V, MatrixXf N = MatrixXf())
{
    auto b = std::make_unique<Built>();
    b->F = std::move(F);
    b->V = std::move(V);
    // Callers without normals get one zero normal per vertex.
    b->N = N.size() ? std::move(N) : MatrixXf(MatrixXf::Zero(3, b->V.cols()));
    b->tree = std::make_unique<BVH>(&b->F, &b->V, &b->N, bounds_of(b->V));
    std::ostringstream sink;
    // Whatever build() prints goes to sink. The old buffer must be put back before sink goes out
    // of scope, or std::cout would keep a dangling pointer.
    std::streambuf* saved = std::cout.rdbuf(sink.rdbuf());
    const auto precision = std::cout.precision();
    b->tree->build();
    std::cout.precision(precision);
    std::cout.rdbuf(saved);
    return b;
}

MatrixXu one_triangle_faces() { return (MatrixXu(3, 1) << 0, 1, 2).finished(); }
// The comma initialiser fills row by row, so the columns read (0, 0, 0), (1, 0, 0) and (0, 1, 0).
MatrixXf one_triangle_positions() { return (MatrixXf(3, 3) << 0, 1, 0, 0, 0, 1, 0, 0, 0).finished(); }

Ray ray(float ox, float oy, float oz, float dx, float dy, float dz, float t_min = 0.0f, float t_max = kInf)
{
    return Ray{{ox, oy, oz}, {dx, dy, dz}, t_min, t_max};
}

TEST(BVH, SmallInputsGiveTheLeavesOfTheExactSweep)
{
    auto one = build(one_triangle_faces(), one_triangle_positions());
    double cost = 0;
    std::uint32_t count = 0;
    one->tree->statistics(0, cost, count);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(cost, 1.0);
    ASSERT_EQ(one->tree->nodes().size(), 1u);
    EXPECT_TRUE(one->tree->nodes()[0].leaf());

    MatrixXu two(3, 2);
    // Read by column, the faces are (0, 1, 2) and (0, 2, 3), the two halves of a unit square.
    two << 0, 0, 1, 2, 2, 3;
    MatrixXf square(3, 4);
    square << 0, 1, 1, 0, 0, 0, 1, 1, 0, 0, 0, 0;
    auto pair = build(two, square);
    ASSERT_EQ(pair->tree->nodes().size(), 1u);
    EXPECT_EQ(pair->tree->nodes()[0].size(), 2u);

    // Coincident points (no faces: point mode) stay in one leaf.
    auto points = build(MatrixXu(3, 0), MatrixXf::Ones(3, 10));
    ASSERT_EQ(points->tree->nodes().size(), 1u);
    EXPECT_EQ(points->tree->nodes()[0].size(), 10u);

    // An empty input builds nothing and hits nothing.
    auto empty = build(MatrixXu(3, 0), MatrixXf(3, 0));
    std::uint32_t index = 0;
    // An arbitrary mark: with an empty tree the call must leave t alone, unlike a miss in a built
    // tree, which sets it to infinity.
    float t = 7.0f;
    EXPECT_FALSE(empty->tree->ray_intersect(ray(0, 0, 1, 0, 0, -1), index, t));
    EXPECT_EQ(t, 7.0f);
}

TEST(BVH, TrianglesAreHitFromBothSidesAndInclusiveOfTheInterval)
{
    auto b = build(one_triangle_faces(), one_triangle_positions());
    // Starts at a face that does not exist, so the first hit passes only if the call writes 0.
    std::uint32_t index = 99;
    float t = 0, uv[2] = {-1, -1};
    struct Case
    {
        Ray r;
        bool hit;
        // Compared only for hits; misses are checked against kInf.
        float t;
    };
    const Case cases[] = {
        {ray(0.25f, 0.25f, 1, 0, 0, -1), true, 1.0f},          // from the front
        {ray(0.25f, 0.25f, -2, 0, 0, 1), true, 2.0f},          // from behind
        {ray(0.25f, 0.25f, 1, 0, 0, -1, 0, 1.0f), true, 1.0f}, // exactly at t_max
        {ray(0.25f, 0.25f, 1, 0, 0, -1, 0, 0.5f), false, 0},   // beyond t_max
        {ray(0.25f, 0.25f, 1, 0, 0, 1), false, 0},             // behind the origin (t < t_min)
        {ray(-1, 0.25f, 0, 1, 0, 0), false, 0},                // in the triangle's plane (det 0)
        {ray(2, 2, 1, 0, 0, -1), false, 0},                    // outside the box on x and y
    };
    for (const Case& c : cases) {
        // The outputs carry over between cases: t is still 1 from the third case when the fourth
        // misses, so the call itself must reset it.
        const bool hit = b->tree->ray_intersect(c.r, index, t, uv);
        EXPECT_EQ(hit, c.hit) << c.r.origin[0] << " " << c.r.origin[2];
        if (c.hit) {
            EXPECT_EQ(index, 0u);
            EXPECT_FLOAT_EQ(t, c.t);
            // The legs are unit vectors along x and y, so the hit point (0.25, 0.25) has both
            // coordinates equal to 0.25.
            EXPECT_FLOAT_EQ(uv[0], 0.25f);
            EXPECT_FLOAT_EQ(uv[1], 0.25f);
        } else {
            EXPECT_EQ(t, kInf);
        }
    }
}

TEST(BVH, QueriesAgreeWithBruteForceOnATorus)
{
    const ostara_test::Mesh torus = ostara_test::make_torus(60, 30);
    auto b = build(torus.F, torus.V);
    // Without interior nodes the loop below would check nothing.
    EXPECT_GT(b->tree->nodes().size(), 1u);
    for (std::size_t k = 0; k < b->tree->nodes().size(); ++k) {
        const auto& node = b->tree->nodes()[k];
        if (!node.leaf()) {
            EXPECT_LT(node.right_child(), b->tree->nodes().size());
            // Links to right children run strictly forward and skip at least one slot, so
            // following them cannot loop.
            EXPECT_GT(node.right_child(), k + 1);
        }
    }

    // The fixed seed repeats the same queries on each run, so a reported q can be reproduced.
    std::mt19937 random(3);
    std::uniform_real_distribution<float> coord(-1.6f, 1.6f), dir(-1.0f, 1.0f);
    for (int q = 0; q < 300; ++q) {
        const Eigen::Vector3f o(coord(random), coord(random), coord(random) * 0.4f);
        const Eigen::Vector3f d = Eigen::Vector3f(dir(random), dir(random), dir(random)).normalized();
        // Brute force: nearest hit over all triangles with the same two-sided test.
        float best = kInf;
        for (Eigen::Index f = 0; f < torus.F.cols(); ++f) {
            const Eigen::Vector3f p0 = torus.V.col(torus.F(0, f)), p1 = torus.V.col(torus.F(1, f)),
                                  p2 = torus.V.col(torus.F(2, f));
            const Eigen::Vector3f e1 = p1 - p0, e2 = p2 - p0, pv = d.cross(e2);
            const float det = e1.dot(pv);
            // A zero determinant means the ray is parallel to the triangle; skipping it avoids
            // dividing by zero.
            if (det == 0.0f)
                continue;
            const Eigen::Vector3f tv = o - p0, qv = tv.cross(e1);
            // Dividing by the signed determinant makes the range checks hold for either facing.
            const float u = tv.dot(pv) / det, v = d.dot(qv) / det, t = e2.dot(qv) / det;
            if (u >= 0 && u <= 1 && v >= 0 && u + v <= 1 && t >= 0 && t < best)
                best = t;
        }
        std::uint32_t index = 0;
        float t = 0;
        const bool hit = b->tree->ray_intersect(ray(o.x(), o.y(), o.z(), d.x(), d.y(), d.z()), index, t);
        EXPECT_EQ(hit, best < kInf) << q;
        if (hit) {
            // Only the distance is compared, not the face, since triangles sharing an edge can
            // tie.
            EXPECT_NEAR(t, best, 1e-4f) << q;
        }

        // Nearest centroid, excluding coincident ones.
        float radius = kInf;
        const std::int32_t nearest = b->tree->find_nearest(o.data(), radius, false);
        float best_d = kInf;
        for (Eigen::Index f = 0; f < torus.F.cols(); ++f) {
            const Eigen::Vector3f c =
                ((torus.V.col(torus.F(0, f)) + torus.V.col(torus.F(1, f))) + torus.V.col(torus.F(2, f))) * 0.33333334f;
            // Kept squared during the scan; the root is taken once, at the comparison.
            best_d = std::min(best_d, (c - o).squaredNorm());
        }
        ASSERT_GE(nearest, 0);
        EXPECT_NEAR(radius, std::sqrt(best_d), 1e-5f);
    }
}

TEST(BVH, NearestPointSkipsCoincidentPointsAndHonoursTheRadius)
{
    MatrixXf points(3, 4);
    // By column: (0, 0, 0), (1, 0, 0), (0, 2, 0) and (5, 5, 5).
    points << 0, 1, 0, 5, 0, 0, 2, 5, 0, 0, 0, 5;
    MatrixXf normals = MatrixXf::Zero(3, 4);
    normals.row(2).setOnes();
    auto b = build(MatrixXu(3, 0), points, normals);
    const float origin[3] = {0, 0, 0};
    float radius = kInf;
    // Point 0 lies on the query position and is passed over, leaving point 1 at distance 1. With
    // true, point 0 itself is accepted at distance 0.
    EXPECT_EQ(b->tree->find_nearest(origin, radius, false), 1);
    EXPECT_FLOAT_EQ(radius, 1.0f);
    radius = kInf;
    EXPECT_EQ(b->tree->find_nearest(origin, radius, true), 0);
    EXPECT_FLOAT_EQ(radius, 0.0f);
    // Smaller than the distance 1 to point 1, so nothing qualifies: the result is -1 and the
    // radius is unchanged.
    radius = 0.5f;
    EXPECT_EQ(b->tree->find_nearest(origin, radius, false), -1);
    EXPECT_FLOAT_EQ(radius, 0.5f);

    // Disks (point mode): radius 3 x mean nearest distance; a ray through a disk behind its origin misses.
    EXPECT_GT(b->tree->disk_radius(), 0.0f);
    std::uint32_t index = 0;
    float t = 0;
    // Point 3's normal is +z, so its disk lies in the plane z = 5, one unit below the origin.
    EXPECT_TRUE(b->tree->ray_intersect(ray(5, 5, 6, 0, 0, -1), index, t));
    EXPECT_EQ(index, 3u);
    EXPECT_FLOAT_EQ(t, 1.0f);
    EXPECT_FALSE(b->tree->ray_intersect(ray(5, 5, 6, 0, 0, 1), index, t)); // every disk lies behind

}

TEST(NodeStack, GrowsBeyondItsInlineRoomInLastInFirstOutOrder)
{
    Ostara::NodeStack stack;
    for (std::uint32_t k = 0; k < 1000; ++k)
        stack.push(k);
    EXPECT_EQ(stack.size(), 1000u);
    // Testing before decrementing gives the body 999 down to 0, and the unsigned counter never
    // enters it wrapped.
    for (std::uint32_t k = 1000; k-- > 0;)
        ASSERT_EQ(stack.pop(), k);
    EXPECT_TRUE(stack.empty());
}

} // namespace
