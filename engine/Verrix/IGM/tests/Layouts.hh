// Small quad layouts for the T-mesh tests, built patch by patch from node loops.
#pragma once

#include "Verrix/IGM/Layout/MappedTMesh.hh"
#include "Verrix/IGM/Layout/TMesh.hh"

#include <map>
#include <memory>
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

// Links every layout halfedge to the outgoing one that follows it around its end node, turning over the
// mesh halfedges as the mesh does (x -> next(opposite(x))), marks every end a corner and gives every node an
// outgoing halfedge. Every layout halfedge needs a path.
inline void link_by_mesh_rotation(MappedTMesh& _t, const TriMesh& _mesh)
{
    std::map<int, int> leaving; // first mesh halfedge -> layout halfedge
    for (int h = 0; h < _t.n_halfedges(); ++h)
        leaving[_t.path(h).front()] = h;
    for (int h = 0; h < _t.n_halfedges(); ++h) {
        HH x = _mesh.opposite_halfedge_handle(HH(_t.path(h).back()));
        do
            x = _mesh.next_halfedge_handle(_mesh.opposite_halfedge_handle(x));
        while (!leaving.count(x.idx()));
        _t.link(h, leaving.at(x.idx()));
        _t.set_corner(h, 1);
    }
    for (int h = 0; h < _t.n_halfedges(); ++h)
        if (_t.out_halfedge(_t.from_node(h)) < 0)
            _t.set_out_halfedge(_t.from_node(h), h);
}

// The layout of the FEATURE edge curves of a closed mesh: a vertex node wherever the number of feature
// edges is neither 0 nor 2 (`_dead_ends` counts those with one), an arc along every curve between them.
inline std::unique_ptr<MappedTMesh> feature_curve_layout(TriMesh& _mesh, int& _dead_ends)
{
    auto valence = [&](VH v) {
        int k = 0;
        for (HH h : _mesh.voh_range(v))
            k += is_feature(_mesh, _mesh.edge_handle(h));
        return k;
    };
    auto layout = std::make_unique<MappedTMesh>(_mesh);
    std::map<int, int> node_of_vertex;
    _dead_ends = 0;
    for (VH v : _mesh.vertices()) {
        const int k = valence(v);
        if (k > 0 && k != 2) {
            node_of_vertex[v.idx()] = layout->add_vertex_node(v.idx());
            _dead_ends += k == 1;
        }
    }
    std::set<int> used_edges;
    for (const auto& [v, n] : node_of_vertex)
        for (HH h : _mesh.voh_range(VH(v))) {
            if (!is_feature(_mesh, _mesh.edge_handle(h)) || used_edges.count(_mesh.edge_handle(h).idx()))
                continue;
            std::vector<int> path;
            HH g = h;
            for (;;) {
                path.push_back(g.idx());
                used_edges.insert(_mesh.edge_handle(g).idx());
                const VH w = _mesh.to_vertex_handle(g);
                if (node_of_vertex.count(w.idx()))
                    break;
                for (HH k : _mesh.voh_range(w))
                    if (is_feature(_mesh, _mesh.edge_handle(k)) && _mesh.edge_handle(k) != _mesh.edge_handle(g)) {
                        g = k;
                        break;
                    }
            }
            const int e = layout->add_edge(n, node_of_vertex.at(_mesh.to_vertex_handle(g).idx()), -1);
            layout->set_halfedge_path(2 * e, path);
        }
    link_by_mesh_rotation(*layout, _mesh);
    return layout;
}

} // namespace IGM::test
