/*
 * Builds bounding volume trees over synthetic boxes and real meshes and checks their structure and
 * query answers. Boxes supplies the input arrays, check_tree walks a finished tree and returns its
 * leaf count, and the tests turn that count into the expected node count. expect_same_tree
 * compares a build limited to one thread with an unrestricted one. The parameterized test treats
 * the tree as a pure accelerator: its answers must match loops over the whole mesh.
 */
#include "foundation_test_helpers.hh"

#include "Foundation/Geometry/geom_utils.hh"
#include "test_data.hh"

#include <gtest/gtest.h>
#include <tbb/global_control.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <random>

namespace {

using RTK::BVH;
using P = RTK::GePoint3<float>;

// Box i is mins[i] with maxs[i], and that i is the primitive number the tree's leaves store in
// indices. Filling goes through add, which keeps both arrays the same length, so size() can read
// either one.
struct Boxes
{
    std::vector<P> mins, maxs;
    void add(P mn, P mx)
    {
        mins.push_back(mn);
        maxs.push_back(mx);
    }
    int size() const { return int(mins.size()); }
};

// Walks the tree, checking that leaves partition the primitives, every box encloses its subtree's
// primitives, and inner nodes have both children. Returns the number of leaves.
int check_tree(const BVH& tree, const Boxes& boxes, int max_leaf)
{
    // Counts how often each primitive turns up in a leaf. A final 0 means the build lost it, a 2
    // means two slices overlap.
    std::vector<int> seen(boxes.size(), 0);
    int leaves = 0;
    // Returns the primitives below a node, so each ancestor can test its own box against them
    // again. The lambda needs a named std::function to call itself. Because it returns a value it
    // uses EXPECT checks: gtest's ASSERT macros work only in functions returning void.
    std::function<std::vector<int>(const BVH::Node*)> walk = [&](const BVH::Node* node) -> std::vector<int> {
        std::vector<int> prims;
        if (node->is_leaf()) {
            ++leaves;
            EXPECT_EQ(node->right, nullptr);
            for (int i = 0; i < node->count; ++i) {
                prims.push_back(node->indices[i]);
                ++seen[node->indices[i]];
            }
        } else {
            EXPECT_NE(node->right, nullptr);
            EXPECT_EQ(node->count, 0);
            EXPECT_EQ(node->indices, nullptr);
            prims = walk(node->left);
            const std::vector<int> right = walk(node->right);
            prims.insert(prims.end(), right.begin(), right.end());
        }
        // The comparison allows a box larger than its contents; it fails only if a primitive
        // sticks out. An empty leaf has nothing to compare.
        for (int p : prims)
            for (int k = 0; k < 3; ++k) {
                EXPECT_LE(node->min[k], boxes.mins[p][k]);
                EXPECT_GE(node->max[k], boxes.maxs[p][k]);
            }
        return prims;
    };
    walk(tree.root);
    for (int s : seen)
        EXPECT_EQ(s, 1);
    (void)max_leaf;
    // With two children under every inner node, L leaves imply L - 1 inner nodes, so callers
    // expect num_nodes() to be 2 * L - 1.
    return leaves;
}

TEST(BVH, SmallAndDegenerateInputs)
{
    // Zero primitives with null arrays still give a root, an empty leaf, so code that starts at
    // root needs no special case.
    BVH empty(0, nullptr, nullptr, 5);
    EXPECT_EQ(empty.num_nodes(), 1);
    EXPECT_EQ(empty.root->count, 0);

    // Five boxes just fit the limit of 5. Their x runs downwards from 5 to 1, so indices still
    // reading 0 to 4 show that an unsplit root keeps the input order.
    Boxes few;
    for (int i = 0; i < 5; ++i)
        few.add(P(float(5 - i), 0, 0), P(float(5 - i) + 0.5f, 1, 1));
    BVH small(few.size(), few.mins.data(), few.maxs.data(), 5);
    // Must stop here on failure, since the next line reads five indices from the root as a leaf.
    ASSERT_EQ(small.num_nodes(), 1);
    EXPECT_EQ(std::vector<int>(small.root->indices, small.root->indices + 5), (std::vector<int>{0, 1, 2, 3, 4}));

    // Twenty identical boxes cannot be separated, so they stay in one leaf of 20: the limit of 5
    // yields when no split is possible.
    Boxes same;
    for (int i = 0; i < 20; ++i)
        same.add(P(0, 0, 0), P(1, 1, 1));
    BVH stacked(same.size(), same.mins.data(), same.maxs.data(), 5);
    EXPECT_EQ(stacked.num_nodes(), 1);
    EXPECT_EQ(stacked.root->count, 20);

    // Ten unit-wide boxes start at x = 0, 2, ... 18 with gaps of 1 between them, so here the limit
    // of 5 can be met and must hold in the leaves.
    Boxes row;
    for (int i = 0; i < 10; ++i)
        row.add(P(2.0f * i, 0, 0), P(2.0f * i + 1, 1, 1));
    BVH split(row.size(), row.mins.data(), row.maxs.data(), 5);
    const int leaves = check_tree(split, row, 5);
    EXPECT_GE(leaves, 2);
    EXPECT_EQ(split.num_nodes(), 2 * leaves - 1);
    std::function<void(const BVH::Node*)> leaf_sizes = [&](const BVH::Node* n) {
        if (n->is_leaf())
            EXPECT_LE(n->count, 5);
        else {
            leaf_sizes(n->left);
            leaf_sizes(n->right);
        }
    };
    leaf_sizes(split.root);
}

TEST(BVH, LargeBuildsKeepInvariantsAndCopiesAreIndependent)
{
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> coord(0, 100), size(0, 2);
    // The mean is 1 / 0.05 = 20, and the product of two draws crowds many boxes near x = 0 with a
    // few far out, which strains the choice of splits.
    std::exponential_distribution<float> skew(0.05f);
    for (bool skewed : {false, true}) {
        Boxes boxes;
        for (int i = 0; i < 3000; ++i) {
            const P mn(skewed ? skew(rng) * skew(rng) : coord(rng), coord(rng), coord(rng));
            boxes.add(mn, mn + P(size(rng), size(rng), size(rng)));
        }
        auto tree = std::make_unique<BVH>(boxes.size(), boxes.mins.data(), boxes.maxs.data(), 5);
        const int leaves = check_tree(*tree, boxes, 5);
        EXPECT_EQ(tree->num_nodes(), 2 * leaves - 1);
        // The copy is made first, then the original is destroyed before the copy is walked. A copy
        // that still pointed into the original's nodes or indices would read freed memory here.
        BVH copy(*tree);
        const int nodes = tree->num_nodes();
        tree.reset();
        EXPECT_EQ(copy.num_nodes(), nodes);
        check_tree(copy, boxes, 5);
    }
}

// Two trees are the same: same order, and node for node the same boxes, counts and slices.
void expect_same_tree(const BVH& a, const BVH& b)
{
    ASSERT_EQ(a.order, b.order);
    // Both trees are descended in step, which works because is_leaf() is compared before the
    // children are used. Boxes are compared exactly, without tolerance. A failed ASSERT leaves
    // just the current call, so the callers still go on to the sibling nodes.
    std::function<void(const BVH::Node*, const BVH::Node*)> same = [&](const BVH::Node* x, const BVH::Node* y) {
        ASSERT_EQ(x->is_leaf(), y->is_leaf());
        for (int k = 0; k < 3; ++k) {
            ASSERT_EQ(x->min[k], y->min[k]);
            ASSERT_EQ(x->max[k], y->max[k]);
        }
        ASSERT_EQ(x->count, y->count);
        // Each tree has its own order array, so raw index pointers would differ. The offset into
        // that array is what must agree.
        if (x->is_leaf())
            ASSERT_EQ(x->indices - a.order.data(), y->indices - b.order.data());
        else {
            same(x->left, y->left);
            same(x->right, y->right);
        }
    };
    same(a.root, b.root);
}

TEST(BVH, ParallelBuildEqualsTheBuildOnOneThread)
{
    // Large enough that the top nodes' passes and halves are split into tasks.
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> coord(-50, 50), size(0, 1);
    std::exponential_distribution<float> skew(0.1f);
    for (bool skewed : {false, true}) {
        SCOPED_TRACE(skewed ? "skewed" : "uniform");
        Boxes boxes;
        for (int i = 0; i < 150000; ++i) {
            // The skewed round also puts every box flat in z = 0, so one axis has no extent to
            // split along.
            const P mn(skewed ? skew(rng) * skew(rng) : coord(rng), coord(rng), skewed ? 0.0f : coord(rng));
            boxes.add(mn, mn + P(size(rng), size(rng), skewed ? 0.0f : size(rng)));
        }
        std::unique_ptr<BVH> serial;
        {
            // The limit lasts as long as this object, so the inner block must end before the
            // second build. The serial tree is declared outside the block to outlive it.
            tbb::global_control one(tbb::global_control::max_allowed_parallelism, 1);
            serial = std::make_unique<BVH>(boxes.size(), boxes.mins.data(), boxes.maxs.data(), 5);
        }
        const BVH parallel(boxes.size(), boxes.mins.data(), boxes.maxs.data(), 5);
        expect_same_tree(*serial, parallel);
        // Equality alone would pass if both builds were wrong in the same way, so the structure is
        // checked too.
        const int leaves = check_tree(parallel, boxes, 5);
        EXPECT_EQ(parallel.num_nodes(), 2 * leaves - 1);
    }
}

// Closest point, closest vertex and box queries through the tree against brute force over all faces.
class BvhQueries : public ::testing::TestWithParam<const char*>
{
};

TEST_P(BvhQueries, EqualBruteForce)
{
    rtk_test::MeshTopology mesh = rtk_test::load_off(testdata::mesh_path(GetParam()).string());
    P lo, hi;
    mesh.bounding_box(lo, hi);
    const P extent = hi - lo;
    mesh.ensure_bvh(5);
    std::mt19937 rng(3);
    // Query points reach 20% of the extent beyond the bounding box on each side, covering starts
    // inside and outside the root's box.
    std::uniform_real_distribution<float> unit(-0.2f, 1.2f);
    for (int q = 0; q < 300; ++q) {
        const P p(lo.x + extent.x * unit(rng), lo.y + extent.y * unit(rng), lo.z + extent.z * unit(rng));
        double brute = 1e300;
        // Faces are fanned from corner 0: a quad gives (0, 1, 2) for k = 0 and (0, 2, 3) for k =
        // 1.
        for (int f = 0; f < mesh.num_faces(); ++f)
            for (int k = 0; k + 2 < mesh.face_size(f); ++k) {
                P c;
                brute = std::min(brute, GeomUtils::point_triangle_distance2(p, mesh.vertex(mesh.face_vertex_index(f, 0)),
                                                                           mesh.vertex(mesh.face_vertex_index(f, k + 1)),
                                                                           mesh.vertex(mesh.face_vertex_index(f, k + 2)), c));
            }
        int face = -1, sub = -1;
        P point, normal;
        float bary[2];
        const double d = mesh.find_closest_point(p, 0, face, sub, point, normal, bary);
        ASSERT_GE(face, 0);
        // The search returns a distance while brute holds a square. They must agree exactly, as
        // pruning may skip triangles but not alter the result.
        EXPECT_EQ(d, std::sqrt(brute)) << q;
        // Rebuilds the point from the reported fan triangle: sub = 1 means corners 0, 2 and 3, and
        // bary holds the weights of the last two.
        const P corner = mesh.vertex(mesh.face_vertex_index(face, 0));
        const P on = corner + (mesh.vertex(mesh.face_vertex_index(face, sub + 1)) - corner) * bary[0] +
                     (mesh.vertex(mesh.face_vertex_index(face, sub + 2)) - corner) * bary[1];
        EXPECT_LT((on - point).length(), 1e-4f * (1 + extent.length()));

        double best = 1e300;
        for (int v = 0; v < mesh.num_vertices(); ++v)
            best = std::min(best, double((mesh.vertex(v) - p).length2()));
        const int found = mesh.find_closest_vertex(p);
        // Compares distances rather than vertex numbers, because several vertices may be equally
        // near.
        EXPECT_EQ(double((mesh.vertex(found) - p).length2()), best);

        // The factor runs from about 0.05 * -0.2 + 0.01 = 0 to 0.05 * 1.2 + 0.01 = 0.07, so the
        // boxes range from nearly a point to 14% of the extent in width.
        const P half = extent * (0.05f * unit(rng) + 0.01f);
        const P bmin = p - half, bmax = p + half;
        std::vector<int> expected;
        for (int f = 0; f < mesh.num_faces(); ++f)
            if (mesh.face_overlaps_box(f, bmin, bmax))
                expected.push_back(f);
        std::vector<int> got = mesh.find_faces_in_box(bmin, bmax);
        // The expected list is ascending, so the result is sorted first. A face reported twice
        // would still fail.
        std::sort(got.begin(), got.end());
        EXPECT_EQ(got, expected) << q;
    }
}

INSTANTIATE_TEST_SUITE_P(RealMeshes, BvhQueries, ::testing::Values("fandisk", "elephant", "cube_quad"));

} // namespace
