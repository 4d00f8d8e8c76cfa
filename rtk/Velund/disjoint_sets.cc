/*
 * Keeps elements grouped in trees, where find walks to the root and flattens the path and merge
 * joins two roots, in a plain form and in one that carries quarter turns along the links.
 */
#include "Velund/disjoint_sets.hh"

#include <numeric>

namespace velcore {

DisjointSets::DisjointSets(int n) { reset(n); }

void DisjointSets::reset(int n)
{
    parent.resize(n);
    std::iota(parent.begin(), parent.end(), 0);
    size.assign(n, 1);
    component_id.clear();
    component_count = 0;
}

int DisjointSets::find(int i)
{
    int root = i;
    while (parent[root] != root)
        root = parent[root];
    while (parent[i] != root) {
        const int next = parent[i];
        parent[i] = root;
        i = next;
    }
    return root;
}

void DisjointSets::merge(int i, int j)
{
    i = find(i);
    j = find(j);
    if (i == j)
        return;
    if (size[i] < size[j]) {
        parent[i] = j;
        size[j] += size[i];
    } else {
        parent[j] = i;
        size[i] += size[j];
    }
}

void DisjointSets::number_components()
{
    const int n = static_cast<int>(parent.size());
    component_id.assign(n, -1);
    component_count = 0;
    for (int i = 0; i < n; ++i)
        if (find(i) == i)
            component_id[i] = component_count++;
    for (int i = 0; i < n; ++i)
        component_id[i] = component_id[find(i)];
}

OrientedDisjointSets::OrientedDisjointSets(int n) : parent(n), rotation(n, 0), size(n, 1)
{
    std::iota(parent.begin(), parent.end(), 0);
}

int OrientedDisjointSets::find(int i)
{
    if (parent[i] == i)
        return i;
    const int p = parent[i];
    const int root = find(p);
    // The recursive call has already made rotation[p] relative to the root, so one sum gives i's
    // turns to the root; a root's own rotation is 0 and adds nothing.
    rotation[i] = (rotation[p] + rotation[i]) % 4;
    parent[i] = root;
    return root;
}

int OrientedDisjointSets::orientation(int i) const
{
    int r = 0;
    while (parent[i] != i) {
        r += rotation[i];
        i = parent[i];
    }
    return r % 4;
}

void OrientedDisjointSets::merge(int i, int j, int a, int b)
{
    const int ri = find(i), rj = find(j);
    if (ri == rj)
        return;
    const int oi = orientation(i), oj = orientation(j);
    if (size[rj] < size[ri]) {
        parent[rj] = ri;
        // Makes orientation minus edge rotation agree modulo 4 for i and j; the 8 keeps the sum
        // non-negative for a and b in 0..3.
        rotation[rj] = (b + oi - oj - a + 8) % 4;
        size[ri] += size[rj];
    } else {
        parent[ri] = rj;
        // For two single elements with a = 1 and b = 3 this gives (1 - 3 + 8) % 4 = 2.
        rotation[ri] = (a + oj - oi - b + 8) % 4;
        size[rj] += size[ri];
    }
}

} // namespace velcore
