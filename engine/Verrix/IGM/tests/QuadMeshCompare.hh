// Checks on extracted quad meshes shared by the extractor tests: the same quads in two meshes (vertices
// matched by position, faces compared in cyclic order), the shape of a closed quad mesh, and a fold made in
// an integer-grid map by moving one vertex in all its charts.
#pragma once

#include "Verrix/IGM/Map.hh"
#include "Verrix/IGM/QuadMeshExtractor.hh"
#include "Verrix/IGM/UVOrientation.hh"

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace IGM::test {

// The face of `_m` as vertex indices, rotated so that the smallest comes first (cyclic order kept).
inline std::vector<int> canonical_face(std::vector<int> _f)
{
    std::rotate(_f.begin(), std::min_element(_f.begin(), _f.end()), _f.end());
    return _f;
}

// An empty string when `_a` and `_b` have the same vertices (each matched to the one of the other within
// `_tol`, one to one) and the same faces in the same cyclic order; else what differs.
inline std::string quad_mesh_difference(const PolyMesh& _a, const PolyMesh& _b, double _tol)
{
    if (_a.n_vertices() != _b.n_vertices() || _a.n_faces() != _b.n_faces())
        return "counts differ: " + std::to_string(_a.n_vertices()) + "/" + std::to_string(_a.n_faces()) + " vertices/faces against " +
               std::to_string(_b.n_vertices()) + "/" + std::to_string(_b.n_faces());
    std::vector<std::pair<double, int>> by_x;
    for (auto v : _b.vertices())
        by_x.push_back({_b.point(v)[0], v.idx()});
    std::sort(by_x.begin(), by_x.end());
    std::vector<int> match(_a.n_vertices(), -1);
    std::set<int> used;
    for (auto v : _a.vertices()) {
        const Vec3 p = _a.point(v);
        auto it = std::lower_bound(by_x.begin(), by_x.end(), std::make_pair(p[0] - _tol, -1));
        int found = -1;
        for (; it != by_x.end() && it->first <= p[0] + _tol; ++it)
            if ((_b.point(OpenMesh::VertexHandle(it->second)) - p).norm() <= _tol) {
                if (found >= 0)
                    return "vertex " + std::to_string(v.idx()) + " matches two vertices";
                found = it->second;
            }
        if (found < 0)
            return "vertex " + std::to_string(v.idx()) + " has no match";
        if (!used.insert(found).second)
            return "vertex " + std::to_string(found) + " matched twice";
        match[std::size_t(v.idx())] = found;
    }
    std::multiset<std::vector<int>> fa, fb;
    for (auto f : _a.faces()) {
        std::vector<int> c;
        for (auto w : _a.fv_range(f))
            c.push_back(match[std::size_t(w.idx())]);
        fa.insert(canonical_face(c));
    }
    for (auto f : _b.faces()) {
        std::vector<int> c;
        for (auto w : _b.fv_range(f))
            c.push_back(w.idx());
        fb.insert(canonical_face(c));
    }
    return fa == fb ? std::string() : std::string("faces differ");
}

// Valence histogram of the vertices.
inline std::map<int, int> valences(const PolyMesh& _m)
{
    std::map<int, int> h;
    for (auto v : _m.vertices())
        ++h[int(_m.valence(v))];
    return h;
}

// An empty string when every face is a quad, every vertex manifold and used, and (when `_closed`) no edge
// is on a border; else what is wrong.
inline std::string quad_mesh_defect(const PolyMesh& _m, bool _closed)
{
    for (auto f : _m.faces())
        if (_m.valence(f) != 4)
            return "face " + std::to_string(f.idx()) + " has " + std::to_string(_m.valence(f)) + " corners";
    for (auto v : _m.vertices()) {
        if (_m.is_isolated(v))
            return "vertex " + std::to_string(v.idx()) + " is isolated";
        if (!_m.is_manifold(v))
            return "vertex " + std::to_string(v.idx()) + " is not manifold";
    }
    if (_closed)
        for (auto e : _m.edges())
            if (_m.is_boundary(e))
                return "edge " + std::to_string(e.idx()) + " is on a border";
    return {};
}

inline int euler_characteristic(const PolyMesh& _m)
{
    return int(_m.n_vertices()) - int(_m.n_edges()) + int(_m.n_faces());
}

// The corner UVs of a map, one per halfedge with a face.
inline std::vector<Vec2> map_corners(const Map& _map)
{
    std::vector<Vec2> c(_map.mesh().n_halfedges(), Vec2(0, 0));
    for (HH h : _map.mesh().halfedges())
        if (_map.mesh().face_handle(h).is_valid())
            _map.uv(c[std::size_t(h.idx())], h);
    return c;
}

inline Vec2 apply_transition(const IntegerTransition& _t, const Vec2& _p)
{
    TransitionFunction t;
    t.rotation = _t.rotation;
    t.tu = _t.tu;
    t.tv = _t.tv;
    double u = _p[0], v = _p[1];
    t.apply(u, v);
    return Vec2(u, v);
}

inline IntegerTransition then(const IntegerTransition& _first, const IntegerTransition& _second)
{
    // _second after _first.
    IntegerTransition c;
    int u = _first.tu, v = _first.tv;
    _second.apply(u, v);
    c.rotation = (_first.rotation + _second.rotation) % 4;
    c.tu = u;
    c.tv = v;
    return c;
}

// A fold: interior vertex `v` of the map moved in all its charts to the point `to` of the chart of face
// `f0` (one of its faces). The faces around it and the transition of each face's chart from f0's.
struct Fold
{
    VH vertex;
    FH face;
    Vec2 to;
    std::vector<FH> faces;
};

// The corners with the fold applied; empty when the vertex is on the boundary.
inline std::vector<Vec2> folded_corners(const Map& _map, const Fold& _fold)
{
    const TriMesh& m = _map.mesh();
    std::vector<Vec2> c = map_corners(_map);
    HH h0;
    for (HH h : m.fh_range(_fold.face))
        if (m.to_vertex_handle(h) == _fold.vertex)
            h0 = h;
    if (!h0.is_valid())
        return {};
    IntegerTransition t; // chart of f0 -> chart of the face of h
    HH h = h0;
    do {
        c[std::size_t(h.idx())] = apply_transition(t, _fold.to);
        const HH out = m.next_halfedge_handle(h);
        const HH back = m.opposite_halfedge_handle(out);
        if (!m.face_handle(back).is_valid())
            return {};
        IntegerTransition step;
        _map.int_transition(step, out);
        t = then(t, step);
        h = back;
    } while (h != h0);
    return c;
}

// The orientation counts of the faces around `_v` after a fold, in each face's chart.
inline std::pair<int, int> fold_orientations(const TriMesh& _m, const std::vector<Vec2>& _c, VH _v)
{
    int clockwise = 0, collinear = 0;
    for (FH f : _m.vf_range(_v)) {
        const HH h0 = _m.halfedge_handle(f), h1 = _m.next_halfedge_handle(h0), h2 = _m.next_halfedge_handle(h1);
        const int o = uv_orientation(_c[std::size_t(h0.idx())], _c[std::size_t(h1.idx())], _c[std::size_t(h2.idx())]);
        clockwise += o < 0;
        collinear += o == 0;
    }
    return {clockwise, collinear};
}

// Whether a clockwise face around `_v` holds an integer point strictly inside.
inline bool fold_holds_integer_point(const TriMesh& _m, const std::vector<Vec2>& _c, VH _v)
{
    for (FH f : _m.vf_range(_v)) {
        const HH h0 = _m.halfedge_handle(f), h1 = _m.next_halfedge_handle(h0), h2 = _m.next_halfedge_handle(h1);
        const Vec2 a = _c[std::size_t(h0.idx())], b = _c[std::size_t(h1.idx())], d = _c[std::size_t(h2.idx())];
        if (uv_orientation(a, b, d) >= 0)
            continue;
        for (double u = std::ceil(std::min({a[0], b[0], d[0]})); u <= std::max({a[0], b[0], d[0]}); u += 1.0)
            for (double v = std::ceil(std::min({a[1], b[1], d[1]})); v <= std::max({a[1], b[1], d[1]}); v += 1.0) {
                const Vec2 p(u, v);
                if (uv_orientation(a, b, p) < 0 && uv_orientation(b, d, p) < 0 && uv_orientation(d, a, p) < 0)
                    return true;
            }
    }
    return false;
}

// Candidate folds of vertex `_v` across the opposite edge of each of its faces: beyond the edge by a
// fraction of the vertex's distance to it (1 to 3 faces turned clockwise, one of them holding an integer
// point), and onto the edge's line (the edge's midpoint when that is exactly on the line). The first of each
// kind found, in face order.
inline std::pair<std::optional<Fold>, std::optional<Fold>> find_folds(const Map& _map, VH _v)
{
    const TriMesh& m = _map.mesh();
    std::optional<Fold> across, onto;
    for (FH f : m.vf_range(_v)) {
        HH hv;
        for (HH h : m.fh_range(f))
            if (m.to_vertex_handle(h) == _v)
                hv = h;
        Vec2 p, a, b;
        _map.uv(p, hv);
        _map.uv(a, m.next_halfedge_handle(hv));
        _map.uv(b, m.next_halfedge_handle(m.next_halfedge_handle(hv)));
        const Vec2 mid = a + 0.5 * (b - a);
        for (double s : {0.25, 0.5, 1.0, 1.5, 2.0, 3.0}) {
            if (across)
                break;
            Fold fold {_v, f, mid + s * (mid - p), {}};
            const std::vector<Vec2> c = folded_corners(_map, fold);
            if (c.empty())
                return {};
            const auto [cw, flat] = fold_orientations(m, c, _v);
            if (cw >= 1 && cw <= 3 && flat == 0 && fold_holds_integer_point(m, c, _v))
                across = fold;
        }
        if (!onto && uv_orientation(a, b, mid) == 0) {
            Fold fold {_v, f, mid, {}};
            const std::vector<Vec2> c = folded_corners(_map, fold);
            if (!c.empty()) {
                const auto [cw, flat] = fold_orientations(m, c, _v);
                if (flat >= 1 && cw == 0)
                    onto = fold;
            }
        }
        if (across && onto)
            break;
    }
    return {across, onto};
}

} // namespace IGM::test
