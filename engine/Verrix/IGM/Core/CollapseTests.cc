/*
 * Answers whether a halfedge may be collapsed, from three separate viewpoints: status flags, the
 * input edges that derived elements lie on, and the UV triangles around the vertex that leaves.
 * Only the flag test includes the topological one, so users of the other two need that answer
 * separately. The shared idea is that all edges at s are re-attached to t, while the faces beside
 * h vanish; each test looks at what this does to the surviving neighbourhood. The UV test first
 * carries t's UV from chart to chart around s, then checks each moved triangle.
 */
#include "Verrix/IGM/Core/CollapseTests.hh"

#include "Verrix/IGM/Core/Collapser.hh"
#include "Verrix/IGM/Core/TransitionFunction.hh"
#include "Verrix/IGM/Core/UVMeshAccessor.hh"
#include "Verrix/IGM/Core/UVOrientation.hh"

#include <algorithm>
#include <cmath>
#include <vector>

namespace IGM {

namespace {

bool flagged(const TriMesh& _m, VH _v, unsigned int _mask)
{
    // A mesh without the status property has no flags, and its status must not be read.
    return _m.has_vertex_status() && (_m.status(_v).bits() & _mask);
}
bool flagged(const TriMesh& _m, EH _e, unsigned int _mask)
{
    return _m.has_edge_status() && (_m.status(_e).bits() & _mask);
}

VH third_vertex(const TriMesh& _m, HH _h)
{
    // The invalid handle returned at a boundary equals no vertex, so callers can compare against
    // it without a further test.
    return _m.face_handle(_h).is_valid() ? _m.to_vertex_handle(_m.next_halfedge_handle(_h)) : VH();
}

double angle_between(const Vec2& _a, const Vec2& _b)
{
    // Both products are zero when a leg has zero length; that counts as angle 0. Otherwise atan2
    // gives 0 to pi without normalising the legs.
    const double c = _a[0] * _b[1] - _a[1] * _b[0], d = _a | _b;
    return (c == 0.0 && d == 0.0) ? 0.0 : std::fabs(std::atan2(c, d));
}

} // namespace

bool is_collapse_allowed(const TriMesh& _mesh, HH _h, unsigned int _mask)
{
    const TriMesh& m = _mesh;
    const VH s = m.from_vertex_handle(_h), t = m.to_vertex_handle(_h);
    const EH e = m.edge_handle(_h);
    if (flagged(m, s, _mask))
        return false;
    // One flagged edge at s is enough to demand that the collapsing edge be flagged too: s may
    // slide along a flagged line, but leaving it would drag the line away.
    for (HH d : m.voh_range(s))
        if (flagged(m, m.edge_handle(d), _mask)) {
            if (!flagged(m, e, _mask))
                return false;
            break;
        }
    const bool interior = !m.is_boundary(e);
    if ((!m.halfedge_handle(s).is_valid() || m.is_boundary(s)) && interior)
        return false;
    if (!interior && !flagged(m, e, _mask))
        return false;
    if (!topological_collapse_ok(m, _h))
        return false;
    // The neighbours of s become neighbours of t. l and r touch t already; another flagged
    // neighbour would gain a new edge to the flagged t.
    if (flagged(m, t, _mask)) {
        const VH l = third_vertex(m, _h), r = third_vertex(m, m.opposite_halfedge_handle(_h));
        for (VH w : m.vv_range(s))
            if (w != t && w != l && w != r && flagged(m, w, _mask))
                return false;
    }
    return true;
}

bool progenitors_share_input_edge(const TriMesh& _mesh, VH _w, VH _v, const VertexProgenitorLookup& _pv,
                                  const EdgeProgenitorLookup& _pe)
{
    // This reference is still in use after later lookups, so the lookups must return stored
    // records rather than a buffer they overwrite.
    const Progenitor& pw = _pv(_w);
    const Progenitor& pv = _pv(_v);
    const int kw = pw.kind, kv = pv.kind;
    if (kw == 3 || kv == 3)
        return false;
    if (kw == 2 && kv == 2)
        return pw.idx == pv.idx;
    const auto edge_around = [&](VH _x, int _index) {
        for (HH d : _mesh.voh_range(_x)) {
            const Progenitor& p = _pe(_mesh.edge_handle(d));
            if (p.kind == 2 && p.idx == _index)
                return true;
        }
        return false;
    };
    if (kw == 2 && kv == 1)
        return edge_around(_v, pw.idx);
    if (kv == 2 && kw == 1)
        return edge_around(_w, pv.idx);
    // Two input vertices share an input edge when mesh edges at both run along it. If those at _w
    // lie on input edges 4 and 9 and those at _v on 9 and 12, the common 9 gives true.
    std::vector<int> indices;
    for (HH d : _mesh.voh_range(_w)) {
        const Progenitor& p = _pe(_mesh.edge_handle(d));
        if (p.kind == 2)
            indices.push_back(p.idx);
    }
    for (HH d : _mesh.voh_range(_v)) {
        const Progenitor& p = _pe(_mesh.edge_handle(d));
        if (p.kind == 2 && std::find(indices.begin(), indices.end(), p.idx) != indices.end())
            return true;
    }
    return false;
}

bool is_collapse_allowed_by_progenitors(const TriMesh& _mesh, HH _h, VertexProgenitorLookup _pv,
                                        EdgeProgenitorLookup _pe)
{
    const TriMesh& m = _mesh;
    const VH s = m.from_vertex_handle(_h), t = m.to_vertex_handle(_h);
    const HH o = m.opposite_halfedge_handle(_h);
    const Progenitor& ps = _pv(s);
    const Progenitor& ph = _pe(m.edge_handle(_h));
    if (ps.kind == 1)
        return false;
    if (ps.kind == 2) {
        const int kt = _pv(t).kind;
        if ((kt != 1 && kt != 2) || ph.kind != 2)
            return false;
    }
    // The outgoing halfedges of s along the wing edges.
    HH wing_l, wing_r;
    // The collapse merges edge s-l into t-l, and s-r into t-r. A wing edge that runs along an
    // input edge would lose its course, so it blocks the collapse.
    if (m.face_handle(_h).is_valid()) {
        wing_l = m.opposite_halfedge_handle(m.prev_halfedge_handle(_h));
        if (_pe(m.edge_handle(wing_l)).kind == 2)
            return false;
    }
    if (m.face_handle(o).is_valid()) {
        wing_r = m.next_halfedge_handle(o);
        if (_pe(m.edge_handle(wing_r)).kind == 2)
            return false;
    }
    for (HH d : m.voh_range(s)) {
        if (d == _h || d == wing_l || d == wing_r)
            continue;
        const Progenitor& pd = _pe(m.edge_handle(d));
        // Here d and h run along the same input edge, so the edge from t that replaces d still
        // follows it. Any other new edge must not link two points of one input edge.
        if (ph.kind == 2 && pd.kind == 2 && ph.idx == pd.idx)
            continue;
        if (progenitors_share_input_edge(m, m.to_vertex_handle(d), t, _pv, _pe))
            return false;
    }
    return true;
}

bool uv_triangle_angles_ok(const TriMesh& _mesh, const ConstUVMeshAccessor& _acc, HH _g, const Vec2& _uv)
{
    constexpr double limit = 3.0543261909900767; // 175 degrees
    const Vec2 c = _acc.uv_value(_mesh.prev_halfedge_handle(_g));
    const Vec2 a = _acc.uv_value(_g), b = _acc.uv_value(_mesh.next_halfedge_handle(_g));
    // The angle of the triangle (_p, a, b) at corner k.
    const auto angle = [&](const Vec2& _p, int _k) {
        return _k == 0 ? angle_between(a - _p, b - _p) : _k == 1 ? angle_between(_p - a, b - a) : angle_between(a - b, _p - b);
    };
    for (int k = 0; k < 3; ++k) {
        // A corner whose legs have a positive dot product has an angle below 90 degrees, far below the
        // limit: only the others need the angle, and the angle before the move only where it is wide.
        const Vec2 u = k == 0 ? a - _uv : k == 1 ? _uv - a : a - b;
        const Vec2 v = k == 0 ? b - _uv : k == 1 ? b - a : _uv - b;
        if ((u | v) > 0.0)
            continue;
        const double now = angle(_uv, k);
        // A wide angle is refused only if the move made it wider: 176 degrees passes when it was
        // 177 before, but not when it was 174.
        if (!(now < limit) && now > angle(c, k) + 1e-6)
            return false;
    }
    return true;
}

bool is_uv_collapse_ok(const TriMesh& _mesh, HH _h, const ConstUVMeshAccessor& _uv)
{
    const TriMesh& m = _mesh;
    const HH o = m.opposite_halfedge_handle(_h);
    std::vector<std::pair<HH, Vec2>> records;
    TransitionFunction tf;
    if (!m.face_handle(_h).is_valid()) {
        if (!m.face_handle(o).is_valid())
            return false;
        // h has no face, so the walk starts from t's UV in the face of opposite(h) and turns
        // clockwise around s. Each transition is applied to the result of the previous one, so the
        // order of the steps matters.
        Vec2 uv = _uv.uv_value(m.prev_halfedge_handle(o));
        const HH last = m.opposite_halfedge_handle(m.prev_halfedge_handle(_h));
        HH d = m.next_halfedge_handle(o);
        // The guard ends the walk even if the links never lead to the last edge.
        for (size_t guard = 0; guard <= m.n_halfedges(); ++guard) {
            _uv.transition(tf, d);
            tf.apply(uv[0], uv[1]);
            const HH nd = m.next_halfedge_handle(m.opposite_halfedge_handle(d));
            records.emplace_back(nd, uv);
            if (d == last)
                break;
            d = nd;
        }
    }
    else {
        // With a face at h the walk turns counter-clockwise from that face. It stops on reaching
        // the face side of opposite(h) and records neither of the two places beside h, since no
        // triangle survives there.
        Vec2 uv = _uv.uv_value(_h);
        const HH stop = m.next_halfedge_handle(o);
        HH e = _h;
        for (size_t guard = 0; guard <= m.n_halfedges(); ++guard) {
            const HH p = m.prev_halfedge_handle(e);
            _uv.transition(tf, p);
            tf.apply(uv[0], uv[1]);
            e = m.opposite_halfedge_handle(p);
            if (e == stop)
                break;
            records.emplace_back(e, uv);
        }
    }
    for (const auto& [g, uv] : records) {
        // The boundary walk ends by recording h itself, which has no face and so no triangle to
        // check.
        if (!m.face_handle(g).is_valid())
            continue;
        const Vec2 a = _uv.uv_value(g), b = _uv.uv_value(m.next_halfedge_handle(g));
        if (!is_ccw(uv, a, b))
            return false;
        if (!uv_triangle_angles_ok(m, _uv, g, uv))
            return false;
    }
    return true;
}

} // namespace IGM
