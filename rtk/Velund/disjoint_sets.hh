// Disjoint sets (union by size, full path compression) and their oriented variant, whose elements carry a
// quarter-turn rotation towards their root.
#pragma once

#include <vector>

namespace velcore {

class DisjointSets
{
public:
    explicit DisjointSets(int n = 0);

    std::vector<int> parent;
    std::vector<int> size;
    int component_count = 0;
    std::vector<int> component_id; // filled by number_components

    void reset(int n);
    int find(int i);
    // Unites the sets of i and j; the smaller root goes under the larger, j's root under i's on a tie.
    void merge(int i, int j);
    // Numbers the roots 0, 1, ... in increasing index order and gives every element its root's number.
    void number_components();
};

class OrientedDisjointSets
{
public:
    explicit OrientedDisjointSets(int n = 0);

    std::vector<int> parent;
    std::vector<int> rotation; // quarter turns from the element's frame to its parent's
    std::vector<int> size;

    int find(int i);
    // Quarter turns from i's frame to its root's (no compression).
    int orientation(int i) const;
    // Unites the sets of i and j, a and b being the rotations of the shared edge seen from i and j.
    void merge(int i, int j, int a, int b);
};

} // namespace velcore
