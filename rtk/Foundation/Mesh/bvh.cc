#include "Foundation/Mesh/bvh.hh"

#include <algorithm>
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

struct BVH::Builder
{
    const GePoint3<float>* mins;
    const GePoint3<float>* maxs;
    int max_leaf_size;
    std::vector<Box> prefix; // prefix boxes of the sorted sweep, one per primitive

    Node* make_node(int* slice, int count)
    {
        std::unique_ptr<Node> node(new Node);
        node->count = count;
        node->indices = slice;
        if (count > 0) {
            Box b;
            b.set(mins[slice[0]], maxs[slice[0]]);
            for (int i = 1; i < count; ++i)
                b.grow(mins[slice[i]], maxs[slice[i]]);
            std::copy(b.mn, b.mn + 3, node->min);
            std::copy(b.mx, b.mx + 3, node->max);
        } else {
            std::fill(node->min, node->min + 3, 0.0f);
            std::fill(node->max, node->max + 3, 0.0f);
        }
        return node.release();
    }

    // Number of primitives whose maximum on `axis` is <= s, and the cost of that division.
    void evaluate_split_value(const Node* node, int axis, double s, int& left_count, double& cost)
    {
        Box lb, rb;
        int l = 0, r = 0;
        for (int i = 0; i < node->count; ++i) {
            const int p = node->indices[i];
            if (double(maxs[p][axis]) <= s) {
                l == 0 ? lb.set(mins[p], maxs[p]) : lb.grow(mins[p], maxs[p]);
                ++l;
            } else {
                r == 0 ? rb.set(mins[p], maxs[p]) : rb.grow(mins[p], maxs[p]);
                ++r;
            }
        }
        left_count = l;
        cost = (l ? lb.area() * l : 0.0) + (r ? rb.area() * r : 0.0);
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

    // Sorts the slice by the key of candidate k and returns the best cost and first-part size.
    double sorted_sweep(Node* node, int k, int& best_size)
    {
        const int axis = k / 2;
        const bool by_max = (k % 2) == 1;
        int* idx = node->indices;
        const int count = node->count;
        if (by_max)
            std::sort(idx, idx + count, [&](int a, int b) { return maxs[a][axis] < maxs[b][axis]; });
        else
            std::sort(idx, idx + count, [&](int a, int b) { return mins[a][axis] < mins[b][axis]; });
        prefix[0].set(mins[idx[0]], maxs[idx[0]]);
        for (int i = 1; i < count; ++i) {
            prefix[i] = prefix[i - 1];
            prefix[i].grow(mins[idx[i]], maxs[idx[i]]);
        }
        double best = surface_area(node->min, node->max) * count;
        best_size = count;
        Box suffix;
        for (int i = count - 1; i >= 1; --i) {
            i == count - 1 ? suffix.set(mins[idx[i]], maxs[idx[i]]) : suffix.grow(mins[idx[i]], maxs[idx[i]]);
            const double cost = prefix[i - 1].area() * i + suffix.area() * (count - i);
            if (cost < best) {
                best = cost;
                best_size = i;
            }
        }
        return best;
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
                    int l;
                    double cost;
                    evaluate_split_value(node, axis, s, l, cost);
                    const double ratio = double(l) / double(node->count);
                    if (ratio < 0.4)
                        lo = s;
                    else if (ratio > 0.6)
                        hi = s;
                    else {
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
            double best_cost = 1e30;
            int best_k = 1;
            for (int k = 0; k < 6; ++k) {
                int size;
                const double cost = sorted_sweep(node, k, size);
                if (cost < best_cost) {
                    best_cost = cost;
                    best_k = k;
                }
            }
            int size;
            sorted_sweep(node, best_k, size);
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
        split_node(node->left);
        split_node(node->right);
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
    Builder builder{mins, maxs, max_leaf_size, std::vector<Box>(count)};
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
