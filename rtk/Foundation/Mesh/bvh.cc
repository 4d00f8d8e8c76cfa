#include "Foundation/Mesh/bvh.hh"

#include <tbb/blocked_range.h>
#include <tbb/parallel_invoke.h>
#include <tbb/parallel_reduce.h>
#include <tbb/partitioner.h>

#include <algorithm>
#include <functional>
#include <memory>

namespace RTK {

namespace {

// Surface measure of a box; extents in float, products in double.
double surface_area(const float* mn, const float* mx)
{
    const double dx = double(mx[0] - mn[0]), dy = double(mx[1] - mn[1]), dz = double(mx[2] - mn[2]);
    return 2.0 * (dx * dy + dy * dz + dz * dx);
}

struct Box
{
    float mn[3], mx[3];
    void set(const GePoint3<float>& a, const GePoint3<float>& b)
    {
        for (int k = 0; k < 3; ++k) {
            mn[k] = a[k];
            mx[k] = b[k];
        }
    }
    void grow(const GePoint3<float>& a, const GePoint3<float>& b)
    {
        for (int k = 0; k < 3; ++k) {
            mn[k] = std::min(mn[k], a[k]);
            mx[k] = std::max(mx[k], b[k]);
        }
    }
    void grow(const Box& o)
    {
        for (int k = 0; k < 3; ++k) {
            mn[k] = std::min(mn[k], o.mn[k]);
            mx[k] = std::max(mx[k], o.mx[k]);
        }
    }
    double area() const { return surface_area(mn, mx); }
};

} // namespace

// The build runs in parallel: the two halves of a large node are built as separate tasks (each works on its
// own slice of the order), and the box and split-count passes over a large node
// are parallel reductions. Minima, maxima and counts do not depend on the order they are gathered in, so
// with finite boxes the tree is the same whatever the number of threads.
namespace {
constexpr int kParallelPass = 1 << 16; // primitives from which a pass over a node is split into tasks
constexpr int kParallelNode = 1 << 12; // primitives from which a node's halves are built as two tasks
constexpr std::size_t kPassGrain = 1 << 14;

// A box with the number of primitives it holds (an empty one holds none and takes the other's box).
struct CountedBox
{
    Box box;
    int count = 0;
    void add(const GePoint3<float>& a, const GePoint3<float>& b)
    {
        count++ == 0 ? box.set(a, b) : box.grow(a, b);
    }
    void add(const CountedBox& o)
    {
        if (o.count == 0)
            return;
        count == 0 ? void(box = o.box) : box.grow(o.box);
        count += o.count;
    }
};
} // namespace

struct BVH::Builder
{
    const GePoint3<float>* mins;
    const GePoint3<float>* maxs;
    int max_leaf_size;

    // Boxes of the primitives of slice[0 .. count) that lie on either side of `s` on `axis` (by their
    // maximum), or all of them on the first side when axis < 0.
    void gather(const int* slice, int count, int axis, double s, CountedBox& left, CountedBox& right) const
    {
        auto pass = [&](const tbb::blocked_range<int>& r, std::pair<CountedBox, CountedBox> acc) {
            for (int i = r.begin(); i != r.end(); ++i) {
                const int p = slice[i];
                (axis < 0 || double(maxs[p][axis]) <= s ? acc.first : acc.second).add(mins[p], maxs[p]);
            }
            return acc;
        };
        std::pair<CountedBox, CountedBox> sides;
        if (count < kParallelPass) {
            sides = pass(tbb::blocked_range<int>(0, count), sides);
        } else {
            sides = tbb::parallel_deterministic_reduce(
                tbb::blocked_range<int>(0, count, kPassGrain), sides, pass,
                [](std::pair<CountedBox, CountedBox> a, const std::pair<CountedBox, CountedBox>& b) {
                    a.first.add(b.first);
                    a.second.add(b.second);
                    return a;
                },
                tbb::simple_partitioner());
        }
        left = sides.first;
        right = sides.second;
    }

