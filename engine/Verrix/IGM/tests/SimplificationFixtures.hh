// Quad layouts on planar grid meshes for the layout simplification tests: nodes at grid vertices, every
// layout edge running along a grid line (or a given detour), integer and real lengths in grid units, planar
// "IGM:uv".
#pragma once

#include "Verrix/IGM/Layout/MappedTMesh.hh"
#include "Verrix/IGM/Core/Splitter.hh"
#include "Verrix/IGM/Layout/TMeshSimplification.hh"
#include "Verrix/IGM/Core/UVMeshAccessor.hh"

#include "LayoutChain.hh"
#include "Layouts.hh"
#include "Shapes.hh"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace IGM::test {

using GridPoint = std::pair<int, int>;

struct GridLayout
{
    int n = 0; // grid width in cells
    TriMesh mesh;
    std::unique_ptr<MappedTMesh> t;
    std::vector<GridPoint> at; // grid point of every node

    int vertex(GridPoint _p) const { return _p.second * (n + 1) + _p.first; }
    // The mesh halfedges along the grid points (consecutive points must be grid neighbours).
    std::vector<int> path_through(const std::vector<GridPoint>& _points) const
    {
        std::vector<int> path;
        for (size_t k = 0; k + 1 < _points.size(); ++k) {
            const HH h = mesh.find_halfedge(VH(vertex(_points[k])), VH(vertex(_points[k + 1])));
            if (!h.is_valid())
                throw std::logic_error("grid points not joined");
            path.push_back(h.idx());
        }
        return path;
    }
    std::vector<GridPoint> points_of(const std::vector<int>& _path) const
    {
        std::vector<GridPoint> out;
        auto point = [&](VH _v) {
            const Vec3 p = mesh.point(_v);
            return GridPoint(int(std::lround(p[0])), int(std::lround(p[1])));
        };
        if (!_path.empty())
            out.push_back(point(mesh.from_vertex_handle(HH(_path.front()))));
        for (int h : _path)
            out.push_back(point(mesh.to_vertex_handle(HH(h))));
        return out;
    }
    // The layout halfedge from node a to node b.
    int halfedge(int _a, int _b) const { return t->find_halfedge(_a, _b); }
};

// An n x m grid with the given nodes (grid points; `_unmapped` and `_singular` list nodes made as plain or
// singular nodes bound to their vertex) and patches (node loops). Every edge runs straight along its grid line.
inline GridLayout make_grid_layout(int _n, int _m, const std::vector<GridPoint>& _nodes, const std::vector<PatchLoop>& _patches,
                                   const std::vector<int>& _unmapped = {}, const std::vector<int>& _singular = {})
{
    GridLayout g;
    g.n = _n;
    g.mesh = make_grid(_n, _m);
    {
        UVAccessor uv(g.mesh, "IGM:uv");
        set_planar_uv(g.mesh, uv);
    }
    g.t = std::make_unique<MappedTMesh>(g.mesh);
    g.at = _nodes;
    for (size_t i = 0; i < _nodes.size(); ++i) {
        const int v = g.vertex(_nodes[i]);
        const bool singular = std::find(_singular.begin(), _singular.end(), int(i)) != _singular.end();
        if (singular || std::find(_unmapped.begin(), _unmapped.end(), int(i)) != _unmapped.end()) {
            const int node = g.t->add_node(singular ? 0 : -1);
            g.t->set_node_progenitor(node, MappedProgenitor::from_vertex(v, &g.mesh));
        } else {
            g.t->add_vertex_node(v);
        }
    }
    build_layout(*g.t, _patches);
    for (int e = 0; e < g.t->n_edges(); ++e) {
        const GridPoint a = _nodes[g.t->from_node(2 * e)], b = _nodes[g.t->to_node(2 * e)];
        if (a.first != b.first && a.second != b.second)
            throw std::logic_error("layout edge off the grid lines");
        std::vector<GridPoint> points {a};
        while (points.back() != b) {
            GridPoint p = points.back();
            p.first += (b.first > p.first) - (b.first < p.first);
            p.second += (b.second > p.second) - (b.second < p.second);
            points.push_back(p);
        }
        std::vector<int> path = g.path_through(points);
        const int length = int(path.size());
        g.t->set_halfedge_path(2 * e, path);
        g.t->set_integer_length(e, length);
        g.t->set_length(e, double(length));
    }
    g.t->update_directions();
    g.t->update_faces();
    return g;
}

// The simplification object over the caller's splitter stand-in, which keeps "IGM:uv" as the map
// computation's splitter does (copy_uvs and relaxed set).
struct Simplifier
{
    explicit Simplifier(GridLayout& _g)
        : basic(_g.mesh), uv(_g.mesh, "IGM:uv"), caller(basic, uv), s(_g.mesh, *_g.t, caller, true, true)
    {
    }
    BasicSplitter basic;
    UVAccessor uv;
    TMeshSimplification::SimplificationSplitter caller;
    TMeshSimplification s;
};

} // namespace IGM::test
