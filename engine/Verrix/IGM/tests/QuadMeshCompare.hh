// Checks on extracted quad meshes shared by the extractor tests: the same quads in two meshes (vertices
// matched by position, faces compared in cyclic order), the shape of a closed quad mesh, and a fold made in
// an integer-grid map by moving one vertex in all its charts.
#pragma once

#include "Verrix/IGM/Core/Map.hh"
#include "Verrix/IGM/Extraction/QuadMeshExtractor.hh"
#include "Verrix/IGM/Core/UVOrientation.hh"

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
    std::string counts;
    if (_a.n_vertices() != _b.n_vertices() || _a.n_faces() != _b.n_faces())
        counts = "counts differ: " + std::to_string(_a.n_vertices()) + "/" + std::to_string(_a.n_faces()) + " vertices/faces against " +
                 std::to_string(_b.n_vertices()) + "/" + std::to_string(_b.n_faces()) + "; ";
    auto at = [](const Vec3& _p) {
        return " at (" + std::to_string(_p[0]) + ", " + std::to_string(_p[1]) + ", " + std::to_string(_p[2]) + ")";
    };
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
                    return counts + "vertex " + std::to_string(v.idx()) + at(p) + " matches two vertices";
                found = it->second;
            }
        if (found < 0)
            return counts + "vertex " + std::to_string(v.idx()) + at(p) + " has no match";
        if (!used.insert(found).second)
            return counts + "vertex " + std::to_string(found) + at(p) + " matched twice";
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
    if (!counts.empty())
        return counts + "every vertex matched";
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
        for (double s : {0.25, 0.5, 1.0, 1.5}) {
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

// The faces within `_rings` face rings of interior vertex `_v`, each with the transition from the chart
// of `face` (the face of the vertex's stored halfedge) into its own chart.
struct Neighbourhood
{
    VH vertex;
    FH face;
    Vec2 point; // the vertex in the chart of `face`
    std::map<int, IntegerTransition> to_face;

    // A chart point of face `_f` in the chart of `face`; false when `_f` is not in the neighbourhood.
    bool to_vertex_chart(FH _f, Vec2& _p) const
    {
        const auto it = to_face.find(_f.idx());
        if (it == to_face.end())
            return false;
        _p = apply_transition(it->second.inverse(), _p);
        return true;
    }
};

inline Neighbourhood neighbourhood(const Map& _map, VH _v, int _rings)
{
    const TriMesh& m = _map.mesh();
    Neighbourhood n;
    n.vertex = _v;
    const HH out = m.halfedge_handle(_v);
    n.face = m.face_handle(out);
    if (!n.face.is_valid())
        return n;
    _map.uv(n.point, m.prev_halfedge_handle(out));
    std::vector<FH> front {n.face};
    n.to_face[n.face.idx()] = IntegerTransition();
    for (int ring = 0; ring < _rings; ++ring) {
        std::vector<FH> next;
        for (FH f : front)
            for (HH h : m.fh_range(f)) {
                const FH g = m.face_handle(m.opposite_halfedge_handle(h));
                if (!g.is_valid() || n.to_face.count(g.idx()))
                    continue;
                IntegerTransition step;
                _map.int_transition(step, h);
                n.to_face[g.idx()] = then(n.to_face[f.idx()], step);
                next.push_back(g);
            }
        front.swap(next);
    }
    return n;
}

inline double segment_distance(const Vec2& _p, const Vec2& _a, const Vec2& _b)
{
    const Vec2 d = _b - _a;
    const double l = d.sqrnorm();
    const double t = l > 0.0 ? std::clamp(OpenMesh::dot(_p - _a, d) / l, 0.0, 1.0) : 0.0;
    return (_p - (_a + t * d)).norm();
}

// Whether no cone (a vertex whose holonomy turns), boundary edge or feature edge of the neighbourhood lies
// within `_distance` of the vertex, measured in the vertex's chart; the vertex must be interior and not a
// cone itself.
inline bool clear_of_cones_and_features(const Map& _map, const Neighbourhood& _n, double _distance)
{
    const TriMesh& m = _map.mesh();
    if (!_n.face.is_valid() || m.is_boundary(_n.vertex) || is_feature(m, _n.vertex))
        return false;
    for (const auto& [f, t] : _n.to_face) {
        (void)t;
        const FH face(f);
        for (HH h : m.fh_range(face)) {
            Vec2 a, b;
            _map.uv(a, m.prev_halfedge_handle(h));
            _map.uv(b, h);
            _n.to_vertex_chart(face, a);
            _n.to_vertex_chart(face, b);
            const VH w = m.to_vertex_handle(h);
            const EH e = m.edge_handle(h);
            if ((m.is_boundary(e) || is_feature(m, e)) && segment_distance(_n.point, a, b) < _distance)
                return false;
            if ((m.is_boundary(w) || _map.vertex_holonomy(w).rotation != 0) && (b - _n.point).norm() < _distance)
                return false;
        }
    }
    return true;
}

// Whether chart point `_p` lies in the closed UV triangle of face `_g` (in `_g`'s chart).
inline bool in_closed_triangle(const Map& _map, FH _g, const Vec2& _p)
{
    const TriMesh& m = _map.mesh();
    Vec2 t[3];
    int k = 0;
    for (HH h : m.fh_range(_g))
        _map.uv(t[k++], h);
    const int o = uv_orientation(t[0], t[1], t[2]);
    const int s0 = uv_orientation(t[0], t[1], _p), s1 = uv_orientation(t[1], t[2], _p), s2 = uv_orientation(t[2], t[0], _p);
    if (o != 0)
        return s0 != -o && s1 != -o && s2 != -o;
    return segment_distance(_p, t[0], t[1]) == 0.0 || segment_distance(_p, t[1], t[2]) == 0.0 || segment_distance(_p, t[2], t[0]) == 0.0;
}

// The images of chart point `_p` of face `_f` in the chart of face `_g` reached by turning around their
// shared vertex `_w` either way (two images around a cone, fewer at a boundary).
inline std::vector<Vec2> images_around(const Map& _map, FH _f, FH _g, VH _w, const Vec2& _p)
{
    const TriMesh& m = _map.mesh();
    std::vector<Vec2> out;
    HH start;
    for (HH h : m.fh_range(_f))
        if (m.to_vertex_handle(h) == _w)
            start = h;
    for (int way = 0; way < 2 && start.is_valid(); ++way) {
        Vec2 q = _p;
        HH h = start;
        for (std::size_t steps = 0; steps < m.n_halfedges(); ++steps) {
            // The halfedge to cross: leaving w (next) one way, arriving at w (h itself) the other.
            const HH cross = way == 0 ? m.next_halfedge_handle(h) : h;
            const HH back = m.opposite_halfedge_handle(cross);
            if (!m.face_handle(back).is_valid())
                break;
            IntegerTransition t;
            _map.int_transition(t, cross);
            q = apply_transition(t, q);
            h = way == 0 ? back : m.prev_halfedge_handle(back);
            if (m.face_handle(h) == _f)
                break;
            if (m.face_handle(h) == _g) {
                out.push_back(q);
                break;
            }
        }
    }
    return out;
}

// Whether chart point `_p` of face `_f` lies in the closed UV triangle of a face around the neighbourhood's
// vertex: through the neighbourhood's charts, or (near cones, whose charts do not agree around them) by
// turning around a vertex that `_f` shares with that face.
inline bool near_vertex(const Map& _map, const Neighbourhood& _n, FH _f, Vec2 _p)
{
    const TriMesh& m = _map.mesh();
    for (FH g : m.vf_range(_n.vertex)) {
        if (g == _f && in_closed_triangle(_map, g, _p))
            return true;
        for (VH w : m.fv_range(_f))
            for (VH x : m.fv_range(g))
                if (w == x && g != _f)
                    for (const Vec2& q : images_around(_map, _f, g, w, _p))
                        if (in_closed_triangle(_map, g, q))
                            return true;
    }
    if (!_n.to_vertex_chart(_f, _p))
        return false;
    for (FH g : m.vf_range(_n.vertex)) {
        Vec2 t[3];
        int k = 0;
        for (HH h : m.fh_range(g)) {
            _map.uv(t[k], h);
            _n.to_vertex_chart(g, t[k]);
            ++k;
        }
        const int o = uv_orientation(t[0], t[1], t[2]);
        const int s0 = uv_orientation(t[0], t[1], _p), s1 = uv_orientation(t[1], t[2], _p), s2 = uv_orientation(t[2], t[0], _p);
        if (o != 0 && s0 != -o && s1 != -o && s2 != -o)
            return true;
        if (o == 0 && (segment_distance(_p, t[0], t[1]) == 0.0 || segment_distance(_p, t[1], t[2]) == 0.0 ||
                       segment_distance(_p, t[2], t[0]) == 0.0))
            return true;
    }
    return false;
}

// The quads of `_q` none of whose corners (by their "params") is near the vertex in map `_a` or `_b`, as
// a mesh of their own.
inline PolyMesh far_quads(const PolyMesh& _q, OpenMesh::VPropHandleT<QuadMesh::Extractor::Parameter> _params, const Map& _a,
                          const Map& _b, const Neighbourhood& _na, const Neighbourhood& _nb)
{
    PolyMesh out;
    std::map<int, OpenMesh::VertexHandle> copy;
    const TriMesh& m = _a.mesh();
    for (auto f : _q.faces()) {
        bool far = true;
        for (auto w : _q.fv_range(f)) {
            const QuadMesh::Extractor::Parameter& p = _q.property(_params, w);
            const FH pf = p.halfedge >= 0 ? m.face_handle(HH(p.halfedge)) : FH();
            far = far && pf.is_valid() && !near_vertex(_a, _na, pf, Vec2(p.u, p.v)) && !near_vertex(_b, _nb, pf, Vec2(p.u, p.v));
        }
        if (!far)
            continue;
        std::vector<OpenMesh::VertexHandle> corners;
        for (auto w : _q.fv_range(f)) {
            auto it = copy.find(w.idx());
            if (it == copy.end())
                it = copy.emplace(w.idx(), out.add_vertex(_q.point(w))).first;
            corners.push_back(it->second);
        }
        out.add_face(corners);
    }
    return out;
}

} // namespace IGM::test
