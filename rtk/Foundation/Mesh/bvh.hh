// Binary tree of axis-aligned boxes over primitives known only by their boxes (the faces of a mesh).
// Built once (surface-area cost, bisection for large nodes and a sorted sweep for small ones), never
// updated in place; read concurrently by any number of traversals.
#pragma once

#include "Foundation/Geometry/ge_point.hh"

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

    Node* root = nullptr;
    std::vector<int> order;

private:
    struct Builder;
    static void free_node(Node* node);
    static int count_nodes(const Node* node);
    Node* copy_node(const Node* node, const BVH& source);
};

} // namespace RTK