    Node* make_node(int* slice, int count)
    {
        std::unique_ptr<Node> node(new Node);
        node->count = count;
        node->indices = slice;
        if (count > 0) {
            CountedBox all, none;
            gather(slice, count, -1, 0.0, all, none);
            std::copy(all.box.mn, all.box.mn + 3, node->min);
            std::copy(all.box.mx, all.box.mx + 3, node->max);
        } else {
            std::fill(node->min, node->min + 3, 0.0f);
            std::fill(node->max, node->max + 3, 0.0f);
        }
        return node.release();
    }

    // Number of primitives whose maximum on `axis` is <= s.
    int count_below(const Node* node, int axis, double s) const
    {
        const int* slice = node->indices;
        auto pass = [&](const tbb::blocked_range<int>& r, int n) {
            for (int i = r.begin(); i != r.end(); ++i)
                n += double(maxs[slice[i]][axis]) <= s;
            return n;
        };
        if (node->count < kParallelPass)
            return pass(tbb::blocked_range<int>(0, node->count), 0);
        return tbb::parallel_deterministic_reduce(tbb::blocked_range<int>(0, node->count, kPassGrain), 0, pass,
                                                  std::plus<int>(), tbb::simple_partitioner());
    }

    // The cost of dividing the node there: each side's box area times its primitive count.
    double split_cost(const Node* node, int axis, double s) const
    {
        CountedBox l, r;
        gather(node->indices, node->count, axis, s, l, r);
        return (l.count ? l.box.area() * l.count : 0.0) + (r.count ? r.box.area() * r.count : 0.0);
    }

    void partition(Node* node, int axis, double s)
    {
        int i = 0, j = node->count - 1;
        int* idx = node->indices;
        while (true) {
            while (i <= j && double(maxs[idx[i]][axis]) <= s)
                ++i;
            while (j >= i && double(maxs[idx[j]][axis]) > s)
                --j;
            if (i >= j)
                break;
            std::swap(idx[i], idx[j]);
        }
    }

    // A primitive of a slice with its box, read once per node for the six sweeps.
    struct Item
    {
        Box box;
        int index;
    };

    // Sorts the items by the key of candidate k (minimum or maximum on axis k / 2) and returns the best cost
    // and first-part size. The items are sorted in place, each sweep from the order the one before left, as
    // the slice itself would be: the same comparisons give the same order.
    double sorted_sweep(const Node* node, Item* items, Box* prefix, int k, int& best_size)
    {
        const int axis = k / 2;
        const int count = node->count;
        if (k % 2 == 1)
            std::sort(items, items + count, [axis](const Item& a, const Item& b) { return a.box.mx[axis] < b.box.mx[axis]; });
        else
            std::sort(items, items + count, [axis](const Item& a, const Item& b) { return a.box.mn[axis] < b.box.mn[axis]; });
        prefix[0] = items[0].box;
        for (int i = 1; i < count; ++i) {
            prefix[i] = prefix[i - 1];
            prefix[i].grow(items[i].box);
        }
        double best = surface_area(node->min, node->max) * count;
        best_size = count;
        Box suffix;
        for (int i = count - 1; i >= 1; --i) {
            i == count - 1 ? void(suffix = items[i].box) : suffix.grow(items[i].box);
            const double cost = prefix[i - 1].area() * i + suffix.area() * (count - i);
            if (cost < best) {
                best = cost;
                best_size = i;
            }
        }
        return best;
    }

