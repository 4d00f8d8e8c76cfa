// Binary tree of axis-aligned boxes over primitives known only by their boxes (the faces of a mesh).
// Built once (surface-area cost, bisection for large nodes and a sorted sweep for small ones; in parallel,
// the same tree on any number of threads for finite boxes), never updated in place; read concurrently by any
// number of traversals.
#pragma once

#include "Foundation/Geometry/ge_point.hh"
#include "Foundation/message.hh"

#include <algorithm>
#include <vector>

namespace RTK {

class BVH
{
public:
    struct Node
    {
        float min[3];
        float max[3];
        int count = 0;             // primitives of a leaf; 0 in an inner node
        int* indices = nullptr;    // the leaf's slice of the tree's order; null in an inner node
        Node* left = nullptr;      // owned; null in a leaf
        Node* right = nullptr;     // owned; null in a leaf
        bool is_leaf() const { return left == nullptr; }
    };

    BVH() = default;
    // Builds over primitives 0 .. count-1 with boxes [mins[i], maxs[i]]; a node with at most
    // max_leaf_size primitives stays a leaf. count 0 gives one empty leaf.
    BVH(int count, const GePoint3<float>* mins, const GePoint3<float>* maxs, int max_leaf_size);
    BVH(const BVH& other);
    BVH& operator=(const BVH&) = delete;
    ~BVH();

    // Discards the current tree and builds a new one (the corner arrays are only read during the call).
    void build(int count, const GePoint3<float>* mins, const GePoint3<float>* maxs, int max_leaf_size);
    // Nodes of the tree, inner and leaf; 0 without a root.
    int num_nodes() const;

    // Appends to `out` every primitive whose box overlaps the query box [qmin, qmax] (boxes that only
    // touch overlap), depth first, left before right, leaf order within a leaf. Inner nodes are pruned by
    // their stored boxes; at a leaf each primitive's box is taken anew from
    // face_box(int primitive, float min[3], float max[3]).
    template <class FaceBox>
    void collect_overlapping(const float qmin[3], const float qmax[3], FaceBox&& face_box, std::vector<int>& out) const
    {
        collect_overlapping(qmin, qmax, face_box, out, root);
    }

    Node* root = nullptr;
    std::vector<int> order;

private:
    template <class FaceBox>
    void collect_overlapping(const float qmin[3], const float qmax[3], FaceBox& face_box, std::vector<int>& out,
                             const Node* start) const
    {
        for (const Node* node = start; node;) {
            for (int k = 0; k < 3; ++k)
                if (std::min(node->max[k], qmax[k]) - std::max(node->min[k], qmin[k]) < 0)
                    return;
            if (node->left) {
                Message::assert_check(node->right != nullptr, "node->right != 0", "bvh", 288);
                collect_overlapping(qmin, qmax, face_box, out, node->left);
                node = node->right;
                continue;
            }
            for (int i = 0; i < node->count; ++i) {
                const int prim = node->indices[i];
                float mn[3], mx[3];
                face_box(prim, mn, mx);
                if (mx[0] >= qmin[0] && mx[1] >= qmin[1] && mx[2] >= qmin[2] && qmax[0] >= mn[0] &&
                    qmax[1] >= mn[1] && qmax[2] >= mn[2])
                    out.push_back(prim);
            }
            return;
        }
    }

    struct Builder;
    static void free_node(Node* node);
    static int count_nodes(const Node* node);
    Node* copy_node(const Node* node, const BVH& source);
};

} // namespace RTK
