// Small quad layouts for the T-mesh tests, built patch by patch from node loops.
#pragma once

#include "Verrix/IGM/TMesh.hh"

#include <map>
#include <set>
#include <stdexcept>
#include <utility>
#include <vector>

namespace IGM::test {

struct PatchLoop
{
    std::vector<int> nodes;       // counter-clockwise around the patch
    std::set<int> straight = {};  // nodes at which this patch goes straight on (T-junctions)
};

// Adds the edges of the patch loops (one edge per node pair, integer length 1, real length 1.0) to a T-mesh
// whose nodes exist, links every loop, sets the corner flags, and links the halfedges without a patch into
// boundary loops (each to the boundary halfedge leaving its end node; a disc-like layout is assumed).
// Returns the edge of every node pair (the halfedge from the first node is the edge's even halfedge only
// when the edge was created in that direction; use TMesh::find_halfedge).
inline std::map<std::pair<int, int>, int> build_layout(TMesh& _t, const std::vector<PatchLoop>& _patches)
{
    std::map<std::pair<int, int>, int> halfedge_of; // (from, to) -> halfedge
    std::map<std::pair<int, int>, int> edges;
    std::set<int> used;
    for (const PatchLoop& p : _patches) {
        const size_t n = p.nodes.size();
        std::vector<int> loop;
        for (size_t i = 0; i < n; ++i) {
            const int a = p.nodes[i], b = p.nodes[(i + 1) % n];
            auto it = halfedge_of.find({a, b});
            int h;
            if (it != halfedge_of.end()) {
                h = it->second;
            } else {
                const int e = _t.add_edge(a, b, -1);
                _t.set_integer_length(e, 1);
                _t.set_length(e, 1.0);
                halfedge_of[{a, b}] = 2 * e;
                halfedge_of[{b, a}] = 2 * e + 1;
                edges[{std::min(a, b), std::max(a, b)}] = e;
                h = 2 * e;
            }
            if (!used.insert(h).second)
                throw std::logic_error("halfedge used twice");
            loop.push_back(h);
        }
        for (size_t i = 0; i < n; ++i) {
            _t.link(loop[i], loop[(i + 1) % n]);
            _t.set_corner(loop[i], p.straight.count(p.nodes[(i + 1) % n]) ? 0 : 1);
        }
    }
    std::map<int, int> boundary_leaving;
    for (int h = 0; h < _t.n_halfedges(); ++h)
        if (!used.count(h)) {
            _t.set_boundary(h, true);
            _t.set_corner(h, 1);
            boundary_leaving[_t.from_node(h)] = h;
        }
    for (const auto& [node, h] : boundary_leaving) {
        (void)node;
        _t.link(h, boundary_leaving.at(_t.to_node(h)));
    }
    for (int n = 0; n < _t.n_nodes(); ++n)
        if (_t.out_halfedge(n) < 0)
            for (const auto& [key, h] : halfedge_of)
                if (key.first == n) {
                    _t.set_out_halfedge(n, h);
                    break;
                }
    return edges;
}

// An n x m grid of square patches over (n + 1) x (m + 1) nodes, node (i, j) = j (n + 1) + i; nodes made
// with `_add` (a callable returning the new node for (i, j)).
template <typename Add> std::map<std::pair<int, int>, int> build_grid_layout(TMesh& _t, int _n, int _m, Add _add)
{
    for (int j = 0; j <= _m; ++j)
        for (int i = 0; i <= _n; ++i)
            _add(i, j);
    std::vector<PatchLoop> patches;
    auto v = [&](int i, int j) { return j * (_n + 1) + i; };
    for (int j = 0; j < _m; ++j)
        for (int i = 0; i < _n; ++i)
            patches.push_back({{v(i, j), v(i + 1, j), v(i + 1, j + 1), v(i, j + 1)}});
    return build_layout(_t, patches);
}

} // namespace IGM::test