    // The best of the six sorted sweeps; the slice is left in that sweep's order. The first-part size.
    int sweep_split(Node* node)
    {
        const int count = node->count;
        int* idx = node->indices;
        Item local[128];
        Box local_prefix[128];
        std::vector<Item> large;
        std::vector<Box> large_prefix;
        Item* items = local;
        Box* prefix = local_prefix;
        if (count > 128) {
            large.resize(static_cast<std::size_t>(count));
            large_prefix.resize(static_cast<std::size_t>(count));
            items = large.data();
            prefix = large_prefix.data();
        }
        for (int i = 0; i < count; ++i) {
            items[i].box.set(mins[idx[i]], maxs[idx[i]]);
            items[i].index = idx[i];
        }
        double best_cost = 1e30;
        int best_k = 1;
        for (int k = 0; k < 6; ++k) {
            int size;
            const double cost = sorted_sweep(node, items, prefix, k, size);
            if (cost < best_cost) {
                best_cost = cost;
                best_k = k;
            }
        }
        int size;
        sorted_sweep(node, items, prefix, best_k, size);
        for (int i = 0; i < count; ++i)
            idx[i] = items[i].index;
        return size;
    }

    void split_node(Node* node)
    {
        if (node->count <= max_leaf_size)
            return;
        int left_count = -1;
        if (node->count >= 100) {
            double best_cost = 1e30, best_value = 0;
            int best_axis = -1, best_left = 0;
            for (int axis = 0; axis < 3; ++axis) {
                double lo = node->min[axis], hi = node->max[axis];
                for (int iter = 0; iter < 10; ++iter) {
                    const double s = (lo + hi) * 0.5;
                    // The bisection needs only the count; the cost only where the count is balanced.
                    const int l = count_below(node, axis, s);
                    const double ratio = double(l) / double(node->count);
                    if (ratio < 0.4)
                        lo = s;
                    else if (ratio > 0.6)
                        hi = s;
                    else {
                        const double cost = l > 0 && l < node->count ? split_cost(node, axis, s) : 0.0;
                        if (l > 0 && l < node->count && cost < best_cost) {
                            best_cost = cost;
                            best_axis = axis;
                            best_value = s;
                            best_left = l;
                        }
                        break;
                    }
                }
            }
            if (best_axis >= 0) {
                partition(node, best_axis, best_value);
                left_count = best_left;
            }
        }
        if (left_count < 0) {
            const int size = sweep_split(node);
            if (size == 0 || size == node->count)
                return;
            left_count = size;
        }
        int* slice = node->indices;
        const int count = node->count;
        node->left = make_node(slice, left_count);
        node->right = make_node(slice + left_count, count - left_count);
        node->count = 0;
        node->indices = nullptr;
        if (count >= kParallelNode)
            tbb::parallel_invoke([&] { split_node(node->left); }, [&] { split_node(node->right); });
        else {
            split_node(node->left);
            split_node(node->right);
        }
    }
};

BVH::BVH(int count, const GePoint3<float>* mins, const GePoint3<float>* maxs, int max_leaf_size)
{
    build(count, mins, maxs, max_leaf_size);
}

BVH::BVH(const BVH& other) : order(other.order) { root = copy_node(other.root, other); }

BVH::~BVH()
{
    free_node(root);
    root = nullptr;
}

void BVH::build(int count, const GePoint3<float>* mins, const GePoint3<float>* maxs, int max_leaf_size)
{
    free_node(root);
    root = nullptr;
    count = std::max(count, 0);
    order.resize(count);
    for (int i = 0; i < count; ++i)
        order[i] = i;
    Builder builder{mins, maxs, max_leaf_size};
    root = builder.make_node(order.data(), count);
    builder.split_node(root);
}

int BVH::num_nodes() const { return count_nodes(root); }

void BVH::free_node(Node* node)
{
    if (!node)
        return;
    free_node(node->left);
    free_node(node->right);
    delete node;
}

int BVH::count_nodes(const Node* node)
{
    if (!node)
        return 0;
    return 1 + count_nodes(node->left) + count_nodes(node->right);
}

BVH::Node* BVH::copy_node(const Node* node, const BVH& source)
{
    if (!node)
        return nullptr;
    std::unique_ptr<Node> copy(new Node(*node));
    copy->left = copy->right = nullptr;
    if (node->indices)
        copy->indices = order.data() + (node->indices - source.order.data());
    copy->left = copy_node(node->left, source);
    copy->right = copy_node(node->right, source);
    return copy.release();
}

} // namespace RTK
